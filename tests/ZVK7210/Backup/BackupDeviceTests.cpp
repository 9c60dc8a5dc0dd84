// A whole device backed up, restored and read back through the driver, on both backends.
#include "../../ZVKDevice/USB/USBTest.h"

#include "Backup/Backup.h"
#include "Backup/ReadBack.h"

#include <ZVKDevice/ExportInfo.h>
#include <ZVKDevice/ZVKLoopFormat.h>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Takes a simulated loop device through backup, restore and read-back, and checks what each phase
// reports when nothing goes wrong, when bytes are corrupted, when the device is unplugged and when
// the read-back is cancelled. The tests load loops into the simulator, connect, and then chain the
// fixture's helpers: backUp gives a folder, checked turns it into a manifest, and writeBack and
// readBack work from that manifest. Transfers report through callbacks, so each helper waits for
// its done flag before it returns. Audio differs between slots in length as well as seed, slot 5
// having 2185 frames, so a loop put in the wrong slot shows up.
std::vector<uint8_t> audioOf(uint8_t slot)
{
    return ZVKSimulatedLoopDevice::generateAudio(2000 + 37u * slot, 0.0, slot);
}

} // namespace

class BackupDeviceTest : public USBDeviceTest {
protected:
    void SetUp() override
    {
        USBDeviceTest::SetUp();
        // The process id keeps test processes running side by side out of each other's folders.
        // Tests within one process share the path, so it is emptied before each of them.
        parent_ = fs::temp_directory_path() / ("zvk-backup-device-" + std::to_string(::getpid()));
        fs::remove_all(parent_);
        fs::create_directories(parent_);
    }
    void TearDown() override
    {
        fs::remove_all(parent_);
        USBDeviceTest::TearDown();
    }

    // Every loop on the device into a new backup folder.
    fs::path backUp()
    {
        // One table serves both as the list of slots to fetch and as the source of the entries
        // stored beside each wave.
        const std::optional<ZVKLoopTable> table = device->loops();
        // EXPECT is used in these helpers because gtest's ASSERT macros return without a value,
        // which only a void function allows.
        EXPECT_TRUE(table);
        QString error;
        std::optional<Backup::Writer> writer = Backup::Writer::create(parent_, QDateTime::currentDateTimeUtc(), error);
        EXPECT_TRUE(writer) << error.toStdString();
        std::vector<uint8_t> numbers;
        for (const auto &[slot, loop] : *table)
            numbers.push_back(static_cast<uint8_t>(slot));
        // The callbacks hold these locals by reference, so this function has to wait for done
        // before it goes on.
        std::atomic<bool> done = false;
        std::atomic<int> failed = 0;
        EXPECT_TRUE(device->importLoops(
            numbers, [](uint32_t, uint8_t) {},
            [&](std::optional<std::vector<uint8_t>> wave, uint8_t slot) {
                // A missing wave counts as a failure, and testing it first keeps the empty
                // optional from being dereferenced.
                if (!wave || !writer->addLoop(slot, table->at(slot), *wave))
                    ++failed;
            },
            [&](uint8_t) { done = true; }));
        EXPECT_TRUE(waitFor(done));
        EXPECT_EQ(failed, 0);
        // Called after done, when no further loop is due to be added to the folder.
        EXPECT_TRUE(writer->finish(QString::fromStdString(simulated->versionText())));
        return writer->folder();
    }

    // The restore's write phase: every slot of the backup in one batch; the slots written.
    std::vector<uint8_t> writeBack(const fs::path &folder, const Backup::Manifest &manifest,
                                   const std::function<void(uint8_t address)> &onProgress = nullptr)
    {
        std::map<uint8_t, ExportInfo> plans;
        // Each plan is dereferenced at once, so the manifest must name files that can be exported.
        // Passing a manifest from checked ensures that its folder was accepted first.
        for (const Backup::Loop &loop : manifest.loops)
            plans.emplace(loop.number, *ExportInfo::exportInfoForLoop(
                                           loop.number, true, folder / loop.file.toStdString(), loop.sampleBytes()));
        std::vector<uint8_t> written;
        std::atomic<bool> done = false;
        EXPECT_TRUE(device->exportLoops(
            plans,
            [&](uint32_t, uint8_t address) {
                // The default is an empty function, and calling one would throw
                // std::bad_function_call.
                if (onProgress)
                    onProgress(address);
            },
            [&](uint32_t bytes, uint8_t slot) {
                // A count of zero bytes marks a slot that was not written, so it is left out of
                // the result.
                if (bytes != 0)
                    written.push_back(slot);
            },
            [&](uint8_t) { done = true; }));
        EXPECT_TRUE(waitFor(done));
        return written;
    }

