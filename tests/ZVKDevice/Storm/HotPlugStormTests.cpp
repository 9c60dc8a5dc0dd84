// A hot-plug storm: the loop device arrives and leaves a thousand times while the
// registry's polls run and another thread starts import, export and erase batches back to
// back, and the delegate asks for the loop table on every connection as the librarian
// does. Nothing may deadlock, every batch that started must end exactly once, and the
// delegate must hear every arrival and removal, in order. Leaks show under the asan
// preset, whose LeakSanitizer checks this program at exit.

#include <ZVKDevice/ExportInfo.h>
#include <ZVKDevice/ZVKDispatch.h>
#include <ZVKDevice/ZVKDispatchTesting.h>
#include <ZVKDevice/ZVKLog.h>
#include <ZVKDevice/ZVKSimulatedLoopDevice.h>
#include <ZVKDevice/ZVKSimulatedPlatform.h>
#include <ZVKDevice/ZVKUSBDevice.h>
#include <ZVKDevice/ZVKWave.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace {
using namespace std::chrono_literals;

constexpr int Cycles = 1000;
constexpr auto Patience = 60s; // for any one thing to happen

class StormDelegate final : public ZVKDeviceDelegate {
public:
    void deviceIsConnected(ZVKDevice &device) override
    {
        note('+');
        // As the librarian does: read the loop table on every connection.
        static_cast<ZVKUSBDevice &>(device).loops([this](std::optional<ZVKLoopTable>) { ++tableAnswers; });
    }
    void deviceHasBeenDisconnected(ZVKDevice &) override { note('-'); }
    void deviceInternalStateChanged(ZVKDevice &, const ZVKStatus &) override {}

    std::string changes() const
    {
        std::lock_guard guard(mutex_);
        return changes_;
    }
    size_t count(char change) const
    {
        std::lock_guard guard(mutex_);
        return static_cast<size_t>(std::count(changes_.begin(), changes_.end(), change));
    }

    std::atomic<int> tableAnswers = 0;

private:
    void note(char change)
    {
        std::lock_guard guard(mutex_);
        changes_ += change;
    }
    mutable std::mutex mutex_;
    std::string changes_;
};

// Waits on the calling thread, without the main loop, until the predicate holds. Its
// pause between looks is part of the storm: the storm thread unplugs the device one pause
// after the arrival has been heard, which keeps each connection long enough for the batch
// thread to get a batch in. A wait that woke on the arrival itself would unplug at once,
// and hardly a batch would start.
bool waitUntil(const std::function<bool()> &predicate)
{
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(100us);
    }
    return true;
}

// Starts batches one after another until told to stop, and keeps the books on them.
class BatchRunner {
public:
    BatchRunner(ZVKUSBDevice &device, std::filesystem::path source) : device_(device), source_(std::move(source)) {}

    void run(const std::atomic<bool> &stop)
    {
        for (unsigned round = 0; !stop; ++round) {
            if (!start(round % 3)) {
                // The device is away or busy on the other threads; the next attempt comes at
                // whatever point of a connection they have reached a moment later.
                std::this_thread::sleep_for(200us);
                continue;
            }
            ++started;
            if (!waitUntil([this] { return finished.load() == started.load(); })) {
                stuck = true;
                return;
            }
        }
    }

    std::atomic<int> started = 0;
    std::atomic<int> finished = 0;
    std::atomic<int> partials = 0;
    std::atomic<int> partialsExpected = 0;
    std::atomic<bool> stuck = false;

private:
    bool start(unsigned kind)
    {
        const auto completion = [this](uint8_t) { ++finished; };
        switch (kind) {
        case 0:
            return device_.importLoops(
                       {1, 2}, [](uint32_t, uint8_t) {},
                       [this](std::optional<std::vector<uint8_t>>, uint8_t) { ++partials; }, completion)
                   && (partialsExpected += 2, true);
        case 1: {
            std::map<uint8_t, ExportInfo> infos;
            infos.emplace(7, *ExportInfo::exportInfoForLoop(7, 0, source_, 1));
            return device_.exportLoops(
                       std::move(infos), [](uint32_t, uint8_t) {}, [this](uint32_t, uint8_t) { ++partials; },
                       completion)
                   && (partialsExpected += 1, true);
        }
        default:
            return device_.eraseLoops({9}, completion);
        }
    }

    ZVKUSBDevice &device_;
    std::filesystem::path source_;
};
} // namespace

