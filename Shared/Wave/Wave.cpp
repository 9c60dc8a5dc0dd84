/*
 * Turns a source file into a temporary WAV file by pulling blocks from a decoder and handing each
 * to both the file writer and the peak outline. Leaving the loop early destroys the writer, which
 * discards the partial file. The public entry wraps this loop, passing a refusal to the log and to
 * the caller.
 */
#include "Wave/Wave.h"

#include "Wave/AudioDecoder.h"
#include "Wave/ConversionFolder.h"
#include "Wave/TemporaryWaveFile.h"

#include <ZVKDevice/ZVKLog.h>

#include <cstdio>

const std::vector<std::string> &Wave::acceptedExtensions()
{
    static const std::vector<std::string> extensions{"wav", "aif", "aiff", "mp3", "m4a", "aac", "ac3", "flac"};
    return extensions;
}

std::filesystem::path Wave::temporaryFolder()
{
    // Opened once per process, with other threads waiting during the first call. A failed opening
    // is remembered too, so the path then stays empty for the rest of the run.
    static const std::unique_ptr<ConversionFolder> folder = ConversionFolder::open(ConversionFolder::userBase());
    return folder ? folder->path() : std::filesystem::path();
}

namespace {

std::optional<Wave::Conversion> convert(const std::filesystem::path &source, const ConversionLimits &limits,
                                        ConversionRefusal &refusal)
{
    // A bare "song.wav" is refused here as unreadable and "/music/song" below as not audio, both
    // before the source is opened.
    if (source.empty() || !source.has_parent_path()) {
        refusal = ConversionRefusal::Unreadable;
        return std::nullopt;
    }
    if (!source.has_extension()) {
        refusal = ConversionRefusal::NotAudio;
        return std::nullopt;
    }
    const auto decoder = AudioDecoder::open(source, limits.cancelled, &refusal);
    if (!decoder)
        return std::nullopt;
    // Created only after the decoder has opened, so a source that cannot be decoded makes no file.
    const auto file = TemporaryWaveFile::create(Wave::temporaryFolder());
    if (!file) {
        refusal = ConversionRefusal::NotWritten;
        return std::nullopt;
    }

    auto peaks = std::make_shared<WavePeaks>();
    for (;;) {
        if (limits.cancelled && limits.cancelled->load(std::memory_order_relaxed)) {
            refusal = ConversionRefusal::Cancelled;
            return std::nullopt;
        }
        std::span<const int32_t> samples;
        switch (decoder->next(samples)) {
        case AudioDecoder::Status::Samples:
            if (!file->append(samples, decoder->channels())) {
                refusal = ConversionRefusal::NotWritten;
                return std::nullopt;
            }
            peaks->addSamples(samples, decoder->channels());
            // Tested after the append, so the file can pass the limit by part of a block before it
            // is dropped; exactly maximumFrames is still accepted.
            if (file->frames() > limits.maximumFrames) {
                refusal = ConversionRefusal::TooLong;
                return std::nullopt;
            }
            break;
        case AudioDecoder::Status::Finished: {
            // Without this test finish() would also give nothing, and the refusal would wrongly
            // read as a failed write.
            if (file->frames() == 0) {
                refusal = ConversionRefusal::NoAudio;
                return std::nullopt;
            }
            if (decoder->damagedTail()) {
                char seconds[32];
                std::snprintf(seconds, sizeof seconds, "%.2f", decoder->decodedSeconds());
                ZVKLog("CONVERSION KEPT " + source.filename().string() + ": damaged after " + seconds
                       + " s; the audio before it is converted");
            }
            std::optional<Wave::Conversion> conversion = file->finish();
            if (!conversion) {
                refusal = ConversionRefusal::NotWritten;
                return std::nullopt;
            }
            // finish() leaves the peaks null; they are attached only once the file is complete.
            conversion->peaks = std::move(peaks);
            return conversion;
        }
        case AudioDecoder::Status::Failed:
            refusal = decoder->refusal();
            return std::nullopt;
        }
    }
}

} // namespace

std::optional<Wave::Conversion> Wave::convertAudioFile(const std::filesystem::path &source,
                                                       const ConversionLimits &limits, ConversionRefusal *refusal)
{
    // Kept locally so that the reason can be logged even when the caller passes no pointer for it.
    ConversionRefusal why = ConversionRefusal::None;
    std::optional<Conversion> conversion = convert(source, limits, why);
    if (!conversion)
        logConversionRefusal(source.filename().c_str(), why);
    if (refusal)
        *refusal = conversion ? ConversionRefusal::None : why;
    return conversion;
}
