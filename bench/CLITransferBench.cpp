// The command line's import and export of a full simulated device (20 loops, 381 MB)
// against the same work done in-process by the driver: what zvk7210-cli adds on top of
// the driver is its start-up, its framework set-up, its progress and its exit. Beside
// them, the read-back of the full device (what a verified export or a restore adds)
// against the driver's import of the same loops into files.
//
// Both sides do the whole job the user asks for. The import loads the device from its
// state folder, reads every loop through the driver and writes each as a WAV file with
// the import's no-replace writer. The export loads the device, converts 20 WAV files
// with the librarian's converter, writes them through the driver and keeps the device's
// new state. The two sides run in turn, pairs times over, in fresh folders, so that drift
// of the machine touches both alike; the figures are medians.
//
//   CLITransferBench --cli=PATH [--benchmark_...]
#include <benchmark/benchmark.h>

#include "DriverOnSimulatedBus.h"
#include "SimulatedState.h"

#include "Backup/Backup.h"
#include "Backup/ReadBack.h"
#include "Files/ImportedLoopFile.h"
#include "Wave/Wave.h"

#include <ZVKDevice/ExportInfo.h>
#include <ZVKDevice/ZVKDispatch.h>
#include <ZVKDevice/ZVKLoopFormat.h>
#include <ZVKDevice/ZVKSimulatedLoopDevice.h>
#include <ZVKDevice/ZVKSimulatedPlatform.h>
#include <ZVKDevice/ZVKUSBDevice.h>
#include <ZVKDevice/ZVKWave.h>

#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <numeric>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

extern char **environ;

namespace {

constexpr int Pairs = 5;
constexpr uint8_t SlotCount = ZVKLoopFormat::SlotCount;
constexpr uint32_t FramesPerLoop = ZVKLoopFormat::CapacityFrames / SlotCount;
// A plan that fills the device exactly is refused: the export's files are one frame short.
constexpr uint32_t ExportFrames = FramesPerLoop - 1;

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "CLITransferBench: %s\n", what.c_str());
    std::exit(1);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One iteration's pairs, timed side by side: the iteration takes our median, and the
// counters name both medians and the median of the pairs' ratios.
void report(benchmark::State &state, const char *oursName, const std::vector<double> &ours, const char *theirsName,
            const std::vector<double> &theirs, const std::vector<double> &ratios)
{
    state.SetIterationTime(median(ours) / 1e3);
    state.counters[oursName] = median(ours);
    state.counters[theirsName] = median(theirs);
    state.counters["ratio"] = median(ratios);
}

