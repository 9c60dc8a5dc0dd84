#include "Wave/AudioDecoder.h"

#include "Wave/FFmpegLibraries.h"

#include <ZVKDevice/ZVKLoopFormat.h>
#include <ZVKDevice/ZVKWave.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool acceptedRate(int rate)
{
    return rate >= AudioDecoder::MinimumSampleRate && rate <= AudioDecoder::MaximumSampleRate;
}

// FFmpeg's names for the demuxers of "wav", "aif"/"aiff", "mp3", "m4a", "aac", "ac3" and "flac"
// files. Nothing else is probed, so a playlist or a network stream dressed up as one of
// them is refused instead of followed.
constexpr const char *AcceptedDemuxers = "wav,aiff,mp3,mov,aac,ac3,eac3,flac";

constexpr int SourceBufferSize = 64 * 1024;

// A container that refers to other files (playlists, reference movies) gets no further.
int refuseNestedOpen(AVFormatContext *, AVIOContext **, const char *, int, AVDictionary **)
{
    return AVERROR(EPERM);
}

uint64_t channelMask(const AVChannelLayout &layout)
{
    return layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
}

} // namespace

std::unique_ptr<AudioDecoder> AudioDecoder::open(const std::filesystem::path &path, const std::atomic<bool> *cancelled,
                                                 ConversionRefusal *refusal)
{
    const auto refuse = [refusal](ConversionRefusal why) {
        if (refusal)
            *refusal = why;
        return nullptr;
    };
    if (!FFmpeg::load())
        return refuse(ConversionRefusal::NoDecoder);
    std::unique_ptr<AudioDecoder> decoder(new AudioDecoder);
    decoder->cancelled_ = cancelled;
    if (!decoder->openInput(path) || !decoder->openDecoder())
        return refuse(decoder->cancelled() ? ConversionRefusal::Cancelled : decoder->refusal_);
    return decoder;
}

AudioDecoder::~AudioDecoder()
{
    FFmpeg::swr_free(&resampler_);
    FFmpeg::av_frame_free(&frame_);
    FFmpeg::av_packet_free(&packet_);
    FFmpeg::avcodec_free_context(&codec_);
    FFmpeg::avformat_close_input(&format_);
    if (io_)
        FFmpeg::av_freep(&io_->buffer);
    FFmpeg::avio_context_free(&io_);
    if (fd_ >= 0)
        ::close(fd_);
}

bool AudioDecoder::openInput(const std::filesystem::path &path)
{
    // Non-blocking only for the open itself, so that a FIFO with an audio name cannot hang
    // the conversion; anything but a regular file is refused right after.
    refusal_ = ConversionRefusal::Unreadable;
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0)
        return false;
    struct stat status {};
    if (fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    const int flags = fcntl(fd_, F_GETFL);
    if (flags < 0 || fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) < 0)
        return false;
    posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);

    auto *buffer = static_cast<uint8_t *>(FFmpeg::av_malloc(SourceBufferSize));
    if (!buffer)
        return false;
    io_ = FFmpeg::avio_alloc_context(buffer, SourceBufferSize, 0, this, readSource, nullptr, seekSource);
    if (!io_) {
        FFmpeg::av_free(buffer);
        return false;
    }
    format_ = FFmpeg::avformat_alloc_context();
    if (!format_)
        return false;
    format_->pb = io_;
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    format_->io_open = refuseNestedOpen;
    // FFmpeg's own loops (the stream probe) ask this; the reads and seeks below ask the flag
    // themselves, since a custom source is never interrupted by FFmpeg.
    format_->interrupt_callback = {interrupted, this};

    AVDictionary *options = nullptr;
    FFmpeg::av_dict_set(&options, "format_whitelist", AcceptedDemuxers, 0);
    // The path only serves as the probe's name hint; the bytes come from fd_.
    const int opened = FFmpeg::avformat_open_input(&format_, path.c_str(), nullptr, &options);
    FFmpeg::av_dict_free(&options);
    refusal_ = sourceReadFailed_ ? ConversionRefusal::Unreadable : ConversionRefusal::NotAudio;
    return opened >= 0 && FFmpeg::avformat_find_stream_info(format_, nullptr) >= 0;
}

