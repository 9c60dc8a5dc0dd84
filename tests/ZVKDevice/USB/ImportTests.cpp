/*
 * Reads loops from the simulated device and checks the requests, the size of each bulk read, the
 * progress and the wave data handed over for each slot. preload() fills slots, start() begins a
 * batch whose callbacks write into an ImportRun, and run() also waits until it is done. The
 * callbacks come on a worker thread, so the results are read after done is set. Faults, an
 * unplugging and a cancel are put into the middle of a loop to show that a loop read in part is
 * delivered as nothing.
 */
#include "USBTest.h"

#include <ZVKDevice/ZVKWave.h>

#include <thread>
#include <utility>

using Kind = ZVKSimulatedTransfer::Kind;

namespace {
struct ImportRun {
    std::mutex mutex;
    std::vector<std::pair<uint8_t, std::optional<std::vector<uint8_t>>>> partials;
    std::vector<std::pair<uint32_t, uint8_t>> progress;
    std::vector<std::thread::id> threads;
    // Stays -1 if no progress was reported; otherwise it holds what the device said during the
    // latest report.
    int32_t operationInProgress = -1;
    uint8_t imported = 0;
    std::atomic<bool> done = false;

    // Gives nothing both for a slot that was never reported and for one delivered without data, so
    // a test that must tell them apart looks at partials.
    std::optional<std::vector<uint8_t>> wave(uint8_t slot)
    {
        for (auto &[partialSlot, data] : partials)
            if (partialSlot == slot)
                return data;
        return std::nullopt;
    }
};
} // namespace

class USBImportTest : public USBBulkPlanTest {
protected:
    // Starts an import batch; onProgress runs on the worker after each progress report.
    bool start(ImportRun &run, std::vector<uint8_t> slots, std::function<void(uint32_t, uint8_t)> onProgress = nullptr)
    {
        return device->importLoops(
            std::move(slots),
            [this, &run, onProgress](uint32_t total, uint8_t slot) {
                {
                    std::lock_guard guard(run.mutex);
                    run.progress.emplace_back(total, slot);
                    run.operationInProgress = device->operation();
                }
                // Called after the lock is released, because a test may block the worker in here
                // for as long as it likes.
                if (onProgress)
                    onProgress(total, slot);
            },
            [&run](std::optional<std::vector<uint8_t>> wave, uint8_t slot) {
                std::lock_guard guard(run.mutex);
                run.partials.emplace_back(slot, std::move(wave));
                run.threads.push_back(std::this_thread::get_id());
            },
            [&run](uint8_t imported) {
                run.imported = imported;
                run.threads.push_back(std::this_thread::get_id());
                // Set after the other fields, since the tests read them without the lock once done
                // is true.
                run.done = true;
            });
    }

    void run(ImportRun &run, std::vector<uint8_t> slots)
    {
        ASSERT_TRUE(start(run, std::move(slots)));
        ASSERT_TRUE(waitFor(run.done));
    }

    void preload(std::initializer_list<uint8_t> slots, uint32_t frames = 3000)
    {
        for (const uint8_t slot : slots)
            simulated->setLoop(
                slot, ZVKSimulatedLoop::withAudio(ZVKSimulatedLoopDevice::generateAudio(frames, 0.0, slot), 120, 1));
    }
};

