// WAV operations on a full-device file (63,504,000 stereo 24-bit frames, 381 MB of samples).
// The chunk tests must not depend on the file's size; wave() is measured against the least
// any copy costs (a fresh allocation and one memcpy), and lpcm must hand back a view.

#include <ZVKDevice/ZVKWave.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

namespace {

std::atomic<uint64_t> allocationCount{0};

constexpr size_t DeviceSampleBytes = size_t{ZVKLoopFormat::CapacityFrames} * ZVKLoopFormat::FrameBytes;

const std::vector<uint8_t> &deviceSamples()
{
    static const std::vector<uint8_t> samples = [] {
        std::vector<uint8_t> bytes(DeviceSampleBytes);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
        return bytes;
    }();
    return samples;
}

const std::vector<uint8_t> &deviceFile()
{
    static const std::vector<uint8_t> file = *ZVKWave::wave(deviceSamples(), ZVKLoopFormat::Channels);
    return file;
}

void BM_IsWave(benchmark::State &state)
{
    const std::span<const uint8_t> file = deviceFile();
    for (auto _ : state)
        benchmark::DoNotOptimize(ZVKWave::isWave(file));
}
BENCHMARK(BM_IsWave);

void BM_IsPerfectWave(benchmark::State &state)
{
    const std::span<const uint8_t> file = deviceFile();
    for (auto _ : state)
        benchmark::DoNotOptimize(ZVKWave::isPerfectWave(file, ZVKLoopFormat::Channels));
}
BENCHMARK(BM_IsPerfectWave);

void BM_Lpcm(benchmark::State &state)
{
    const std::span<const uint8_t> file = deviceFile();
    const uint64_t allocationsBefore = allocationCount;
    bool isView = true;
    for (auto _ : state) {
        const auto samples = ZVKWave::lpcm(file);
        isView = isView && samples && samples->data() == file.data() + ZVKWave::HeaderSize
                 && samples->size() == DeviceSampleBytes;
        benchmark::DoNotOptimize(samples);
    }
    const auto allocations = double(allocationCount - allocationsBefore);
    state.counters["allocations"] = benchmark::Counter(allocations, benchmark::Counter::kAvgIterations);
    state.counters["view"] = isView ? 1 : 0;
}
BENCHMARK(BM_Lpcm);

// Reference for wave(): the cheapest possible copy into a buffer of its own.
void BM_MemcpyIntoFreshBuffer(benchmark::State &state)
{
    const std::vector<uint8_t> &samples = deviceSamples();
    for (auto _ : state) {
        auto *copy = static_cast<uint8_t *>(std::malloc(samples.size() + ZVKWave::HeaderSize));
        std::memcpy(copy + ZVKWave::HeaderSize, samples.data(), samples.size());
        benchmark::DoNotOptimize(copy);
        benchmark::ClobberMemory();
        std::free(copy);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(samples.size()));
}
BENCHMARK(BM_MemcpyIntoFreshBuffer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// For comparison only: a copy into pages that are already mapped.
void BM_MemcpyIntoWarmBuffer(benchmark::State &state)
{
    const std::vector<uint8_t> &samples = deviceSamples();
    std::vector<uint8_t> copy(samples.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), samples.data(), samples.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(samples.size()));
}
BENCHMARK(BM_MemcpyIntoWarmBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Wave(benchmark::State &state)
{
    const std::vector<uint8_t> &samples = deviceSamples();
    const uint64_t allocationsBefore = allocationCount;
    for (auto _ : state) {
        auto file = ZVKWave::wave(samples, ZVKLoopFormat::Channels);
        benchmark::DoNotOptimize(file);
    }
    // Read before the counters below, which allocate themselves.
    const auto allocations = double(allocationCount - allocationsBefore);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(samples.size()));
    state.counters["allocations"] = benchmark::Counter(allocations, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Wave)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// Prints the figures the targets are stated in, from the same run's results.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Iteration)
                nanoseconds_[run.run_name.function_name] = run.GetAdjustedRealTime() * toNanoseconds(run.time_unit);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nisWave:        %8.1f ns a call (target < 1000)\n", nanoseconds_["BM_IsWave"]);
        std::printf("isPerfectWave: %8.1f ns a call (target < 1000)\n", nanoseconds_["BM_IsPerfectWave"]);
        std::printf("lpcm:          %8.1f ns a call\n", nanoseconds_["BM_Lpcm"]);
        std::printf("wave / memcpy into a fresh buffer: %.3f (target <= 1.3)\n",
                    nanoseconds_["BM_Wave"] / nanoseconds_["BM_MemcpyIntoFreshBuffer"]);
        std::printf("wave / memcpy into a warm buffer:  %.3f (for comparison)\n",
                    nanoseconds_["BM_Wave"] / nanoseconds_["BM_MemcpyIntoWarmBuffer"]);
    }

private:
    static double toNanoseconds(benchmark::TimeUnit unit)
    {
        switch (unit) {
        case benchmark::kSecond:
            return 1e9;
        case benchmark::kMillisecond:
            return 1e6;
        case benchmark::kMicrosecond:
            return 1e3;
        default:
            return 1;
        }
    }

    std::map<std::string, double> nanoseconds_;
};

} // namespace

// Counts every allocation of the process, the framework's included. Kept out of line so
// the compiler does not pair the malloc() and free() inside with new-expressions.
[[gnu::noinline]] void *operator new(size_t size)
{
    ++allocationCount;
    if (void *memory = std::malloc(size ? size : 1))
        return memory;
    throw std::bad_alloc();
}

[[gnu::noinline]] void operator delete(void *memory) noexcept
{
    std::free(memory);
}
[[gnu::noinline]] void operator delete(void *memory, size_t) noexcept
{
    std::free(memory);
}

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    deviceFile(); // built before any timing
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
