/*
 * Writes files from a temporary folder to the simulated device and checks the commands, the bulk
 * transfers, the callbacks and what the device has stored. A test makes its sources with file() or
 * waveFile(), wraps them with info() into a map keyed by slot, and hands that to the device,
 * mostly through start() or run(). The callbacks fill an ExportRun while the test waits for done.
 * Tests that cancel or probe in mid-batch hold the worker inside a progress callback, so that the
 * state they act on is fixed. The expected transfer sizes depend on the bulk plan of the run.
 */
#include "USBTest.h"

#include <ZVKDevice/ExportInfo.h>
#include <ZVKDevice/ZVKWave.h>

#include <filesystem>
#include <fstream>
#include <utility>

using Kind = ZVKSimulatedTransfer::Kind;

namespace {
// The vectors have no lock: the callbacks fill them, and the tests look only after done has become
// true.
struct ExportRun {
    std::vector<std::pair<uint8_t, uint32_t>> partials; // slot, bytes written
    std::vector<std::pair<uint32_t, uint8_t>> progress; // total, address
    uint8_t exported = 0;
    std::atomic<bool> done = false;
};
} // namespace

class USBExportTest : public USBBulkPlanTest {
protected:
    void SetUp() override
    {
        USBBulkPlanTest::SetUp();
        // The process id and the test name keep runs at the same time out of each other's files.
        folder = std::filesystem::temp_directory_path()
                 / ("zvk-usb-export-" + std::to_string(::getpid()) + "-"
                    + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // For a parameterised test name() holds a slash before the parameter, so the path has one
        // more level and needs create_directories.
        std::filesystem::create_directories(folder);
    }
    void TearDown() override
    {
        USBBulkPlanTest::TearDown();
        std::filesystem::remove_all(folder);
    }

    std::filesystem::path file(const std::string &name, std::span<const uint8_t> bytes)
    {
        const auto path = folder / name;
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // the path is handed out.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    std::filesystem::path waveFile(const std::string &name, std::span<const uint8_t> audio)
    {
        return file(name, *ZVKWave::wave(audio));
    }

    static ExportInfo info(uint8_t slot, const std::filesystem::path &source, int8_t occupied = 0)
    {
        // occupied ends up as the index of the OpenSlot request; the first test passes 1 and finds
        // it there.
        return *ExportInfo::exportInfoForLoop(slot, occupied, source, 1);
    }

    bool start(ExportRun &run, std::map<uint8_t, ExportInfo> infos,
               std::function<void(uint32_t, uint8_t)> onProgress = nullptr)
    {
        // The callbacks keep a reference to run, so it must outlive the batch.
        return device->exportLoops(
            std::move(infos),
            [&run, onProgress](uint32_t total, uint8_t address) {
                run.progress.emplace_back(total, address);
                if (onProgress)
                    onProgress(total, address);
            },
            [&run](uint32_t written, uint8_t slot) { run.partials.emplace_back(slot, written); },
            [&run](uint8_t exported) {
                run.exported = exported;
                // Set last, so that whoever sees done also sees the count and the lists.
                run.done = true;
            });
    }

    void run(ExportRun &run, std::map<uint8_t, ExportInfo> infos)
    {
        // The ASSERT macros need a function that returns void, and a failed one leaves only this
        // helper, not the test that called it.
        ASSERT_TRUE(start(run, std::move(infos)));
        ASSERT_TRUE(waitFor(run.done));
    }

    std::filesystem::path folder;
};

TEST_P(USBExportTest, WaveSamplesAreWrittenInChunksIntoTheSlot)
{
    const auto audio = ZVKSimulatedLoopDevice::generateAudio(44100, 440.0);
    simulated->setLoop(5, ZVKSimulatedLoop::withAudio(std::vector<uint8_t>(600)));
    connect();
    simulated->clearTransfers();

    ExportRun result;
    run(result, {{5, info(5, waveFile("tone.wav", audio), 1)}});
    // 44100 frames of 6 bytes are 264600 bytes; the wave header is not counted.
    EXPECT_EQ(result.partials, (std::vector<std::pair<uint8_t, uint32_t>>{{5, 264600}}));
    EXPECT_EQ(result.exported, 1);
    // Progress names the slot from zero, so slot 5 is 4 here, while the partial callback gives 5.
    EXPECT_EQ(result.progress.back(), (std::pair<uint32_t, uint8_t>{264600, 4}));
    EXPECT_EQ(device->operation(), ZVKUSBDevice::NoOperation);

    const auto open = requests(ZVKUSBCommand::OpenSlot);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].value, 4);
    EXPECT_EQ(open[0].index, 1);
    const auto length = requests(ZVKUSBCommand::AnnounceLength);
    ASSERT_EQ(length.size(), 1u);
    // 264600 is 0x40998: the low 16 bits travel in value, the high ones in index.
    EXPECT_EQ(length[0].value, 0x0998);
    EXPECT_EQ(length[0].index, 0x0004);
    // 4 x 65536 + 2456 and 258 x 1024 + 408 both make 264600.
    EXPECT_EQ(bulk(Kind::Write), pipelined() ? (std::vector<std::pair<size_t, size_t>>{{65536, 4}, {2456, 1}})
                                             : (std::vector<std::pair<size_t, size_t>>{{1024, 258}, {408, 1}}));
    // Progress comes for each 1024 bytes on either plan: 258 full pieces and one of 408.
    EXPECT_EQ(result.progress.size(), 259u);

