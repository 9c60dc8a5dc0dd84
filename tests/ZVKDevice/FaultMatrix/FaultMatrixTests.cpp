// Every kind of device fault at every step of every batch and of the status poll.
//
// Each cell injects one fault into one transfer of a two-item batch (or of one poll, or
// one firmware update) against the simulated ZVK7210 and then checks what a user relies
// on: every callback comes exactly once, what is reported as done is what the device
// holds, the driver is idle again, and a clean run of the same batch afterwards gets
// everything right. Every wait is bounded, so a deadlock fails its cell instead of
// hanging the suite. The whole matrix runs with the driver's pipelined bulk transfers,
// where a later chunk's fault meets transfers queued behind it; the loop transfers run
// once more one 1024-byte transfer at a time.

#include "../USB/USBTest.h"
#include "SimulatedFaultName.h"

#include <ZVKDevice/ExportInfo.h>
#include <ZVKDevice/ZVKWave.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>

namespace {
using Fault = ZVKSimulatedFault;

enum class Batch { Import, Export, Erase, Poll, Firmware };

struct Step {
    const char *name;
    Batch batch;
    uint8_t command = 0; // the faulted control request, or 0 for a bulk transfer
    uint64_t chunk = 0;  // the faulted 1024 bytes of its bulk phase
    bool checkRecord = false;
    bool blankDevice = false; // firmware: the device starts in update mode
};

// In the second of a loop's three pipelined transfers, with the third in flight.
constexpr uint64_t LaterChunk = 70;

const Step LoopTransferSteps[] = {
    {"ImportFirstChunk", Batch::Import, 0, 0},
    {"ImportLaterChunk", Batch::Import, 0, LaterChunk},
    {"ExportFirstChunk", Batch::Export, 0, 0},
    {"ExportLaterChunk", Batch::Export, 0, LaterChunk},
};

const Step Steps[] = {
    {"ImportStage", Batch::Import, ZVKUSBCommand::Stage},
    {"ImportRemaining", Batch::Import, ZVKUSBCommand::Remaining},
    {"ImportLoopsLow", Batch::Import, ZVKUSBCommand::LoopsLow},
    {"ImportLoopsHigh", Batch::Import, ZVKUSBCommand::LoopsHigh},
    {"ImportStart", Batch::Import, ZVKUSBCommand::ImportLoop},
    LoopTransferSteps[0],
    LoopTransferSteps[1],
    {"ExportOpen", Batch::Export, ZVKUSBCommand::OpenSlot},
    {"ExportLength", Batch::Export, ZVKUSBCommand::AnnounceLength},
    LoopTransferSteps[2],
    LoopTransferSteps[3],
    {"Erase", Batch::Erase, ZVKUSBCommand::Erase},
    {"PollBusy", Batch::Poll, ZVKUSBCommand::Busy},
    {"PollStage", Batch::Poll, ZVKUSBCommand::Stage},
    {"PollRemaining", Batch::Poll, ZVKUSBCommand::Remaining},
    {"PollLoopsLow", Batch::Poll, ZVKUSBCommand::LoopsLow},
    {"PollLoopsHigh", Batch::Poll, ZVKUSBCommand::LoopsHigh},
    {"FlashEnterUpdate", Batch::Firmware, ZVKUSBCommand::EnterUpdate},
    {"FlashBlankStart", Batch::Firmware, ZVKUSBCommand::BlankUpdate, 0, false, true},
    {"FlashOpen", Batch::Firmware, ZVKUSBCommand::EnterUpdate, 0, false, true},
    {"FlashImage", Batch::Firmware, 0, 0, false, true},
    {"FlashImageSent", Batch::Firmware, ZVKUSBCommand::ImageSent, 0, false, true},
    {"FlashCheckRecord", Batch::Firmware, 0, 0, true, true},
};

const Fault Faults[] = {Fault::Refuse,      Fault::NoAnswer, Fault::Timeout,
                        Fault::ShortAnswer, Fault::Unplug,   Fault::CorruptBytes};

// The slots of the two-item batches: one in each half of the loop table, so a fault in
// either loop-table query meets the first item.
constexpr uint8_t FirstSlot = 3;
constexpr uint8_t SecondSlot = 12;
constexpr uint32_t LoopFrames = 30'000; // 180 000 bytes: 176 chunks, three pipelined transfers

// A clock whose pauses can run a hook: the firmware update's pause after the image is the
// moment to arm a fault for the check record, which travels in a bulk phase of its own.
class HookedClock final : public ZVKClock {
public:
    explicit HookedClock(std::shared_ptr<ZVKManualClock> clock) : clock_(std::move(clock)) {}
    double now() const override { return clock_->now(); }
    void sleep(double seconds) override
    {
        clock_->sleep(seconds);
        std::function<void(double)> hook;
        {
            std::lock_guard guard(mutex_);
            hook = hook_;
        }
        if (hook)
            hook(seconds);
    }
    void setHook(std::function<void(double)> hook)
    {
        std::lock_guard guard(mutex_);
        hook_ = std::move(hook);
    }

private:
    std::shared_ptr<ZVKManualClock> clock_;
    std::mutex mutex_;
    std::function<void(double)> hook_;
};

// What the callbacks of one batch heard, with the thread-safety the worker needs.
struct Heard {
    std::mutex mutex;
    std::vector<std::pair<uint8_t, std::optional<std::vector<uint8_t>>>> imported;
    std::vector<std::pair<uint8_t, uint32_t>> exported;
    std::vector<uint32_t> progress;
    std::vector<uint8_t> completions;
    std::vector<bool> flashes;
    std::atomic<bool> done = false;