TEST_P(USBImportTest, LoopIsReadInAlignedChunksAndWrappedAsWave)
{
    auto audio = ZVKSimulatedLoopDevice::generateAudio(44100, 440.0);
    simulated->setLoop(4, ZVKSimulatedLoop::withAudio(audio, 120, 1));
    connect();
    simulated->clearTransfers();

    ImportRun result;
    run(result, {4});
    EXPECT_EQ(result.imported, 1);
    EXPECT_EQ(device->operation(), ZVKUSBDevice::NoOperation);
    EXPECT_EQ(result.operationInProgress, ZVKUSBDevice::ImportOperation);

    const auto imports = requests(ZVKUSBCommand::ImportLoop);
    ASSERT_EQ(imports.size(), 1u);
    // Slots go out counted from zero, so slot 4 is asked for as 3.
    EXPECT_EQ(imports[0].value, 3);
    EXPECT_EQ(imports[0].index, 1);
    // The last read asks for exactly what is left; progress comes in 1024-byte pieces either way.
    EXPECT_EQ(bulk(Kind::Read), pipelined() ? (std::vector<std::pair<size_t, size_t>>{{65536, 4}, {2496, 1}})
                                            : (std::vector<std::pair<size_t, size_t>>{{1024, 258}, {448, 1}}));
    ASSERT_EQ(result.progress.size(), 259u);
    // The log tells how fast the audio came (the test's clock stands still).
    EXPECT_EQ(logCount("IMPORT :: 264640 bytes in 0.000 s, transfers of " + std::to_string(plan().transferBytes)
                       + " bytes, " + std::to_string(plan().inFlight) + " in flight"),
              1u);
    EXPECT_EQ(result.progress.front(), (std::pair<uint32_t, uint8_t>{1024, 4}));
    // Progress counts the 40 bytes of padding too, and unlike an export it names the slot from
    // one.
    EXPECT_EQ(result.progress.back(), (std::pair<uint32_t, uint8_t>{264640, 4}));

    const auto wave = result.wave(4);
    ASSERT_TRUE(wave);
    // The 44 bytes of the wave header and the audio without its padding.
    EXPECT_EQ(wave->size(), 44u + 264600u);
    EXPECT_TRUE(ZVKWave::isPerfectWave(*wave, 2));
    const auto samples = ZVKWave::lpcm(*wave);
    ASSERT_TRUE(samples);
    EXPECT_TRUE(std::equal(samples->begin(), samples->end(), audio.begin(), audio.end()));
    // Both the partial callbacks and the completion noted their thread; none may be the test's
    // own.
    for (const auto &thread : result.threads)
        EXPECT_NE(thread, std::this_thread::get_id());
}

TEST_P(USBImportTest, UnreadableSlotsGiveNothingAndTheBatchGoesOn)
{
    preload({4, 5});
    simulated->setCommandFault(ZVKUSBCommand::ImportLoop, ZVKSimulatedFault::Refuse, 1);
    connect();
    simulated->clearTransfers();

    ImportRun result;
    run(result, {5, 4, 9, 0, 21});
    std::vector<std::pair<uint8_t, bool>> delivered;
    for (const auto &[slot, wave] : result.partials)
        delivered.emplace_back(slot, wave.has_value());
    // Slots are handled in the order given. Slot 5 meets the single refusal, 9 is empty, and 0 and
    // 21 are out of range.
    EXPECT_EQ(delivered,
              (std::vector<std::pair<uint8_t, bool>>{{5, false}, {4, true}, {9, false}, {0, false}, {21, false}}));
    EXPECT_EQ(result.imported, 1);
    // Only slots 5 and 4 were asked for; the other three are turned down without an ImportLoop
    // request.
    EXPECT_EQ(requests(ZVKUSBCommand::ImportLoop).size(), 2u);
    // 3000 frames are 18000 bytes, rounded up to 18048: 17 x 1024 + 640 on the plain plan.
    EXPECT_EQ(bulk(Kind::Read), pipelined() ? (std::vector<std::pair<size_t, size_t>>{{18048, 1}})
                                            : (std::vector<std::pair<size_t, size_t>>{{1024, 17}, {640, 1}}));
}

TEST_P(USBImportTest, LoopWhoseTransferBreaksOffIsDeliveredAsNothing)
{
    preload({1, 2});
    giveUpOnSilenceQuickly();
    connect();
    for (const auto fault : {ZVKSimulatedFault::ShortAnswer, ZVKSimulatedFault::NoAnswer, ZVKSimulatedFault::Timeout}) {
        SCOPED_TRACE(static_cast<int>(fault));
        simulated->setBulkFault(ZVKUSBReadPipe, 5, fault);
        ImportRun result;
        run(result, {1, 2});
        ASSERT_EQ(result.partials.size(), 2u);
        // What had arrived before the fault is dropped, and the second loop of the same batch
        // still comes through whole.
        EXPECT_FALSE(result.partials[0].second);
        EXPECT_TRUE(result.partials[1].second);
        EXPECT_EQ(result.imported, 1);
    }
}