TEST(HotPlugStorm, EveryChangeHeardInOrderWhileBatchesAndPollsRun)
{
    auto clock = std::make_shared<ZVKManualClock>();
    auto loop = std::make_shared<ZVKManualMainLoop>(clock);
    auto platform = std::make_shared<ZVKSimulatedPlatform>();
    auto simulated = std::make_shared<ZVKSimulatedLoopDevice>();
    auto delegate = std::make_shared<StormDelegate>();
    ZVKSetClock(clock);
    ZVKSetMainLoop(loop);
    ZVKSetPlatform(platform);
    for (const uint8_t slot : {1, 2, 9})
        simulated->setLoop(slot, ZVKSimulatedLoop::withAudio(ZVKSimulatedLoopDevice::generateAudio(2000, 0.0, slot)));
    const auto source = std::filesystem::temp_directory_path() / ("zvk-storm-" + std::to_string(::getpid()) + ".wav");
    {
        const auto wave = *ZVKWave::wave(ZVKSimulatedLoopDevice::generateAudio(2000, 440.0));
        std::ofstream(source, std::ios::binary)
            .write(reinterpret_cast<const char *>(wave.data()), static_cast<std::streamsize>(wave.size()));
    }

    // Every poll, whether it read the device or found it busy or gone, logs its time.
    std::atomic<int> polls = 0;
    ZVKSetLogSink([&polls](const std::string &line) {
        if (line.starts_with("ELAPSED = "))
            ++polls;
    });
    ZVKDevice::initialize({ZVKDevice::USBModel}, delegate);
    auto &device = static_cast<ZVKUSBDevice &>(*ZVKDevice::device(ZVKDevice::USBModel));

    std::atomic<bool> stormOver = false;
    std::atomic<bool> stormStuck = false;
    std::thread storm([&] {
        for (size_t cycle = 1; cycle <= Cycles && !stormStuck; ++cycle) {
            simulated->plugIn(platform);
            stormStuck = !waitUntil([&] { return delegate->count('+') == cycle; });
            simulated->unplug();
            stormStuck = stormStuck || !waitUntil([&] { return delegate->count('-') == cycle; });
        }
        stormOver = true;
    });
    BatchRunner batches(device, source);
    std::atomic<bool> batchesStop = false;
    std::thread batchThread([&] { batches.run(batchesStop); });

    // The main loop: notices and delegate calls, and a poll about every five virtual seconds.
    const auto deadline = std::chrono::steady_clock::now() + 10 * Patience;
    while (!stormOver && std::chrono::steady_clock::now() < deadline) {
        loop->advance(0.5);
        loop->runUntil([&] { return stormOver.load(); }, 0.001);
    }
    // Batches need no main loop to end, so the last one finishes on its own.
    batchesStop = true;
    storm.join();
    batchThread.join();
    ASSERT_TRUE(stormOver);
    EXPECT_FALSE(stormStuck);
    EXPECT_FALSE(batches.stuck);
    EXPECT_TRUE(ZVKWaitForWorkers(60.0));
    loop->runUntilIdle();

    // Every arrival and removal, alternating, starting with the first arrival.
    std::string expected;
    for (int cycle = 0; cycle < Cycles; ++cycle)
        expected += "+-";
    EXPECT_EQ(delegate->changes(), expected);
    EXPECT_EQ(batches.finished, batches.started);
    EXPECT_EQ(batches.partials, batches.partialsExpected);
    RecordProperty("batches", batches.started.load());
    RecordProperty("polls", polls.load());
    EXPECT_GT(batches.started, 0) << "no batch ran during the storm";
    // Most polls find a batch under way; the status reads that race the notices are the
    // loop-table reads of every connection.
    EXPECT_GT(polls, 0) << "no poll ran during the storm";
    EXPECT_EQ(delegate->tableAnswers, Cycles);
    EXPECT_TRUE(device.disconnected());
    EXPECT_EQ(device.operation(), ZVKUSBDevice::NoOperation);

    // Afterwards the device works as on the first day.
    simulated->plugIn(platform);
    loop->runUntilIdle();
    std::atomic<bool> done = false;
    std::vector<std::optional<std::vector<uint8_t>>> loops;
    ASSERT_TRUE(device.importLoops(
        {1, 2}, [](uint32_t, uint8_t) {},
        [&](std::optional<std::vector<uint8_t>> wave, uint8_t) { loops.push_back(std::move(wave)); },
        [&](uint8_t) { done = true; }));
    ASSERT_TRUE(loop->runUntil([&] { return done.load(); }));
    ASSERT_EQ(loops.size(), 2u);
    EXPECT_EQ(loops[0], ZVKWave::wave(simulated->loop(1)->audio));
    EXPECT_EQ(loops[1], ZVKWave::wave(simulated->loop(2)->audio));

    simulated->unplug();
    loop->runUntilIdle();
    EXPECT_TRUE(ZVKWaitForWorkers(60.0));
    std::filesystem::remove(source);
    ZVKSetLogSink(nullptr);
    ZVKSetPlatform(nullptr);
}
