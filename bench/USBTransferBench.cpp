// Loop transfers of the ZVK7210 driver against the simulated device, side by side in one
// run with a plain memcpy of the same bytes in 1024-byte pieces.
//
// The device is full: 20 loops of 3 175 200 frames, 63 504 000 frames in all (381 MB).
// The import and export batches run as the librarian runs them; each iteration moves the
// whole device. After the timings the program prints, for import and export, the driver's
// time per byte over memcpy's and the peak resident memory above the batch's baseline
// over the largest loop, then the time of one status read (commands 233 to 236).
//
// The BM_Model runs time the same full-device batches on the simulated device's bus
// timing model instead of the wall clock: virtual seconds of a high-speed or full-speed
// bus, with the driver's pipelined bulk transfers and with one 1024-byte transfer at a
// time, each beside the wire limit (the device's bytes over what the modelled wire
// carries with every frame full). Those figures are the model's, not a device's.
//
//   USBTransferBench [--benchmark_filter=...]
#include "DriverOnSimulatedBus.h"

#include <ZVKDevice/ExportInfo.h>
#include <ZVKDevice/ZVKDispatch.h>
#include <ZVKDevice/ZVKDispatchTesting.h>
#include <ZVKDevice/ZVKLoopFormat.h>
#include <ZVKDevice/ZVKSimulatedLoopDevice.h>
#include <ZVKDevice/ZVKSimulatedPlatform.h>
#include <ZVKDevice/ZVKUSBDevice.h>
#include <ZVKDevice/ZVKWave.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <map>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {
constexpr uint8_t SlotCount = ZVKLoopFormat::SlotCount;
constexpr uint32_t FramesPerLoop = ZVKLoopFormat::CapacityFrames / SlotCount;
constexpr size_t LoopBytes = size_t{FramesPerLoop} * ZVKLoopFormat::FrameBytes;
constexpr size_t DeviceBytes = LoopBytes * SlotCount;
constexpr double TimeBound = 2.0;
constexpr double MemoryBound = 1.1;
constexpr double StatusBoundMicroseconds = 50.0;