TEST_P(USBImportTest, UnpluggingMidLoopEndsTheBatchBeforeTheRemovalIsHeard)
{
    preload({1, 2, 3});
    simulated->setBulkFault(ZVKUSBReadPipe, 10, ZVKSimulatedFault::Unplug);
    connect();
    delegate->clear();

    ImportRun result;
    std::vector<std::string> heardAtCompletion;
    // Called without start(), so that the completion can note what the delegate has heard by then.
    ASSERT_TRUE(device->importLoops(
        {1, 2, 3}, [](uint32_t, uint8_t) {},
        [&](std::optional<std::vector<uint8_t>> wave, uint8_t slot) { result.partials.emplace_back(slot, wave); },
        [&](uint8_t imported) {
            result.imported = imported;
            heardAtCompletion = delegate->events();
            result.done = true;
        }));
    ASSERT_TRUE(waitFor(result.done));
    ASSERT_TRUE(ZVKWaitForWorkers());
    settle();

    // The slots after the lost one are reported as well, each with nothing.
    ASSERT_EQ(result.partials.size(), 3u);
    for (const auto &[slot, wave] : result.partials)
        EXPECT_FALSE(wave) << int(slot);
    EXPECT_EQ(result.imported, 0);
    EXPECT_TRUE(heardAtCompletion.empty());
    EXPECT_EQ(delegate->events(), (std::vector<std::string>{"disconnected"}));
}

TEST_P(USBImportTest, CancelFromAnotherThreadStopsBeforeTheNextSubmission)
{
    // 600 000 bytes a loop: more transfers than the pipelined plan keeps in flight.
    constexpr uint32_t Frames = 100'000;
    // 600 000 is a multiple of 64, so no padding is added and the byte counts below come out
    // exact.
    constexpr uint32_t LoopBytes = Frames * 6;
    preload({1, 2, 3}, Frames);
    connect();
    simulated->clearTransfers();

    Rendezvous secondLoop;
    bool held = false;
    ImportRun result;
    ASSERT_TRUE(start(result, {1, 2, 3}, [&](uint32_t, uint8_t slot) {
        // The slot counts from one here, while the progress of an export counts from zero. held
        // makes only the first report of the second loop block.
        if (slot == 2 && !std::exchange(held, true))
            secondLoop.arrive();
    }));
    ASSERT_TRUE(secondLoop.waitForArrival());
    device->cancelTransfer();
    secondLoop.release();
    ASSERT_TRUE(waitFor(result.done));

    // Slot 2 is delivered as nothing and slot 3 is not reported at all, because the cancel ends
    // the batch.
    ASSERT_EQ(result.partials.size(), 2u);
    EXPECT_TRUE(result.partials[0].second);
    EXPECT_FALSE(result.partials[1].second);
    EXPECT_EQ(result.imported, 1);
    // The total carries on from the first loop: 600 000 + 1024.
    EXPECT_EQ(result.progress.back(), (std::pair<uint32_t, uint8_t>{LoopBytes + 1024, 2}));
    EXPECT_EQ(requests(ZVKUSBCommand::ImportLoop).size(), 2u);
    // The second loop got what was in flight when its first transfer completed, no more.
    EXPECT_EQ(bulkBytes(Kind::Read) - LoopBytes, size_t{plan().inFlight} * plan().transferBytes);
    const auto transfers = simulated->transfers();
    ASSERT_GE(transfers.size(), 2u);
    EXPECT_EQ(transfers.back().setup.requestType, ZVKUSBCommand::Stop);
    // The pipe is aborted before the stop; on Linux, with no transfer under way to cancel,
    // the abort stays in the host and the stop follows the last chunk.
    const ZVKSimulatedTransfer &beforeStop = transfers[transfers.size() - 2];
    EXPECT_EQ(beforeStop.kind, deviceSeesHostSidePipeCalls() ? Kind::Abort : Kind::Read);
    EXPECT_EQ(beforeStop.pipe, ZVKUSBReadPipe);
    EXPECT_TRUE(device->cancel());
    EXPECT_EQ(device->operation(), ZVKUSBDevice::NoOperation);
}

ZVK_INSTANTIATE_FOR_BULK_PLANS(USBImportTest);