    const auto stored = simulated->loop(5);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->audio, audio);
    // The 100 frames of the loop that was in the slot are free again, so only the new 44100 are
    // missing.
    EXPECT_EQ(simulated->remaining(), ZVKLoopFormat::CapacityFrames - 44100);
}

TEST_P(USBExportTest, SlotsAreWrittenInAscendingOrderAndRawBytesPassUnchanged)
{
    connect();
    simulated->clearTransfers();
    const std::vector<uint8_t> oneByte{0x5A};
    ExportRun result;
    // The map sorts by slot, so 3 goes out before 7 although 7 is listed first. The file without a
    // wave header is sent as it is, one byte long.
    run(result, {{7, info(7, waveFile("a.wav", std::vector<uint8_t>(120, 1)))}, {3, info(3, file("raw", oneByte))}});
    EXPECT_EQ(result.partials, (std::vector<std::pair<uint8_t, uint32_t>>{{3, 1}, {7, 120}}));

    const auto open = requests(ZVKUSBCommand::OpenSlot);
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[0].value, 2);
    EXPECT_EQ(open[1].value, 6);
    const auto length = requests(ZVKUSBCommand::AnnounceLength);
    EXPECT_EQ(length[0].value, 1);
    EXPECT_EQ(length[0].index, 0);
    EXPECT_EQ(bulk(Kind::Write), (std::vector<std::pair<size_t, size_t>>{{1, 1}, {120, 1}}));
}

TEST_P(USBExportTest, RecordsThatCannotBeWrittenCountZeroAndTheBatchGoesOn)
{
    connect();
    const auto good = waveFile("good.wav", std::vector<uint8_t>(3000, 2));
    std::map<uint8_t, ExportInfo> infos{
        {1, info(1, folder / "missing.wav")},
        {2, info(2, file("empty", {}))},
        {3, info(3, good)}, // 226 refused
        {4, info(4, good)}, // 227 unanswered
        {5, info(5, good)}, // bulk write fails at chunk 1
        {6, info(6, good)},
    };
    // Each command fault fires once and falls on the first record that gets that far. Slots 1 and
    // 2 fail before OpenSlot, so slot 3 takes the refusal; it never announces a length, which
    // leaves the second fault to slot 4.
    simulated->setCommandFault(ZVKUSBCommand::OpenSlot, ZVKSimulatedFault::Refuse, 1);
    simulated->setCommandFault(ZVKUSBCommand::AnnounceLength, ZVKSimulatedFault::NoAnswer, 1);
    simulated->setBulkFault(ZVKUSBWritePipe, 1, ZVKSimulatedFault::NoAnswer);

    ExportRun result;
    run(result, infos);
    EXPECT_EQ(result.partials,
              (std::vector<std::pair<uint8_t, uint32_t>>{{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 3000}}));
    EXPECT_EQ(result.exported, 1);
    EXPECT_FALSE(simulated->loop(3));
    EXPECT_TRUE(simulated->loop(6));
}

TEST_P(USBExportTest, UnpluggingMidWriteCountsNothingAndTheRemovalComesAfter)
{
    connect();
    delegate->clear();
    const auto source = waveFile("loop.wav", std::vector<uint8_t>(6000, 3));
    simulated->setBulkFault(ZVKUSBWritePipe, 3, ZVKSimulatedFault::Unplug);

    ExportRun result;
    std::vector<std::string> heardAtCompletion;
    // Called without start(), because the completion has to note which events the delegate has
    // heard at that very moment.
    ASSERT_TRUE(device->exportLoops(
        {{1, info(1, source)}, {2, info(2, source)}}, [](uint32_t, uint8_t) {},
        [&](uint32_t written, uint8_t slot) { result.partials.emplace_back(slot, written); },
        [&](uint8_t exported) {
            result.exported = exported;
            heardAtCompletion = delegate->events();
            result.done = true;
        }));
    ASSERT_TRUE(waitFor(result.done));
    ASSERT_TRUE(ZVKWaitForWorkers());
    settle();

    // Slot 2 is still reported, with 0 bytes, though the device is gone by then.
    EXPECT_EQ(result.partials, (std::vector<std::pair<uint8_t, uint32_t>>{{1, 0}, {2, 0}}));
    EXPECT_EQ(result.exported, 0);
    EXPECT_TRUE(heardAtCompletion.empty());
    EXPECT_EQ(delegate->events(), (std::vector<std::string>{"disconnected"}));
    EXPECT_FALSE(simulated->loop(1));
}