// Resident memory of the process, in bytes.
size_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// Peak resident memory above the baseline while work runs, as a multiple of one loop.
// The kernel's own high-water mark misses peaks that end in madvise rather than munmap,
// so a thread samples the resident size while the work runs.
template <typename Work>
double peakOverLargestLoop(Work work)
{
    const size_t baseline = residentBytes();
    std::atomic<bool> running = true;
    std::atomic<size_t> peak = baseline;
    std::thread sampler([&] {
        while (running) {
            peak = std::max(peak.load(), residentBytes());
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    work();
    running = false;
    sampler.join();
    return static_cast<double>(std::max(peak.load(), residentBytes()) - baseline) / LoopBytes;
}

// The driver subscribed to a simulated bus with a full device on it, and one WAV file per
// slot for the export.
struct Rig : DriverOnSimulatedBus {
    Rig()
    {
        ZVKSetMainLoop(loop);
        for (uint8_t slot = 1; slot <= SlotCount; ++slot)
            simulated->setLoop(
                slot, ZVKSimulatedLoop::withAudio(ZVKSimulatedLoopDevice::generateAudio(FramesPerLoop, 0.0, slot)));
        connect();

        folder = fs::temp_directory_path() / ("zvk-usb-bench-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        const auto samples = ZVKSimulatedLoopDevice::generateAudio(FramesPerLoop, 0.0, 99);
        std::array<uint8_t, ZVKWave::HeaderSize> header{};
        ZVKWave::writeWaveHeader(header, samples.size());
        for (uint8_t slot = 1; slot <= SlotCount; ++slot) {
            const fs::path path = folder / ("loop" + std::to_string(slot) + ".wav");
            std::ofstream file(path, std::ios::binary);
            file.write(reinterpret_cast<const char *>(header.data()), header.size());
            file.write(reinterpret_cast<const char *>(samples.data()), static_cast<std::streamsize>(samples.size()));
            exports.emplace(slot, *ExportInfo::exportInfoForLoop(slot, 1, path, samples.size()));
        }
    }
    ~Rig() { fs::remove_all(folder); }

    std::shared_ptr<ZVKManualMainLoop> loop = std::make_shared<ZVKManualMainLoop>();
    fs::path folder;
    std::map<uint8_t, ExportInfo> exports;
};

Rig &rig()
{
    static Rig instance;
    return instance;
}

// Blocks until a batch's completion has been called; gives its count.
class Completion {
public:
    ZVKUSBDevice::BatchCompletion callback()
    {
        return [this](uint8_t count) {
            std::lock_guard guard(mutex_);
            count_ = count;
            done_ = true;
            finished_.notify_all();
        };
    }
    uint8_t wait()
    {
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [this] { return done_; });
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;
    uint8_t count_ = 0;
};

// One batch over every slot, as the librarian runs it; the count its completion gave.
uint8_t importFullDevice(Rig &bench)
{
    std::vector<uint8_t> slots(SlotCount);
    std::iota(slots.begin(), slots.end(), uint8_t{1});
    Completion completion;
    bench.device->importLoops(
        slots, [](uint32_t, uint8_t) {},
        [](std::optional<std::vector<uint8_t>> wave, uint8_t) { benchmark::DoNotOptimize(wave); },
        completion.callback());
    return completion.wait();
}

uint8_t exportFullDevice(Rig &bench)
{
    Completion completion;
    bench.device->exportLoops(
        bench.exports, [](uint32_t, uint8_t) {}, [](uint32_t, uint8_t) {}, completion.callback());
    return completion.wait();
}

void BM_Memcpy1024(benchmark::State &state)
{
    // The same amount of audio from distinct memory, so neither side gains from the cache.
    const std::vector<uint8_t> source(DeviceBytes, 0x5A);
    std::vector<uint8_t> destination(LoopBytes, 0);
    for (auto _ : state) {
        for (size_t loop = 0; loop < SlotCount; ++loop) {
            const uint8_t *from = source.data() + loop * LoopBytes;
            for (size_t offset = 0; offset < LoopBytes; offset += ZVKUSBChunkSize)
                std::memcpy(destination.data() + offset, from + offset,
                            std::min<size_t>(ZVKUSBChunkSize, LoopBytes - offset));
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * DeviceBytes));
}

void BM_ImportFullDevice(benchmark::State &state)
{
    Rig &bench = rig();
    for (auto _ : state) {
        if (importFullDevice(bench) != SlotCount)
            state.SkipWithError("not every loop was imported");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * DeviceBytes));
}

void BM_ExportFullDevice(benchmark::State &state)
{
    Rig &bench = rig();
    for (auto _ : state) {
        if (exportFullDevice(bench) != SlotCount)
            state.SkipWithError("not every loop was exported");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * DeviceBytes));
}

void BM_StatusRead(benchmark::State &state)
{
    Rig &bench = rig();
    for (auto _ : state) {
        auto status = bench.device->status(true);
        if (!status || status->loops.size() != SlotCount)
            state.SkipWithError("status read failed");
        benchmark::DoNotOptimize(status);
    }
}

// One full-device batch on the bus timing model; its virtual seconds and the wire limit.
void modelRun(benchmark::State &state, const ZVKSimulatedBusTiming &timing, const ZVKUSBBulkPlan &plan,
              uint8_t (*batch)(Rig &))
{
    Rig &bench = rig();
    const ZVKUSBBulkPlan before = bench.device->bulkPlan();
    bench.device->setBulkPlan(plan);
    for (auto _ : state) {
        bench.simulated->setBusTiming(timing);
        if (batch(bench) != SlotCount)
            state.SkipWithError("not every loop was moved");
        state.counters["model_s"] = bench.simulated->busSeconds();
    }
    bench.simulated->setBusTiming(std::nullopt);
    bench.device->setBulkPlan(before);
    state.counters["wire_s"] = DeviceBytes / timing.wireBytesPerSecond();
}

const struct {
    const char *name;
    ZVKSimulatedBusTiming timing;
} ModelBuses[] = {{"high-speed", ZVKSimulatedBusTiming::highSpeed()},
                  {"full-speed", ZVKSimulatedBusTiming::fullSpeed()}};
const struct {
    const char *name;
    ZVKUSBBulkPlan plan;
} ModelPlans[] = {{"pipelined", ZVKUSBBulkPlan::pipelined()}, {"one-at-a-time", ZVKUSBBulkPlan::oneAtATime()}};

// Registers BM_ModelImport/<bus>/<plan> and BM_ModelExport/<bus>/<plan>: the model's
// clock does not depend on the machine, so one run of each is the figure.
void registerModelRuns()
{
    for (const auto &bus : ModelBuses)
        for (const auto &plan : ModelPlans)
            for (const auto &[direction, batch] :
                 {std::pair{"Import", &importFullDevice}, std::pair{"Export", &exportFullDevice}}) {
                const std::string name = std::string("BM_Model") + direction + "/" + bus.name + "/" + plan.name;
                benchmark::RegisterBenchmark(name.c_str(),
                                             [timing = bus.timing, plan = plan.plan, batch](benchmark::State &state) {
                                                 modelRun(state, timing, plan, batch);
                                             })
                    ->Iterations(1)
                    ->Unit(benchmark::kMillisecond);
            }
}

BENCHMARK(BM_Memcpy1024)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ImportFullDevice)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ExportFullDevice)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_StatusRead)->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's seconds per iteration for the summary.
class SummaryReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            if (!run.error_occurred && run.iterations != 0)
                secondsPerIteration[run.run_name.function_name] =
                    run.real_accumulated_time / static_cast<double>(run.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> secondsPerIteration;
};