    // The progress and completion callbacks of a batch, noting what they hear.
    std::function<void(uint32_t, uint8_t)> progressNote()
    {
        return [this](uint32_t total, uint8_t) {
            std::lock_guard guard(mutex);
            progress.push_back(total);
        };
    }
    std::function<void(uint8_t)> completionNote()
    {
        return [this](uint8_t count) {
            {
                std::lock_guard guard(mutex);
                completions.push_back(count);
            }
            done = true;
        };
    }
};
} // namespace

using Cell = std::tuple<Step, Fault, ZVKUSBBulkPlan, Backend>;

class FaultMatrixTest : public USBTest, public ::testing::WithParamInterface<Cell> {
protected:
    void SetUp() override
    {
        if (fault() == Fault::Timeout)
            linuxTimeouts = QuickTimeouts;
        USBTest::SetUp();
        ASSERT_TRUE(device->setBulkPlan(std::get<2>(GetParam())));
        ZVKSetClock(hookedClock);
        folder = std::filesystem::temp_directory_path()
                 / ("zvk-fault-matrix-" + std::to_string(::getpid()) + "-"
                    + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
        std::filesystem::create_directories(folder);
        for (const uint8_t slot : {FirstSlot, SecondSlot, uint8_t{5}, uint8_t{6}})
            simulated->setLoop(slot, ZVKSimulatedLoop::withAudio(
                                         ZVKSimulatedLoopDevice::generateAudio(LoopFrames, 0.0, slot), 100, 1));
    }

    void TearDown() override
    {
        hookedClock->setHook(nullptr);
        USBTest::TearDown();
        std::filesystem::remove_all(folder);
    }

    const Step &step() const { return std::get<0>(GetParam()); }
    Fault fault() const { return std::get<1>(GetParam()); }
    Backend backendUnderTest() const override { return std::get<3>(GetParam()); }

    // Loop audio and control answers carry no checksum: bytes inverted on the way are
    // taken for what they say. (A firmware image does carry one, in its check record.)
    bool bytesUnverifiable() const { return fault() == Fault::CorruptBytes; }

    void inject()
    {
        if (step().checkRecord) {
            hookedClock->setHook([this](double seconds) {
                if (seconds == ZVKUSBDevice::FirmwareImagePause)
                    simulated->setBulkFault(ZVKUSBWritePipe, 0, fault());
            });
        } else if (step().command) {
            simulated->setCommandFault(step().command, fault(), 1);
        } else {
            const uint8_t pipe = step().batch == Batch::Import ? ZVKUSBReadPipe : ZVKUSBWritePipe;
            simulated->setBulkFault(pipe, step().chunk, fault());
        }
    }

    // Waits for the batch's completion; an update left waiting for the device's return is
    // given the re-entry time-out. False when nothing came within the bounds.
    bool waitForCompletion(Heard &heard)
    {
        if (waitFor(heard.done))
            return true;
        loop->advance(ZVKUSBDevice::FirmwareReentryTimeout + 1.0);
        return waitFor(heard.done);
    }

    // After the fault: it met its transfer, the removal reaches the delegate, the device
    // comes back, and the driver is idle.
    void recover()
    {
        EXPECT_FALSE(simulated->faultsPending()) << "the fault never met its transfer";
        EXPECT_TRUE(ZVKWaitForWorkers(10.0));
        settle();
        if (!simulated->isPluggedIn()) {
            const auto events = delegate->events();
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(events.back(), "disconnected");
            simulated->plugIn(platform);
            settle();
        }
        EXPECT_FALSE(device->disconnected());
        EXPECT_EQ(device->operation(), ZVKUSBDevice::NoOperation);
        EXPECT_FALSE(device->flash());
        EXPECT_FALSE(device->busy());
    }

    bool startImport(Heard &heard)
    {
        return device->importLoops(
            {FirstSlot, SecondSlot}, heard.progressNote(),
            [&heard](std::optional<std::vector<uint8_t>> wave, uint8_t slot) {
                std::lock_guard guard(heard.mutex);
                heard.imported.emplace_back(slot, std::move(wave));
            },
            heard.completionNote());
    }

    // The callbacks of an import: one report per slot in list order, one completion that
    // counts the loops delivered, and every delivered loop exactly as the device holds it.
    void checkImport(Heard &heard, bool verifyBytes)
    {
        std::lock_guard guard(heard.mutex);
        ASSERT_EQ(heard.imported.size(), 2u);
        ASSERT_EQ(heard.completions.size(), 1u);
        EXPECT_TRUE(std::is_sorted(heard.progress.begin(), heard.progress.end()));
        uint8_t delivered = 0;
        for (size_t i = 0; i < heard.imported.size(); ++i) {
            const auto &[slot, wave] = heard.imported[i];
            EXPECT_EQ(slot, i == 0 ? FirstSlot : SecondSlot);
            if (!wave)
                continue;
            ++delivered;
            if (verifyBytes) {
                EXPECT_EQ(*wave, *ZVKWave::wave(simulated->loop(slot)->audio)) << "slot " << int(slot);
            }
        }
        EXPECT_EQ(heard.completions.front(), delivered);
    }

    std::filesystem::path exportFile(uint8_t slot)
    {
        const auto path = folder / ("slot-" + std::to_string(slot) + ".wav");
        const auto wave = *ZVKWave::wave(ZVKSimulatedLoopDevice::generateAudio(LoopFrames, 330.0 + slot, slot));
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(wave.data()), static_cast<std::streamsize>(wave.size()));
        return path;
    }