    // The read-back phase; nothing when the device would not start it.
    std::optional<ReadBack::Outcomes> readBack(const Backup::Manifest &manifest)
    {
        ReadBack::Expectations expected;
        // What is expected comes from the manifest alone; the WAV files are not opened again here.
        for (const Backup::Loop &loop : manifest.loops)
            expected[loop.number] = {loop.frames, loop.samplesDigest};
        std::optional<ReadBack::Outcomes> outcomes;
        std::atomic<bool> done = false;
        if (!ReadBack::start(
                *device, expected, [](uint64_t) {},
                [&](const ReadBack::Outcomes &all) {
                    // The result is stored before done is set, so whoever sees done finds the
                    // outcomes in place.
                    outcomes = all;
                    done = true;
                }))
            return std::nullopt;
        EXPECT_TRUE(waitFor(done));
        return outcomes;
    }

    // A refused folder is recorded as a failure and yields an empty manifest, so the caller can go
    // on without dereferencing an empty optional.
    Backup::Manifest checked(const fs::path &folder)
    {
        QString error;
        std::optional<Backup::Manifest> manifest = Backup::read(folder, error);
        EXPECT_TRUE(manifest) << error.toStdString();
        return manifest.value_or(Backup::Manifest{});
    }

    void fillAllSlots()
    {
        // The tempo tells slots apart as well: slot 1 gets 101 and slot 20 gets 120.
        for (uint8_t slot = 1; slot <= ZVKLoopFormat::SlotCount; ++slot)
            simulated->setLoop(slot, ZVKSimulatedLoop::withAudio(audioOf(slot), 100 + slot, 1));
    }

    fs::path parent_;
};

TEST_P(BackupDeviceTest, AllTwentySlotsComeBackByteForByte)
{
    fillAllSlots();
    connect();
    const fs::path folder = backUp();
    const Backup::Manifest manifest = checked(folder);
    ASSERT_EQ(manifest.loops.size(), ZVKLoopFormat::SlotCount);
    EXPECT_EQ(manifest.firmware, QString::fromStdString(simulated->versionText()));
    // Index 4 is slot 5, whose tempo was set to 100 + 5.
    EXPECT_EQ(manifest.loops[4].tempo, 105);

    // Puts different, shorter audio into every slot, so a restore that wrote nothing could not
    // pass.
    for (uint8_t slot = 1; slot <= ZVKLoopFormat::SlotCount; ++slot)
        simulated->setLoop(slot, ZVKSimulatedLoop::withAudio(ZVKSimulatedLoopDevice::generateAudio(500, 220.0)));
    EXPECT_EQ(writeBack(folder, manifest).size(), ZVKLoopFormat::SlotCount);
    const std::optional<ReadBack::Outcomes> outcomes = readBack(manifest);
    ASSERT_TRUE(outcomes);
    EXPECT_TRUE(ReadBack::unconfirmed(*outcomes).empty());
    // Counted as well, because an empty list of unconfirmed slots would not reveal a slot that has
    // no outcome.
    EXPECT_EQ(outcomes->size(), ZVKLoopFormat::SlotCount);
    // Looks into the simulator directly, so this check does not depend on the digests or the
    // read-back.
    for (uint8_t slot = 1; slot <= ZVKLoopFormat::SlotCount; ++slot)
        EXPECT_EQ(simulated->loop(slot)->audio, audioOf(slot)) << "slot " << int(slot);
}

