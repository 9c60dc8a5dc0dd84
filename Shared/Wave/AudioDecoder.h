#pragma once
// One audio file read through FFmpeg: demuxed, decoded and resampled to 32-bit interleaved
// samples at the device's 44 100 Hz, one packet at a time.
//
// Only the container formats the librarian accepts are probed, and a container can never
// make the decoder open another file or address: the source is read through its own file
// descriptor alone. What a hostile file claims stays cheap: rates below the lowest any
// accepted format uses are refused, as are packets that decode to more than a FLAC block,
// so one packet never needs more than a few megabytes; and a cancel is seen between any
// two reads of the source, also while FFmpeg walks a container's headers.
//
// A file whose tail is damaged (cut off in its last sample or packet, or with a last packet
// that does not decode) gives the audio before the damage, as players do. Damage with good
// audio after it is not a lost tail, and fails the file.

#include "Wave/ConversionRefusal.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct SwrContext;

class AudioDecoder {
public:
    enum class Status {
        Samples,  // samples holds the next stretch of audio (it may be empty)
        Finished, // the source has been delivered, up to where its damaged tail begins
        Failed,   // see refusal(): the output so far is not to be used
    };

    // Source rates below this are refused: 8 kHz is the lowest that WAV, MP3 and AAC files
    // use in practice, and resampling from less would multiply the frames beyond use.
    static constexpr int MinimumSampleRate = 8000;
    // Source rates above this are refused before a resampler is built: 384 kHz is the
    // highest that WAV and FLAC files use in practice, and a resampler's filter from a rate
    // far above it takes memory in proportion to the rate (gigabytes for a claimed GHz).
    static constexpr int MaximumSampleRate = 384'000;
    // Source frames one decoded packet may hold: a FLAC block at most.
    static constexpr int MaximumPacketFrames = 65536;

    // Nothing when the file cannot be opened, is not a regular file, holds no audio stream
    // of a known format at a rate from MinimumSampleRate to MaximumSampleRate, its decoder
    // cannot be set up, or cancelled (when given) turns true meanwhile; it is looked at
    // again before every read of the source, so next() fails soon after it is set as well.
    // refusal, when given, tells which.
    static std::unique_ptr<AudioDecoder> open(const std::filesystem::path &path,
                                              const std::atomic<bool> *cancelled = nullptr,
                                              ConversionRefusal *refusal = nullptr);
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder &) = delete;
    AudioDecoder &operator=(const AudioDecoder &) = delete;

    // 1 for a mono source, which is kept mono here so that it is resampled only once;
    // 2 for every other source, mixed down to stereo where it has more channels.
    int channels() const { return outputChannels_; }

    // Decodes the next packet of the source. On Samples, samples views interleaved 32-bit
    // samples at 44 100 Hz with channels() channels, valid until the next call.
    Status next(std::span<const int32_t> &samples);
    // Why next() failed.
    ConversionRefusal refusal() const { return refusal_; }
    // Whether a damaged tail was left out, and the seconds of source decoded before it.
    bool damagedTail() const { return damaged_; }
    double decodedSeconds() const { return decodedSeconds_; }

private:
    AudioDecoder() = default;
    bool openInput(const std::filesystem::path &path);
    bool openDecoder();
    bool convert(const AVFrame *frame, std::span<const int32_t> &samples);
    bool configureResampler(const AVFrame *frame);
    bool drainResampler(std::span<const int32_t> &samples);
    enum class Read { Sent, Ended, Failed };
    Read readPacket();
    Status fail(ConversionRefusal refusal);

    static int readSource(void *opaque, uint8_t *buffer, int size);
    static int64_t seekSource(void *opaque, int64_t offset, int whence);
    static int interrupted(void *opaque);
    bool cancelled() const { return cancelled_ && cancelled_->load(std::memory_order_relaxed); }

    const std::atomic<bool> *cancelled_ = nullptr;
    int fd_ = -1;
    bool sourceReadFailed_ = false;
    AVIOContext *io_ = nullptr;
    AVFormatContext *format_ = nullptr;
    AVCodecContext *codec_ = nullptr;
    AVPacket *packet_ = nullptr;
    AVFrame *frame_ = nullptr;
    SwrContext *resampler_ = nullptr;
    int streamIndex_ = -1;
    int outputChannels_ = 2;
    bool draining_ = false;
    // A packet failed to decode or the container could not be read further; from then on
    // any decoded audio means the damage was not at the end.
    bool damaged_ = false;
    ConversionRefusal refusal_ = ConversionRefusal::None;

    // What the resampler is set up for; a source may change rate or layout midway.
    int resamplerFormat_ = -1;
    int resamplerRate_ = 0;
    int resamplerChannels_ = 0;
    uint64_t resamplerChannelMask_ = 0;

    // Source frames decoded so far, in seconds.
    double decodedSeconds_ = 0;

    std::vector<int32_t> output_;
};
