#pragma once
// The outline of a loop for drawing: the lowest and highest sample of each stretch of
// frames, both channels folded into one, gathered while the audio streams past once (as it
// is converted or read from the device) and read back as one pair per pixel column at any
// width. It holds a few thousand stretches whatever the length: when they fill up,
// neighbours are merged and every stretch covers twice the frames.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class WavePeaks {
public:
    // Sample values of the 24-bit audio, -8388608 to 8388607.
    struct Column {
        int32_t minimum = 0;
        int32_t maximum = 0;
        bool operator==(const Column &) const = default;
    };

    // Stretches kept at most; a merge halves them.
    static constexpr size_t MaximumStretches = 8192;

    // Interleaved 32-bit samples with the audio in their upper 24 bits, as the converter
    // makes them, of one or two channels.
    void addSamples(std::span<const int32_t> samples, int channels);
    // Little-endian 24-bit stereo frames, the samples of the device's WAV files.
    void addStereo24(std::span<const uint8_t> bytes);

    uint64_t frames() const { return frames_; }
    bool empty() const { return frames_ == 0; }

    // One pair per column for a drawing width columns wide. Column c shows frames
    // c * frames / width up to (c + 1) * frames / width, widened to whole stretches; a
    // column narrower than a stretch shows the stretch it falls in. Empty for no frames.
    std::vector<Column> columns(int width) const;

private:
    // Starts a stretch for the next frame, merging when the stretches are full.
    void beginStretch();
    void fold(int32_t minimum, int32_t maximum);

    std::vector<Column> stretches_;
    uint64_t framesPerStretch_ = 1;
    // Frames in the last stretch; framesPerStretch_ when it is full.
    uint64_t framesInLast_ = 0;
    uint64_t frames_ = 0;
};

// The outline of a WAV file of the device's format held in memory, as a loop read from the
// device comes; null when it holds no samples.
std::shared_ptr<const WavePeaks> outlineOfWave(std::span<const uint8_t> file);