    bool startExport(Heard &heard)
    {
        std::map<uint8_t, ExportInfo> infos;
        infos.emplace(FirstSlot, *ExportInfo::exportInfoForLoop(FirstSlot, 1, exportFile(FirstSlot), 1));
        infos.emplace(SecondSlot, *ExportInfo::exportInfoForLoop(SecondSlot, 1, exportFile(SecondSlot), 1));
        return device->exportLoops(
            std::move(infos), heard.progressNote(),
            [&heard](uint32_t written, uint8_t slot) {
                std::lock_guard guard(heard.mutex);
                heard.exported.emplace_back(slot, written);
            },
            heard.completionNote());
    }

    // A write reported as done left the whole new loop in its slot; a write reported as
    // failed left the old loop there or nothing, never a part of the new one.
    void checkExport(Heard &heard, const std::map<uint8_t, ZVKSimulatedLoop> &before, bool verifyBytes)
    {
        std::lock_guard guard(heard.mutex);
        ASSERT_EQ(heard.exported.size(), 2u);
        ASSERT_EQ(heard.completions.size(), 1u);
        EXPECT_TRUE(std::is_sorted(heard.progress.begin(), heard.progress.end()));
        uint8_t written = 0;
        for (size_t i = 0; i < heard.exported.size(); ++i) {
            const auto &[slot, bytes] = heard.exported[i];
            EXPECT_EQ(slot, i == 0 ? FirstSlot : SecondSlot);
            const auto stored = simulated->loop(slot);
            const auto sent = ZVKSimulatedLoopDevice::generateAudio(LoopFrames, 330.0 + slot, slot);
            if (bytes != 0) {
                ++written;
                EXPECT_EQ(bytes, sent.size());
                if (verifyBytes) {
                    ASSERT_TRUE(stored) << "slot " << int(slot);
                    EXPECT_EQ(stored->audio, sent) << "slot " << int(slot);
                }
            } else if (stored) {
                EXPECT_EQ(stored->audio, before.at(slot).audio) << "slot " << int(slot) << " holds part of a write";
            }
        }
        EXPECT_EQ(heard.completions.front(), written);
    }