bool AudioDecoder::openDecoder()
{
    const AVCodec *decoder = nullptr;
    streamIndex_ = FFmpeg::av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (streamIndex_ < 0 || !decoder) {
        // A stream without channels or rate was guessed from bytes that are no audio file;
        // one with them that still gives no stream has headers but no audio after them.
        const bool guessed =
            std::any_of(format_->streams, format_->streams + format_->nb_streams, [](const AVStream *s) {
                const AVCodecParameters *p = s->codecpar;
                return p->codec_type == AVMEDIA_TYPE_AUDIO && (p->ch_layout.nb_channels <= 0 || p->sample_rate <= 0);
            });
        refusal_ = streamIndex_ == AVERROR_DECODER_NOT_FOUND ? ConversionRefusal::Unsupported
                   : guessed                                 ? ConversionRefusal::NotAudio
                                                             : ConversionRefusal::NoAudio;
        return false;
    }
    refusal_ = ConversionRefusal::Unsupported;
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
        if (int(i) != streamIndex_)
            format_->streams[i]->discard = AVDISCARD_ALL;
    }

    const AVStream *stream = format_->streams[streamIndex_];
    if (!acceptedRate(stream->codecpar->sample_rate) || stream->codecpar->frame_size > MaximumPacketFrames)
        return false;
    codec_ = FFmpeg::avcodec_alloc_context3(decoder);
    if (!codec_ || FFmpeg::avcodec_parameters_to_context(codec_, stream->codecpar) < 0)
        return false;
    codec_->pkt_timebase = stream->time_base;
    // Frame threads gained no wall time on FLAC when measured and cost CPU; several drops
    // may also be converting at once.
    codec_->thread_count = 1;
    if (FFmpeg::avcodec_open2(codec_, decoder, nullptr) < 0 || codec_->frame_size > MaximumPacketFrames)
        return false;

    outputChannels_ = codec_->ch_layout.nb_channels == 1 ? 1 : ZVKLoopFormat::Channels;
    packet_ = FFmpeg::av_packet_alloc();
    frame_ = FFmpeg::av_frame_alloc();
    refusal_ = ConversionRefusal::None;
    return packet_ && frame_;
}

AudioDecoder::Status AudioDecoder::next(std::span<const int32_t> &samples)
{
    samples = {};
    if (refusal_ != ConversionRefusal::None)
        return Status::Failed;
    for (;;) {
        const int received = FFmpeg::avcodec_receive_frame(codec_, frame_);
        if (received == 0) {
            // What the decoder still held when the source ended belongs to the tail.
            if (damaged_ && !draining_) {
                FFmpeg::av_frame_unref(frame_);
                return fail(ConversionRefusal::Damaged);
            }
            decodedSeconds_ += double(frame_->nb_samples) / std::max(frame_->sample_rate, 1);
            const bool converted = convert(frame_, samples);
            FFmpeg::av_frame_unref(frame_);
            return converted ? Status::Samples : fail(ConversionRefusal::Unsupported);
        }
        if (received == AVERROR_EOF)
            return drainResampler(samples) ? Status::Samples : Status::Finished;
        if (received != AVERROR(EAGAIN)) {
            // The packet is lost; whether the file is kept depends on what follows it.
            damaged_ = true;
            if (draining_)
                return drainResampler(samples) ? Status::Samples : Status::Finished;
        }
        switch (readPacket()) {
        case Read::Sent:
            break;
        case Read::Ended:
            if (draining_)
                return drainResampler(samples) ? Status::Samples : Status::Finished;
            draining_ = true;
            // Puts the decoder into draining: it hands out what it holds, then reports EOF.
            if (FFmpeg::avcodec_send_packet(codec_, nullptr) < 0)
                return fail(ConversionRefusal::Unsupported);
            break;
        case Read::Failed:
            return fail(ConversionRefusal::Unreadable);
        }
    }
}

AudioDecoder::Status AudioDecoder::fail(ConversionRefusal refusal)
{
    refusal_ = cancelled() ? ConversionRefusal::Cancelled : refusal;
    return Status::Failed;
}

// The end of the container, or a part of it that cannot be read: like players, the audio
// before that is kept, if nothing that decodes follows. A read of the file that fails is no
// damage of the file, and fails it.
AudioDecoder::Read AudioDecoder::readPacket()
{
    for (;;) {
        const int read = FFmpeg::av_read_frame(format_, packet_);
        if (sourceReadFailed_ || format_->pb->error || read == AVERROR_EXIT || cancelled())
            return Read::Failed;
        if (read < 0) {
            if (read != AVERROR_EOF)
                damaged_ = true;
            return Read::Ended;
        }
        if (packet_->stream_index != streamIndex_) {
            FFmpeg::av_packet_unref(packet_);
            continue;
        }
        const int sent = FFmpeg::avcodec_send_packet(codec_, packet_);
        FFmpeg::av_packet_unref(packet_);
        if (sent < 0)
            damaged_ = true;
        return Read::Sent;
    }
}