TEST_P(BackupDeviceTest, BytesCorruptedOnTheWayInAreCaughtByTheReadBack)
{
    simulated->setLoop(3, ZVKSimulatedLoop::withAudio(audioOf(3)));
    simulated->setLoop(8, ZVKSimulatedLoop::withAudio(audioOf(8)));
    connect();
    // The backup is made before the fault is set, so its digests describe the intact audio.
    const fs::path folder = backUp();
    const Backup::Manifest manifest = checked(folder);
    // The first loop written, slot 3, arrives with one transfer's bytes inverted.
    simulated->setBulkFault(ZVKUSBWritePipe, 2, ZVKSimulatedFault::CorruptBytes);
    // The write phase reports both slots as written, including the corrupted one; only the
    // read-back tells them apart.
    EXPECT_EQ(writeBack(folder, manifest), (std::vector<uint8_t>{3, 8}));
    // Shows that the fault really struck, without which the test would prove nothing.
    EXPECT_FALSE(simulated->faultsPending());
    const std::optional<ReadBack::Outcomes> outcomes = readBack(manifest);
    ASSERT_TRUE(outcomes);
    EXPECT_EQ(*outcomes, (ReadBack::Outcomes{{3, ReadBack::Outcome::Differs}, {8, ReadBack::Outcome::Equal}}));
}

TEST_P(BackupDeviceTest, AnUnplugDuringTheWritesLeavesNothingConfirmed)
{
    fillAllSlots();
    connect();
    const fs::path folder = backUp();
    const Backup::Manifest manifest = checked(folder);
    // Pulled out while slot 5 is being written.
    const std::vector<uint8_t> written = writeBack(folder, manifest, [this](uint8_t address) {
        // Addresses count from 0, so 4 is slot 5. Progress may be reported several times for a
        // slot, and the second condition unplugs just once.
        if (address == 4 && simulated->isPluggedIn())
            simulated->unplug();
    });
    // Slots 1 to 5 at most: slot 5 may still count as written if the unplug came with its last
    // bytes.
    EXPECT_LT(written.size(), 6u);
    settle();
    // A device that is gone reads nothing back: no slot is confirmed.
    const std::optional<ReadBack::Outcomes> outcomes = readBack(manifest);
    // Two answers are accepted: the read-back does not start, or it runs and leaves all the slots
    // unconfirmed.
    if (outcomes) {
        EXPECT_EQ(ReadBack::unconfirmed(*outcomes).size(), ZVKLoopFormat::SlotCount);
    }
}

TEST_P(BackupDeviceTest, ACancelledReadBackConfirmsOnlyWhatCameBackEqual)
{
    fillAllSlots();
    connect();
    const Backup::Manifest manifest = checked(backUp());
    // Built here rather than through readBack, whose progress callback does nothing, while this
    // test has to cancel from it.
    ReadBack::Expectations expected;
    for (const Backup::Loop &loop : manifest.loops)
        expected[loop.number] = {loop.frames, loop.samplesDigest};
    std::optional<ReadBack::Outcomes> outcomes;
    std::atomic<bool> done = false;
    // Cancelled as the first loop has come back.
    const uint64_t firstLoop = ReadBack::bytesToRead({{1, expected.at(1)}});
    ASSERT_TRUE(ReadBack::start(
        *device, expected,
        [this, firstLoop](uint64_t bytes) {
            // The count runs over the whole read-back, so reaching the size of slot 1 means that
            // its bytes are in. Comparing with >= also catches a step that passes the exact
            // figure.
            if (bytes >= firstLoop)
                device->cancelTransfer();
        },
        [&](const ReadBack::Outcomes &all) {
            outcomes = all;
            done = true;
        }));
    ASSERT_TRUE(waitFor(done));
    ASSERT_TRUE(outcomes);
    EXPECT_EQ(outcomes->at(1), ReadBack::Outcome::Equal);
    // Slots the cancel cut off still have an entry, so 20 slots less the one confirmed leave 19.
    EXPECT_EQ(ReadBack::unconfirmed(*outcomes).size(), ZVKLoopFormat::SlotCount - 1u);
}

INSTANTIATE_TEST_SUITE_P(Backends, BackupDeviceTest, BothBackends(), BackendParamName);
