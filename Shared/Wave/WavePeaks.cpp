/*
 * Builds a minimum and maximum outline from audio of unknown length and reads it back at any
 * width. Both ways of adding cut their input at stretch boundaries, reduce each piece to one pair
 * of 24-bit values and fold it into the last stretch. Reading maps each pixel column to a range of
 * stretches. There is no lock, so adding must be over before another thread reads.
 */
#include "Wave/WavePeaks.h"

#include <ZVKDevice/ZVKWave.h>

#include <algorithm>
#include <limits>

namespace {

// Two running values and nothing else in the loop, so that the compiler can keep it in
// vector registers: this runs over every sample of a 24-minute file.
void extremes(const int32_t *samples, size_t count, int32_t &minimum, int32_t &maximum)
{
    // Starting from the reversed limits lets the first sample replace both. A count of zero would
    // hand that reversed pair back; the caller passes at least one frame.
    int32_t low = std::numeric_limits<int32_t>::max();
    int32_t high = std::numeric_limits<int32_t>::min();
    for (size_t i = 0; i < count; ++i) {
        low = std::min(low, samples[i]);
        high = std::max(high, samples[i]);
    }
    minimum = low;
    maximum = high;
}

int32_t read24(const uint8_t *bytes)
{
    // The bytes go into the upper 24 bits so that the shift back carries the sign: FF FF FF gives
    // -1 and 00 00 80 gives -8388608.
    return int32_t(uint32_t(bytes[0]) << 8 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 24) >> 8;
}

constexpr size_t StereoFrameBytes = 6;

} // namespace

void WavePeaks::beginStretch()
{
    // Called only when there is no stretch or the last one is full, so each merged pair covers
    // exactly twice the frames: 8192 stretches of 1 frame become 4096 of 2. Merging in place works
    // because index i never runs ahead of 2 * i, the pair being read.
    if (stretches_.size() == MaximumStretches) {
        for (size_t i = 0; i < MaximumStretches / 2; ++i) {
            const Column &a = stretches_[2 * i], &b = stretches_[2 * i + 1];
            stretches_[i] = {std::min(a.minimum, b.minimum), std::max(a.maximum, b.maximum)};
        }
        stretches_.resize(MaximumStretches / 2);
        framesPerStretch_ *= 2;
    }
    stretches_.push_back({std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()});
    framesInLast_ = 0;
}

void WavePeaks::fold(int32_t minimum, int32_t maximum)
{
    Column &last = stretches_.back();
    last.minimum = std::min(last.minimum, minimum);
    last.maximum = std::max(last.maximum, maximum);
}

void WavePeaks::addSamples(std::span<const int32_t> samples, int channels)
{
    if (channels <= 0)
        return;
    const auto width = size_t(channels);
    const int32_t *next = samples.data();
    for (uint64_t left = samples.size() / width; left > 0;) {
        if (stretches_.empty() || framesInLast_ == framesPerStretch_)
            beginStretch();
        // At least 1, since a full stretch has just been followed by a new one. It must be worked
        // out after beginStretch(), which may double framesPerStretch_.
        const uint64_t count = std::min(left, framesPerStretch_ - framesInLast_);
        int32_t minimum = 0, maximum = 0;
        extremes(next, size_t(count) * width, minimum, maximum);
        // The converter keeps the upper 24 bits; the shift keeps the order.
        fold(minimum >> 8, maximum >> 8);
        next += count * width;
        left -= count;
        framesInLast_ += count;
        frames_ += count;
    }
}

void WavePeaks::addStereo24(std::span<const uint8_t> bytes)
{
    const uint8_t *next = bytes.data();
    for (uint64_t left = bytes.size() / StereoFrameBytes; left > 0;) {
        if (stretches_.empty() || framesInLast_ == framesPerStretch_)
            beginStretch();
        const uint64_t count = std::min(left, framesPerStretch_ - framesInLast_);
        int32_t minimum = std::numeric_limits<int32_t>::max(), maximum = std::numeric_limits<int32_t>::min();
        for (uint64_t i = 0; i < count * 2; ++i, next += 3) {
            const int32_t sample = read24(next);
            minimum = std::min(minimum, sample);
            maximum = std::max(maximum, sample);
        }
        fold(minimum, maximum);
        left -= count;
        framesInLast_ += count;
        frames_ += count;
    }
}

std::vector<WavePeaks::Column> WavePeaks::columns(int width) const
{
    if (frames_ == 0 || width <= 0)
        return {};
    const auto columnCount = uint64_t(width);
    std::vector<Column> shown(columnCount);
    for (uint64_t c = 0; c < columnCount; ++c) {
        // Neighbouring columns share their boundary, so no frame is skipped: 10 frames over 4
        // columns give 0-2, 2-5, 5-7 and 7-10.
        const uint64_t start = c * frames_ / columnCount;
        const uint64_t end = (c + 1) * frames_ / columnCount;
        const uint64_t first = start / framesPerStretch_;
        // The end is rounded up to a whole stretch: with 4 frames per stretch, frames 2 to 5 need
        // stretches 0 and 1, so last is (5 + 3) / 4 = 2.
        uint64_t last = std::min<uint64_t>((end + framesPerStretch_ - 1) / framesPerStretch_, stretches_.size());
        // With more columns than frames a range can be empty: for 2 frames over 4 columns, column
        // 0 runs from 0 to 0. It still shows one stretch, and first is in range because start is
        // below frames_.
        last = std::max(last, first + 1);
        Column column = stretches_[first];
        for (uint64_t s = first + 1; s < last; ++s) {
            column.minimum = std::min(column.minimum, stretches_[s].minimum);
            column.maximum = std::max(column.maximum, stretches_[s].maximum);
        }
        shown[c] = column;
    }
    return shown;
}

std::shared_ptr<const WavePeaks> outlineOfWave(std::span<const uint8_t> file)
{
    const std::optional<std::span<const uint8_t>> samples = ZVKWave::lpcm(file);
    if (!samples || samples->size() < StereoFrameBytes)
        return nullptr;
    auto peaks = std::make_shared<WavePeaks>();
    peaks->addStereo24(*samples);
    return peaks;
}
