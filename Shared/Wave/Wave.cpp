#include "Wave/Wave.h"

#include "Wave/AudioDecoder.h"
#include "Wave/ConversionFolder.h"
#include "Wave/TemporaryWaveFile.h"

const std::vector<std::string> &Wave::acceptedExtensions()
{
    static const std::vector<std::string> extensions{"wav", "aif", "aiff", "mp3", "m4a", "aac", "ac3", "flac"};
    return extensions;
}

std::filesystem::path Wave::temporaryFolder()
{
    static const std::unique_ptr<ConversionFolder> folder = ConversionFolder::open(ConversionFolder::userBase());
    return folder ? folder->path() : std::filesystem::path();
}

std::optional<Wave::Conversion> Wave::convertAudioFile(const std::filesystem::path &source,
                                                       const ConversionLimits &limits, bool *tooLong)
{
    if (tooLong)
        *tooLong = false;
    if (source.empty() || !source.has_parent_path() || !source.has_extension())
        return std::nullopt;
    const auto decoder = AudioDecoder::open(source, limits.cancelled);
    if (!decoder)
        return std::nullopt;
    const auto file = TemporaryWaveFile::create(temporaryFolder());
    if (!file)
        return std::nullopt;

    auto peaks = std::make_shared<WavePeaks>();
    for (;;) {
        if (limits.cancelled && limits.cancelled->load(std::memory_order_relaxed))
            return std::nullopt;
        std::span<const int32_t> samples;
        switch (decoder->next(samples)) {
        case AudioDecoder::Status::Samples:
            if (!file->append(samples, decoder->channels()))
                return std::nullopt;
            peaks->addSamples(samples, decoder->channels());
            if (file->frames() > limits.maximumFrames) {
                if (tooLong)
                    *tooLong = true;
                return std::nullopt;
            }
            break;
        case AudioDecoder::Status::Finished: {
            std::optional<Conversion> conversion = file->finish();
            if (conversion)
                conversion->peaks = std::move(peaks);
            return conversion;
        }
        case AudioDecoder::Status::Failed:
            return std::nullopt;
        }
    }
}