TEST_P(USBExportTest, CancelStopsTheWriteUnderWay)
{
    // More transfers a loop than the pipelined plan keeps in flight.
    constexpr uint32_t LoopBytes = 600'000;
    connect();
    simulated->clearTransfers();
    const auto source = waveFile("loop.wav", std::vector<uint8_t>(LoopBytes, 4));
    Rendezvous secondLoop;
    bool held = false;
    ExportRun result;
    ASSERT_TRUE(start(result, {{1, info(1, source)}, {2, info(2, source)}, {3, info(3, source)}},
                      [&](uint32_t, uint8_t address) {
                          // Address 1 is slot 2, counted from zero. held lets only the first
                          // report of that loop block, so the worker runs on freely once released.
                          if (address == 1 && !std::exchange(held, true))
                              secondLoop.arrive();
                      }));
    ASSERT_TRUE(secondLoop.waitForArrival());
    device->cancelTransfer();
    secondLoop.release();
    ASSERT_TRUE(waitFor(result.done));

    // Slot 3 has no entry: a cancel ends the batch at once, whereas after an unplugging the
    // remaining slots are still reported with 0.
    EXPECT_EQ(result.partials, (std::vector<std::pair<uint8_t, uint32_t>>{{1, LoopBytes}, {2, 0}}));
    EXPECT_EQ(result.exported, 1);
    // The total runs on over the whole batch, so the first piece of the second loop gives 601024.
    EXPECT_EQ(result.progress.back(), (std::pair<uint32_t, uint8_t>{LoopBytes + 1024, 1}));
    EXPECT_EQ(requests(ZVKUSBCommand::OpenSlot).size(), 2u);
    // Transfers already in flight when the worker was held are still written; none is added after
    // the cancel.
    EXPECT_EQ(bulkBytes(Kind::Write) - LoopBytes, size_t{plan().inFlight} * plan().transferBytes);
    const auto transfers = simulated->transfers();
    EXPECT_EQ(transfers.back().setup.requestType, ZVKUSBCommand::Stop);
    // The pipe is aborted before the stop; on Linux, with no transfer under way to cancel,
    // the abort stays in the host and the stop follows the last chunk.
    const ZVKSimulatedTransfer &beforeStop = transfers[transfers.size() - 2];
    EXPECT_EQ(beforeStop.kind, deviceSeesHostSidePipeCalls() ? Kind::Abort : Kind::Write);
    EXPECT_EQ(beforeStop.pipe, ZVKUSBWritePipe);
    // The device drops the half-written loop.
    EXPECT_FALSE(simulated->loop(2));
}

TEST_P(USBExportTest, NoBatchStartsWhileOneRuns)
{
    connect();
    const auto source = waveFile("loop.wav", std::vector<uint8_t>(3000, 5));
    Rendezvous firstChunk;
    bool held = false;
    ExportRun result;
    std::atomic<int> callbacks = 0;
    // Takes any number and type of arguments, so one counter fits every callback signature below.
    const auto count = [&](auto...) { ++callbacks; };
    const auto everyBatchRefused = [&] {
        EXPECT_TRUE(device->busy());
        EXPECT_FALSE(device->importLoops({1}, count, count, count));
        EXPECT_FALSE(device->exportLoops({{2, info(2, source)}}, count, count, count));
        EXPECT_FALSE(device->eraseLoops({1}, count));
        EXPECT_FALSE(device->flashFirmware({1, 2, 3}, count));
    };
    // Holding the first progress report keeps the batch running for as long as the second round of
    // checks needs.
    ASSERT_TRUE(start(result, {{1, info(1, source)}}, [&](uint32_t, uint8_t) {
        if (!std::exchange(held, true))
            firstChunk.arrive();
    }));
    {
        SCOPED_TRACE("from the call on, while the batch may still wait for its worker");
        everyBatchRefused();
    }
    ASSERT_TRUE(firstChunk.waitForArrival());
    {
        SCOPED_TRACE("while the batch runs");
        everyBatchRefused();
    }
    firstChunk.release();
    ASSERT_TRUE(waitFor(result.done));
    EXPECT_EQ(callbacks, 0);

    // Nor without every callback or with nothing to do.
    EXPECT_FALSE(device->importLoops({}, count, count, count));
    EXPECT_FALSE(device->importLoops({1}, count, nullptr, count));
    EXPECT_FALSE(device->exportLoops({}, count, count, count));
    EXPECT_FALSE(device->exportLoops({{2, info(2, source)}}, count, count, nullptr));
    EXPECT_FALSE(device->eraseLoops({}, count));
    EXPECT_FALSE(device->flashFirmware({}, count));
    EXPECT_FALSE(device->flashFirmware({1}, nullptr));
    // Lets the workers finish before the count is read again, so that a callback from a wrongly
    // started batch would show.
    ASSERT_TRUE(ZVKWaitForWorkers());
    EXPECT_EQ(callbacks, 0);
    EXPECT_FALSE(device->busy()) << "a call refused for what it was given claims nothing";
}

ZVK_INSTANTIATE_FOR_BULK_PLANS(USBExportTest);
