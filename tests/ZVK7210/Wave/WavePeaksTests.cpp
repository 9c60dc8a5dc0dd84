// The outline of a loop, from generated signals whose peaks are known exactly.
#include "Wave/WavePeaks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

namespace {

constexpr int32_t Highest = 8388607;
constexpr int32_t Lowest = -8388608;

// A 24-bit value as the converter hands it over: in the upper bits of 32.
int32_t converted(int32_t value)
{
    return int32_t(uint32_t(value) << 8);
}

using Column = WavePeaks::Column;

struct Signal {
    const char *name;
    uint64_t frames;
    int channels;
    // The 24-bit value of a frame's channel.
    std::function<int32_t(uint64_t frame, int channel)> sample;
    int width;
    // What column c of width must show.
    std::function<Column(int column, int width)> expected;
};

std::ostream &operator<<(std::ostream &out, const Signal &signal)
{
    return out << signal.name;
}

int32_t square(uint64_t frame)
{
    return frame % 2 ? Lowest : Highest;
}

// Half scale, 64 frames a period: its quarter-period samples are exactly +-1.
int32_t fastSine(uint64_t frame)
{
    return int32_t(std::lround(4194303.0 * std::sin(2 * std::numbers::pi * double(frame % 64) / 64.0)));
}

const Signal Signals[] = {
    {"silence", 100'000, 2, [](uint64_t, int) { return 0; }, 240,
     [](int, int) {
         return Column{0, 0};
     }},
    {"full-scale square", 65'536, 2, [](uint64_t f, int) { return square(f); }, 64,
     [](int, int) {
         return Column{Lowest, Highest};
     }},
    // Long enough for many merges, and a length that leaves the last stretch part full.
    {"sine, 1 000 003 frames", 1'000'003, 2, [](uint64_t f, int) { return fastSine(f); }, 300,
     [](int, int) {
         return Column{-4194303, 4194303};
     }},
    {"mono sine", 200'000, 1, [](uint64_t f, int) { return fastSine(f); }, 240,
     [](int, int) {
         return Column{-4194303, 4194303};
     }},
    // The columns fall where the frames are: silence, then the square.
    {"silence, then square", 65'536, 2, [](uint64_t f, int) { return f < 32'768 ? 0 : square(f); }, 64,
     [](int c, int width) {
         return c < width / 2 ? Column{0, 0} : Column{Lowest, Highest};
     }},
    // Both channels fold into one outline: the right's peaks show though the left is silent.
    {"silent left, square right", 65'536, 2, [](uint64_t f, int ch) { return ch == 0 ? 0 : square(f); }, 128,
     [](int, int) {
         return Column{Lowest, Highest};
     }},
    {"positive left, negative right", 10'000, 2, [](uint64_t, int ch) { return ch == 0 ? 1000 : -2000; }, 50,
     [](int, int) {
         return Column{-2000, 1000};
     }},
    // Wider than the loop: each column shows the frame it falls in.
    {"four frames, eight columns", 4, 2, [](uint64_t f, int) { return int32_t(f) * 100 - 150; }, 8,
     [](int c, int) {
         return Column{int32_t(c / 2) * 100 - 150, int32_t(c / 2) * 100 - 150};
     }},
};

class GeneratedSignal : public ::testing::TestWithParam<Signal> {};

// Fed in uneven blocks, as the decoder hands out packets of varying size.
WavePeaks peaksOf(const Signal &signal)
{
    WavePeaks peaks;
    std::vector<int32_t> block;
    uint64_t frame = 0;
    for (uint64_t blockFrames = 1; frame < signal.frames; blockFrames = blockFrames * 3 % 4099 + 1) {
        block.clear();
        for (uint64_t end = std::min(signal.frames, frame + blockFrames); frame < end; ++frame) {
            for (int channel = 0; channel < signal.channels; ++channel)
                block.push_back(converted(signal.sample(frame, channel)));
        }
        peaks.addSamples(block, signal.channels);
    }
    return peaks;
}

// The same signal as the device's WAV files hold it: 24-bit stereo, mono on both sides.
std::vector<uint8_t> stereo24(const Signal &signal)
{
    std::vector<uint8_t> bytes;
    for (uint64_t frame = 0; frame < signal.frames; ++frame) {
        for (int side = 0; side < 2; ++side) {
            const auto value = uint32_t(signal.sample(frame, signal.channels == 1 ? 0 : side));
            bytes.insert(bytes.end(), {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16)});
        }
    }
    return bytes;
}

} // namespace

TEST_P(GeneratedSignal, ShowsItsExactPeaksInEveryColumn)
{
    const Signal &signal = GetParam();
    std::vector<Column> expected;
    for (int c = 0; c < signal.width; ++c)
        expected.push_back(signal.expected(c, signal.width));

    const WavePeaks fromConversion = peaksOf(signal);
    EXPECT_EQ(fromConversion.frames(), signal.frames);
    EXPECT_EQ(fromConversion.columns(signal.width), expected);

    WavePeaks fromDevice;
    const std::vector<uint8_t> bytes = stereo24(signal);
    // Split inside a frame's run of stretches, as a file read in pieces would be.
    const size_t half = bytes.size() / 12 * 6;
    fromDevice.addStereo24(std::span(bytes).first(half));
    fromDevice.addStereo24(std::span(bytes).subspan(half));
    EXPECT_EQ(fromDevice.frames(), signal.frames);
    EXPECT_EQ(fromDevice.columns(signal.width), expected);
}

INSTANTIATE_TEST_SUITE_P(WavePeaks, GeneratedSignal, ::testing::ValuesIn(Signals));

TEST(WavePeaks, NothingToShowWithoutFrames)
{
    WavePeaks peaks;
    peaks.addSamples({}, 2);
    EXPECT_TRUE(peaks.empty());
    EXPECT_TRUE(peaks.columns(100).empty());
}