    bool startErase(Heard &heard) { return device->eraseLoops({5, 6}, heard.completionNote()); }

    void checkErase(Heard &heard)
    {
        std::lock_guard guard(heard.mutex);
        ASSERT_EQ(heard.completions.size(), 1u);
        const int erased = !simulated->loop(5) + !simulated->loop(6);
        EXPECT_EQ(heard.completions.front(), erased);
    }

    // The status the device would report right now.
    ZVKStatus truth() const
    {
        ZVKStatus status;
        status.remaining = simulated->remaining();
        status.version = ZVKFirmwareVersion::versionFromString(simulated->versionText());
        ZVKLoopTable answer;
        for (uint8_t slot = 1; slot <= ZVKLoopFormat::SlotCount; ++slot) {
            if (const auto stored = simulated->loop(slot)) {
                ZVKLoop entry;
                entry.address = slot - 1;
                entry.samples = stored->samples;
                entry.tempo = stored->tempo;
                entry.channel = stored->channel;
                entry.bytes = stored->samples * ZVKLoopFormat::FrameBytes;
                entry.alignedBytes = static_cast<uint32_t>(ZVKLoopFormat::alignedBytes(entry.bytes));
                status.loops[slot] = entry;
            }
        }
        return status;
    }

    std::vector<uint8_t> firmwareImage() const
    {
        std::vector<uint8_t> image(5000);
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<uint8_t>(i * 13 + 1);
        return image;
    }

    bool startFlash(Heard &heard)
    {
        return device->flashFirmware(firmwareImage(), [&heard](bool accepted) {
            {
                std::lock_guard guard(heard.mutex);
                heard.flashes.push_back(accepted);
            }
            heard.done = true;
        });
    }

    // An update reported as accepted is installed on the device, and one that is installed
    // was reported as accepted.
    void checkFlash(Heard &heard, unsigned updatesBefore)
    {
        std::lock_guard guard(heard.mutex);
        ASSERT_EQ(heard.flashes.size(), 1u);
        const bool installed = simulated->firmwareUpdates() > updatesBefore;
        EXPECT_EQ(heard.flashes.front(), installed);
        if (installed) {
            EXPECT_EQ(simulated->installedFirmware(), firmwareImage());
        }
    }

    std::shared_ptr<HookedClock> hookedClock = std::make_shared<HookedClock>(clock);
    std::filesystem::path folder;
};

