// The outline of a dropped file is gathered while it converts; it must cost no more than a
// tenth of the conversion. A 24-minute file (the whole device) is converted, and the same
// number of samples is run through the peaks alone, in blocks of a decoder's packet size.
//
//   AppPeaksBench [--benchmark_filter=...]
#include "Wave/Wave.h"
#include "Wave/WavePeaks.h"

#include <ZVKDevice/ZVKLoopFormat.h>

#include <benchmark/benchmark.h>

#include <ZVKDevice/ZVKWave.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int Seconds = 24 * 60;
// Frames a decoder hands out at a time: AAC's 1024 to FLAC's 4096; the larger is the
// cheaper per sample, so the smaller is taken.
constexpr size_t BlockFrames = 1024;

// 24-bit stereo at the device's rate, a sweep on the left and a second tone on the right,
// written the way the device's own files are: the conversion keeps every sample.
fs::path sourcePath()
{
    return fs::temp_directory_path() / "zvk-peaks-bench-24-minutes.wav";
}

const fs::path &source()
{
    static const fs::path path = [] {
        const fs::path file = sourcePath();
        const uint64_t frames = uint64_t(Seconds) * ZVKLoopFormat::SampleRate;
        std::array<uint8_t, ZVKWave::HeaderSize> header{};
        ZVKWave::writeWaveHeader(header, frames * ZVKLoopFormat::FrameBytes);
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(header.data()), header.size());
        std::vector<uint8_t> block;
        for (uint64_t frame = 0; frame < frames; ++frame) {
            const double t = double(frame) / ZVKLoopFormat::SampleRate;
            for (const double value : {std::sin(t * (1000 + 500 * std::sin(t))), std::sin(t * 2765.0)}) {
                const auto sample = uint32_t(int32_t(value * 4e6));
                block.insert(block.end(), {uint8_t(sample), uint8_t(sample >> 8), uint8_t(sample >> 16)});
            }
            if (block.size() >= (1 << 20) || frame + 1 == frames) {
                out.write(reinterpret_cast<const char *>(block.data()), std::streamsize(block.size()));
                block.clear();
            }
        }
        if (!out) {
            std::fprintf(stderr, "AppPeaksBench: could not write %s\n", file.c_str());
            std::exit(1);
        }
        return file;
    }();
    return path;
}

void BM_Convert24Minutes(benchmark::State &state)
{
    for (auto _ : state) {
        const auto conversion = Wave::convertAudioFile(source());
        if (!conversion) {
            state.SkipWithError("the conversion failed");
            return;
        }
        fs::remove(conversion->path);
    }
}
BENCHMARK(BM_Convert24Minutes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_Peaks24Minutes(benchmark::State &state)
{
    // One second of stereo audio with the upper 24 bits used, handed over a block at a time.
    std::vector<int32_t> second(size_t(ZVKLoopFormat::SampleRate) * 2);
    for (size_t i = 0; i < second.size(); ++i)
        second[i] = int32_t(std::lround(std::sin(double(i) * 0.031) * 2e9)) & ~0xFF;
    const size_t blocksPerSecond = ZVKLoopFormat::SampleRate / BlockFrames;
    for (auto _ : state) {
        WavePeaks peaks;
        for (int s = 0; s < Seconds; ++s) {
            for (size_t b = 0; b < blocksPerSecond; ++b)
                peaks.addSamples(std::span(second).subspan(b * BlockFrames * 2, BlockFrames * 2), 2);
        }
        benchmark::DoNotOptimize(peaks.columns(240));
    }
}
BENCHMARK(BM_Peaks24Minutes)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::error_code ignored;
    fs::remove(sourcePath(), ignored);
    benchmark::Shutdown();
    return 0;
}