double milliseconds(Clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// A full device kept in a state folder, and the 20 files of a full-device export.
struct Fixture {
    Fixture()
    {
        root = fs::temp_directory_path() / ("zvk-cli-bench-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "sources");
        fs::create_directories(root / "full");
        fs::create_directories(root / "empty");
        ZVKSimulatedLoopDevice device;
        for (uint8_t slot = 1; slot <= SlotCount; ++slot)
            device.setLoop(
                slot, ZVKSimulatedLoop::withAudio(ZVKSimulatedLoopDevice::generateAudio(FramesPerLoop, 0.0, slot)));
        std::string error;
        SimulatedState full(root / "full");
        std::vector<uint8_t> every(SlotCount);
        std::iota(every.begin(), every.end(), uint8_t{1});
        if (!full.save(device, every, error))
            fail(error);
        SimulatedState empty(root / "empty");
        ZVKSimulatedLoopDevice blank;
        if (!empty.save(blank, every, error))
            fail(error);

        const auto samples = ZVKSimulatedLoopDevice::generateAudio(ExportFrames, 0.0, 99);
        std::array<uint8_t, ZVKWave::HeaderSize> header{};
        ZVKWave::writeWaveHeader(header, samples.size());
        for (uint8_t slot = 1; slot <= SlotCount; ++slot) {
            const fs::path path = root / "sources" / ("loop" + std::to_string(slot) + ".wav");
            std::ofstream file(path, std::ios::binary);
            file.write(reinterpret_cast<const char *>(header.data()), header.size());
            file.write(reinterpret_cast<const char *>(samples.data()), static_cast<std::streamsize>(samples.size()));
            sources.push_back(path);
        }
    }
    ~Fixture() { fs::remove_all(root); }

    // A fresh copy of a state folder for one run.
    fs::path stateFrom(const std::string &name, int run) const
    {
        const fs::path copy = root / ("state-" + std::to_string(run));
        fs::remove_all(copy);
        fs::copy(root / name, copy);
        return copy;
    }
    fs::path freshFolder(int run) const
    {
        const fs::path folder = root / ("out-" + std::to_string(run));
        fs::remove_all(folder);
        fs::create_directories(folder);
        return folder;
    }

    fs::path root;
    std::vector<fs::path> sources;
};

// The driver on a simulated bus whose device was loaded from a state folder.
struct Driver : DriverOnSimulatedBus {
    explicit Driver(const fs::path &stateFolder) : state(stateFolder)
    {
        std::string error;
        if (!state.load(*simulated, error))
            fail(error);
        connect();
    }

    // Runs a batch started by start (given the completion) and waits for its end.
    void run(const std::function<bool(ZVKUSBDevice::BatchCompletion)> &start)
    {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        if (!start([&](uint8_t) {
                std::lock_guard guard(mutex);
                done = true;
                ended.notify_all();
            }))
            fail("the driver refused the batch");
        std::unique_lock lock(mutex);
        ended.wait(lock, [&] { return done; });
    }

    SimulatedState state;
};

std::vector<uint8_t> everySlot()
{
    std::vector<uint8_t> numbers(SlotCount);
    std::iota(numbers.begin(), numbers.end(), uint8_t{1});
    return numbers;
}

void driverImport(const fs::path &stateFolder, const fs::path &out)
{
    Driver driver(stateFolder);
    size_t written = 0;
    driver.run([&](ZVKUSBDevice::BatchCompletion completion) {
        return driver.device->importLoops(
            everySlot(), [](uint32_t, uint8_t) {},
            [&](std::optional<std::vector<uint8_t>> wave, uint8_t slot) {
                if (wave && writeImportedLoop(out, defaultLoopName(slot), *wave))
                    ++written;
            },
            std::move(completion));
    });
    if (written != SlotCount)
        fail("the driver's import wrote " + std::to_string(written) + " files");
}

void driverExport(const fs::path &stateFolder, const std::vector<fs::path> &sources)
{
    Driver driver(stateFolder);
    std::map<uint8_t, ExportInfo> plans;
    std::vector<fs::path> converted;
    for (uint8_t slot = 1; slot <= SlotCount; ++slot) {
        const auto conversion = Wave::convertAudioFile(sources[slot - 1]);
        if (!conversion)
            fail("conversion failed");
        converted.push_back(conversion->path);
        plans.emplace(slot, *ExportInfo::exportInfoForLoop(slot, 0, conversion->path, conversion->bytes));
    }
    size_t written = 0;
    driver.run([&](ZVKUSBDevice::BatchCompletion completion) {
        return driver.device->exportLoops(
            plans, [](uint32_t, uint8_t) {}, [&](uint32_t bytes, uint8_t) { written += bytes != 0; },
            std::move(completion));
    });
    std::string error;
    if (written != SlotCount || !driver.state.save(*driver.simulated, everySlot(), error))
        fail("the driver's export wrote " + std::to_string(written) + " loops " + error);
    for (const fs::path &file : converted)
        fs::remove(file);
}

// The read-back a verified export or a restore does after its writes: every loop of the
// full device read and its samples' digest compared with the expected one.
void driverReadBack(const fs::path &stateFolder, const ReadBack::Expectations &expected)
{
    Driver driver(stateFolder);
    size_t equal = 0;
    driver.run([&](ZVKUSBDevice::BatchCompletion completion) {
        return ReadBack::start(
            *driver.device, expected, [](uint64_t) {},
            [&, completion](const ReadBack::Outcomes &outcomes) {
                equal = outcomes.size() - ReadBack::unconfirmed(outcomes).size();
                completion(0);
            });
    });
    if (equal != SlotCount)
        fail("the read-back found " + std::to_string(equal) + " loops equal");
}

// What each slot of a state folder holds, as a read-back expects it.
ReadBack::Expectations expectationsOf(const fs::path &stateFolder)
{
    ReadBack::Expectations expected;
    for (uint8_t slot = 1; slot <= SlotCount; ++slot) {
        char name[32];
        std::snprintf(name, sizeof name, "slot-%02u.pcm", slot);
        std::ifstream in(stateFolder / name, std::ios::binary);
        const std::vector<uint8_t> samples{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        expected[slot] = {static_cast<uint32_t>(samples.size() / ZVKLoopFormat::FrameBytes), *ZVKSHA256(samples)};
    }
    return expected;
}

void runCli(const std::string &cli, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), cli);
    std::vector<char *> argv;
    for (std::string &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, cli.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        fail("cannot start " + cli);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail(arguments[1] + " through the command line failed");
}

void BM_Transfer(benchmark::State &state, const std::string &cli, bool import)
{
    const Fixture fixture;
    for (auto _ : state) {
        std::vector<double> ours, theirs, ratios;
        for (int pair = 0; pair < Pairs; ++pair) {
            const fs::path cliState = fixture.stateFrom(import ? "full" : "empty", 2 * pair);
            const fs::path driverState = fixture.stateFrom(import ? "full" : "empty", 2 * pair + 1);
            const fs::path cliOut = fixture.freshFolder(2 * pair), driverOut = fixture.freshFolder(2 * pair + 1);
            std::vector<std::string> arguments;
            if (import) {
                arguments = {"import", "1-20", "-o", cliOut.string()};
            } else {
                arguments = {"export"};
                for (const fs::path &source : fixture.sources)
                    arguments.push_back(source.string());
                arguments.insert(arguments.end(), {"--from", "1", "--yes"});
            }
            arguments.insert(arguments.end(), {"--device", "simulated", "--state", cliState.string(), "--quiet"});
            auto started = Clock::now();
            runCli(cli, arguments);
            ours.push_back(milliseconds(started));
            started = Clock::now();
            if (import)
                driverImport(driverState, driverOut);
            else
                driverExport(driverState, fixture.sources);
            theirs.push_back(milliseconds(started));
            ratios.push_back(ours.back() / theirs.back());
        }
        report(state, "cli_ms", ours, "driver_ms", theirs, ratios);
    }
}

// The read-back of a full device beside the driver's import of it into files: what reading
// back after writing adds to a verified export or a restore.
void BM_ReadBack(benchmark::State &state)
{
    const Fixture fixture;
    const ReadBack::Expectations expected = expectationsOf(fixture.root / "full");
    for (auto _ : state) {
        std::vector<double> ours, theirs, ratios;
        for (int pair = 0; pair < Pairs; ++pair) {
            const fs::path readState = fixture.stateFrom("full", 2 * pair);
            const fs::path importState = fixture.stateFrom("full", 2 * pair + 1);
            const fs::path out = fixture.freshFolder(2 * pair + 1);
            auto started = Clock::now();
            driverReadBack(readState, expected);
            ours.push_back(milliseconds(started));
            started = Clock::now();
            driverImport(importState, out);
            theirs.push_back(milliseconds(started));
            ratios.push_back(ours.back() / theirs.back());
        }
        report(state, "readback_ms", ours, "import_ms", theirs, ratios);
    }
}

} // namespace

int main(int argc, char **argv)
{
    std::string cli;
    std::vector<char *> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]).starts_with("--cli="))
            cli = argv[i] + 6;
        else
            rest.push_back(argv[i]);
    }
    if (cli.empty())
        fail("usage: CLITransferBench --cli=PATH [--benchmark_...]");
    int restCount = static_cast<int>(rest.size());
    QCoreApplication app(restCount, rest.data());
    ZVKSetMainLoop(std::make_shared<ZVKStandaloneMainLoop>());
    benchmark::RegisterBenchmark("cli/import", BM_Transfer, cli, true)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("cli/export", BM_Transfer, cli, false)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("readback/full", BM_ReadBack)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&restCount, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