void printTransfer(const SummaryReporter &reporter, const char *label, const std::string &name, double memory)
{
    const auto &seconds = reporter.secondsPerIteration;
    const auto memcpyRun = seconds.find("BM_Memcpy1024");
    const auto driverRun = seconds.find(name);
    if (memcpyRun != seconds.end() && driverRun != seconds.end()) {
        const double driverPerByte = driverRun->second / DeviceBytes * 1e9;
        const double memcpyPerByte = memcpyRun->second / DeviceBytes * 1e9;
        const double timeRatio = driverPerByte / memcpyPerByte;
        std::printf("%s: driver %.4f ns/byte, memcpy in 1024-byte pieces %.4f ns/byte: %.2fx (bound %.1fx) %s\n", label,
                    driverPerByte, memcpyPerByte, timeRatio, TimeBound, timeRatio <= TimeBound ? "ok" : "OVER");
    }
    std::printf("%s: peak resident memory above baseline %.3fx the largest loop of %zu bytes (bound %.1fx) %s\n", label,
                memory, LoopBytes, MemoryBound, memory <= MemoryBound ? "ok" : "OVER");
}
} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Memory first, while the allocator has kept nothing from earlier batches that a
    // batch could reuse unseen.
    Rig &bench = rig();
    const double importMemory = peakOverLargestLoop([&] { importFullDevice(bench); });
    const double exportMemory = peakOverLargestLoop([&] { exportFullDevice(bench); });

    registerModelRuns();
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n");
    printTransfer(reporter, "import", "BM_ImportFullDevice", importMemory);
    printTransfer(reporter, "export", "BM_ExportFullDevice", exportMemory);
    if (const auto status = reporter.secondsPerIteration.find("BM_StatusRead");
        status != reporter.secondsPerIteration.end()) {
        const double microseconds = status->second * 1e6;
        std::printf("status read (233, 234, 235, 236): %.2f us (bound %.0f us) %s\n", microseconds,
                    StatusBoundMicroseconds, microseconds < StatusBoundMicroseconds ? "ok" : "OVER");
    }
    benchmark::Shutdown();
    return 0;
}