TEST_P(FaultMatrixTest, CallbacksOnceNothingFalseReportedAndTheDriverRecovers)
{
    if (step().blankDevice)
        simulated->setStage(ZVKUSBStageUpdate);
    connect();
    ASSERT_FALSE(device->disconnected());
    const bool verifyBytes = !bytesUnverifiable();

    switch (step().batch) {
    case Batch::Import: {
        Heard faulted;
        inject();
        ASSERT_TRUE(startImport(faulted));
        ASSERT_TRUE(waitForCompletion(faulted));
        checkImport(faulted, verifyBytes);
        recover();
        simulated->clearFaults();
        Heard clean;
        ASSERT_TRUE(startImport(clean));
        ASSERT_TRUE(waitForCompletion(clean));
        checkImport(clean, true);
        EXPECT_EQ(clean.completions, std::vector<uint8_t>{2});
        break;
    }
    case Batch::Export: {
        std::map<uint8_t, ZVKSimulatedLoop> before;
        for (const uint8_t slot : {FirstSlot, SecondSlot})
            before[slot] = *simulated->loop(slot);
        Heard faulted;
        inject();
        ASSERT_TRUE(startExport(faulted));
        ASSERT_TRUE(waitForCompletion(faulted));
        checkExport(faulted, before, verifyBytes);
        recover();
        simulated->clearFaults();
        Heard clean;
        ASSERT_TRUE(startExport(clean));
        ASSERT_TRUE(waitForCompletion(clean));
        checkExport(clean, before, true);
        EXPECT_EQ(clean.completions, std::vector<uint8_t>{2});
        break;
    }
    case Batch::Erase: {
        Heard faulted;
        inject();
        ASSERT_TRUE(startErase(faulted));
        ASSERT_TRUE(waitForCompletion(faulted));
        checkErase(faulted);
        recover();
        simulated->clearFaults();
        Heard clean;
        ASSERT_TRUE(startErase(clean));
        ASSERT_TRUE(waitForCompletion(clean));
        checkErase(clean);
        EXPECT_FALSE(simulated->loop(5));
        EXPECT_FALSE(simulated->loop(6));
        break;
    }
    case Batch::Poll: {
        delegate->clear();
        inject();
        device->timer(true);
        ASSERT_TRUE(ZVKWaitForWorkers(10.0));
        settle();
        recover();
        simulated->clearFaults();
        // The chain of polls goes on: the next one reads the device again.
        loop->advance(5.0);
        ASSERT_TRUE(ZVKWaitForWorkers(10.0));
        settle();
        const auto statuses = delegate->statuses();
        ASSERT_FALSE(statuses.empty());
        if (verifyBytes) {
            for (const ZVKStatus &status : statuses)
                EXPECT_TRUE(status == truth());
        } else {
            EXPECT_TRUE(statuses.back() == truth());
        }
        break;
    }
    case Batch::Firmware: {
        const unsigned updatesBefore = simulated->firmwareUpdates();
        Heard faulted;
        inject();
        ASSERT_TRUE(startFlash(faulted));
        ASSERT_TRUE(waitForCompletion(faulted));
        checkFlash(faulted, updatesBefore);
        hookedClock->setHook(nullptr);
        simulated->clearFaults();
        recover();
        // Whatever the device went through, a second attempt installs the image.
        Heard clean;
        const unsigned updatesBeforeRetry = simulated->firmwareUpdates();
        ASSERT_TRUE(startFlash(clean));
        ASSERT_TRUE(waitForCompletion(clean));
        checkFlash(clean, updatesBeforeRetry);
        EXPECT_EQ(clean.flashes, std::vector<bool>{true});
        recover();
        break;
    }
    }
}

namespace {
std::string cellName(const ::testing::TestParamInfo<Cell> &info)
{
    return std::string(std::get<0>(info.param).name) + "_" + ZVKSimulatedFaultName(std::get<1>(info.param)) + "_"
           + BackendName(std::get<3>(info.param));
}
} // namespace

INSTANTIATE_TEST_SUITE_P(EveryStepAndFault, FaultMatrixTest,
                         ::testing::Combine(::testing::ValuesIn(Steps), ::testing::ValuesIn(Faults),
                                            ::testing::Values(ZVKUSBBulkPlan::pipelined()), BothBackends()),
                         cellName);
INSTANTIATE_TEST_SUITE_P(OneTransferAtATime, FaultMatrixTest,
                         ::testing::Combine(::testing::ValuesIn(LoopTransferSteps), ::testing::ValuesIn(Faults),
                                            ::testing::Values(ZVKUSBBulkPlan::oneAtATime()), BothBackends()),
                         cellName);