bool AudioDecoder::configureResampler(const AVFrame *frame)
{
    const AVChannelLayout &layout = frame->ch_layout;
    if (resampler_ && frame->format == resamplerFormat_ && frame->sample_rate == resamplerRate_
        && layout.nb_channels == resamplerChannels_ && channelMask(layout) == resamplerChannelMask_)
        return true;
    if (!acceptedRate(frame->sample_rate) || layout.nb_channels <= 0)
        return false;

    // A source that changes its format midway starts a new resampler; the few samples the
    // old one still held back (its filter's delay) are dropped with it.
    FFmpeg::swr_free(&resampler_);
    AVChannelLayout input{};
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC)
        FFmpeg::av_channel_layout_default(&input, layout.nb_channels);
    else if (FFmpeg::av_channel_layout_copy(&input, &layout) < 0)
        return false;
    AVChannelLayout output{};
    FFmpeg::av_channel_layout_default(&output, outputChannels_);
    const int allocated =
        FFmpeg::swr_alloc_set_opts2(&resampler_, &output, AV_SAMPLE_FMT_S32, ZVKLoopFormat::SampleRate, &input,
                                    AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
    FFmpeg::av_channel_layout_uninit(&input);
    if (allocated < 0 || FFmpeg::swr_init(resampler_) < 0)
        return false;

    resamplerFormat_ = frame->format;
    resamplerRate_ = frame->sample_rate;
    resamplerChannels_ = layout.nb_channels;
    resamplerChannelMask_ = channelMask(layout);
    return true;
}

bool AudioDecoder::convert(const AVFrame *frame, std::span<const int32_t> &samples)
{
    // With the rate floor this bounds the output of one packet to about 360 000 frames.
    if (frame->nb_samples > MaximumPacketFrames || !configureResampler(frame))
        return false;
    const int capacity = FFmpeg::swr_get_out_samples(resampler_, frame->nb_samples);
    if (capacity < 0)
        return false;
    const size_t needed = size_t(capacity) * size_t(outputChannels_);
    if (output_.size() < needed)
        output_.resize(needed);
    auto *out = reinterpret_cast<uint8_t *>(output_.data());
    const int produced = FFmpeg::swr_convert(resampler_, &out, capacity,
                                             const_cast<const uint8_t **>(frame->extended_data), frame->nb_samples);
    if (produced < 0)
        return false;
    samples = {output_.data(), size_t(produced) * size_t(outputChannels_)};
    return true;
}

bool AudioDecoder::drainResampler(std::span<const int32_t> &samples)
{
    if (!resampler_)
        return false;
    const int capacity = FFmpeg::swr_get_out_samples(resampler_, 0);
    if (capacity <= 0)
        return false;
    const size_t needed = size_t(capacity) * size_t(outputChannels_);
    if (output_.size() < needed)
        output_.resize(needed);
    auto *out = reinterpret_cast<uint8_t *>(output_.data());
    const int produced = FFmpeg::swr_convert(resampler_, &out, capacity, nullptr, 0);
    if (produced <= 0)
        return false;
    samples = {output_.data(), size_t(produced) * size_t(outputChannels_)};
    return true;
}

int AudioDecoder::readSource(void *opaque, uint8_t *buffer, int size)
{
    auto *decoder = static_cast<AudioDecoder *>(opaque);
    if (decoder->cancelled())
        return AVERROR_EXIT;
    for (;;) {
        const ssize_t got = ::read(decoder->fd_, buffer, size_t(size));
        if (got > 0)
            return int(got);
        if (got == 0)
            return AVERROR_EOF;
        if (errno != EINTR) {
            decoder->sourceReadFailed_ = true;
            return AVERROR(errno);
        }
    }
}

int64_t AudioDecoder::seekSource(void *opaque, int64_t offset, int whence)
{
    const auto *decoder = static_cast<AudioDecoder *>(opaque);
    if (decoder->cancelled())
        return AVERROR_EXIT;
    const int fd = decoder->fd_;
    if (whence & AVSEEK_SIZE) {
        struct stat status {};
        return fstat(fd, &status) == 0 ? int64_t(status.st_size) : AVERROR(errno);
    }
    const off_t at = lseek(fd, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : int64_t(at);
}

int AudioDecoder::interrupted(void *opaque)
{
    return static_cast<const AudioDecoder *>(opaque)->cancelled() ? 1 : 0;
}
