// The menu's backup and restore of the whole simulated device, and exports that read back.
#include "TransferTest.h"

#include "Flows/BackupFlow.h"
#include "Flows/ReadBackPhase.h"
#include "Progress/Progress.h"
#include "Views/ArtworkButton.h"

#include <ZVKDevice/ZVKLog.h>
#include <ZVKDevice/ZVKUSBDevice.h>
#include <ZVKDevice/ZVKWave.h>

#include <QRegularExpression>
#include <QSettings>

#include <fstream>
#include <mutex>

namespace fs = std::filesystem;

namespace {

std::set<uint8_t> numbersIn(const QString &text)
{
    std::set<uint8_t> numbers;
    for (const QRegularExpressionMatch &match : QRegularExpression(QStringLiteral("\\d+")).globalMatch(text))
        if (match.captured().toInt() != 7210)
            numbers.insert(static_cast<uint8_t>(match.captured().toInt()));
    return numbers;
}

} // namespace

class BackupFlowTest : public TransferTest {
protected:
    std::map<uint8_t, std::vector<uint8_t>> deviceAudio() const
    {
        std::map<uint8_t, std::vector<uint8_t>> audio;
        for (uint8_t slot = 1; slot <= ZVKLoopFormat::SlotCount; ++slot)
            if (const auto loop = app().device->loop(slot))
                audio[slot] = loop->audio;
        return audio;
    }

    // Backs the device up through the menu's flow; the new backup's folder.
    fs::path backUp()
    {
        questions_.chooseWith(ModalAnswerer::Purpose::BackupFolder, QString::fromStdString(importFolder_.string()));
        const std::set<std::string> before = fileNames(importFolder_);
        controller().backupFlow()->backUp();
        EXPECT_TRUE(waitUntil([&] { return fileNames(importFolder_).size() > before.size() && !shielded(); }));
        letFlowsFinish();
        for (const std::string &name : fileNames(importFolder_))
            if (!before.contains(name))
                return importFolder_ / name;
        return {};
    }

    void restore(const fs::path &folder)
    {
        questions_.chooseWith(ModalAnswerer::Purpose::RestoreFolder, QString::fromStdString(folder.string()));
        device().clearTransfers();
        controller().backupFlow()->restore();
        // The shield stays up from the check of the backup to the end of the job, but for
        // the question, which runs modally inside one step.
        EXPECT_TRUE(waitUntil([&] { return !shielded() && controller().progress()->isHidden(); }));
        letFlowsFinish();
    }

    // The first time the driver logs a time-out, stops the transfer there, as Cancel does,
    // and runs onMainLoop on the main loop before anything the batch posts after it, so it
    // sees the job as it was at that moment. (The sink must not wait for the main loop: the
    // main thread replaces the sink, and a replacement waits until no call of it is under way.)
    void atTimeout(std::function<void()> onMainLoop)
    {
        auto once = std::make_shared<std::once_flag>();
        ZVKSetLogSink([once, onMainLoop](const std::string &line) {
            if (line != "TIMEOUT")
                return;
            std::call_once(*once, [&] {
                ZVKDevice::device(ZVKDevice::USBModel)->cancelTransfer();
                ZVKCurrentMainLoop().post(onMainLoop);
            });
        });
    }
};

TEST_F(BackupFlowTest, AllTwentySlotsAreBackedUpAndRestoredByteForByte)
{
    std::map<uint8_t, uint32_t> frames;
    for (uint8_t slot = 1; slot <= ZVKLoopFormat::SlotCount; ++slot)
        frames[slot] = 1500 + 71u * slot;
    storeLoops(frames);
    const auto original = deviceAudio();
    const fs::path folder = backUp();
    ASSERT_TRUE(fs::exists(folder / "backup.json")) << folder;
    EXPECT_TRUE(questions_.headlines().isEmpty()) << questions_.headlines().join('\n').toStdString();
    EXPECT_EQ(readFile(folder / "Loop 20.wav").size(), ZVKWave::HeaderSize + frames[20] * 6u);

    // Half the slots hold other loops now, the rest are empty.
    for (uint8_t slot = 1; slot <= ZVKLoopFormat::SlotCount; ++slot)
        device().clearLoop(slot);
    storeLoops({{2, 300}, {5, 300}, {9, 300}});
    restore(folder);
    ASSERT_EQ(questions_.headlines().size(), 1);
    EXPECT_EQ(questions_.headlines().first(),
              "Restoring this backup replaces the loops in slots 2, 5 and 9 of the 7210. "
              "Replaced audio cannot be restored. Would you like to continue?");
    EXPECT_EQ(deviceAudio(), original);
    // One batch writes them all, and each is read back.
    EXPECT_EQ(commandValues(ZVKUSBCommand::OpenSlot).size(), ZVKLoopFormat::SlotCount);
    EXPECT_EQ(commandValues(ZVKUSBCommand::ImportLoop).size(), ZVKLoopFormat::SlotCount);
    EXPECT_TRUE(controller().selectedImportSlots().empty());
}

// The slots the backup has empty keep their loops unless the user ticks the exact copy;
// the question names every slot that loses its audio either way, and asks only once.
TEST_F(BackupFlowTest, SlotsEmptyInTheBackupAreErasedOnlyForAnExactCopy)
{
    const struct {
        const char *name;
        std::map<uint8_t, uint32_t> before;
        bool ticked;
        bool eraseRefused;
        const char *headline;
        const char *finePrint;
        std::set<uint8_t> fromBackup, kept;
        const char *end;
    } cases[] = {
        {"kept",
         {{1, 300}, {7, 300}, {9, 300}},
         false,
         false,
         "Restoring this backup replaces the loop in slot 1 of the 7210. Replaced audio cannot be restored. Would "
         "you like to continue?",
         "The loops in slots 7 and 9 will stay, as the backup has no loop there.",
         {1, 4},
         {7, 9},
         nullptr},
        {"exact",
         {{1, 300}, {7, 300}, {9, 300}},
         true,
         false,
         "Restoring this backup replaces the loops in slots 1, 7 and 9 of the 7210. Replaced audio cannot be "
         "restored. Would you like to continue?",
         "Slots 7 and 9 will be left empty, as in the backup.",
         {1, 4},
         {},
         nullptr},
        {"exact, nothing overwritten",
         {{7, 300}},
         true,
         false,
         "Restoring this backup replaces the loop in slot 7 of the 7210. Replaced audio cannot be restored. Would "
         "you like to continue?",
         "Slot 7 will be left empty, as in the backup.",
         {1, 4},
         {},
         nullptr},
        {"kept, nothing overwritten",
         {{7, 300}},
         false,
         false,
         "Restoring this backup writes 2 loops into empty slots of the 7210. Would you like to continue?",
         "The loop in slot 7 will stay, as the backup has no loop there.",
         {1, 4},
         {7},
         nullptr},
        {"exact, erase refused",
         {{7, 300}},
         true,
         true,
         "Restoring this backup replaces the loop in slot 7 of the 7210. Replaced audio cannot be restored. Would "
         "you like to continue?",
         "Slot 7 will be left empty, as in the backup.",
         {1, 4},
         {7},
         "Slot 7 could not be erased."},
    };
    storeLoops({{1, 2000}, {4, 2500}});
    const auto backedUp = deviceAudio();
    const fs::path folder = backUp();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (uint8_t slot = 1; slot <= ZVKLoopFormat::SlotCount; ++slot)
            device().clearLoop(slot);
        storeLoops(c.before);
        const auto before = deviceAudio();
        const qsizetype alertsBefore = questions_.headlines().size();
        questions_.tickWith(c.ticked);
        if (c.eraseRefused)
            device().setCommandFault(ZVKUSBCommand::Erase, ZVKSimulatedFault::Refuse, 1);
        restore(folder);
        const QStringList headlines = questions_.headlines().mid(alertsBefore);
        ASSERT_EQ(headlines.size(), c.end ? 2 : 1) << headlines.join('\n').toStdString();
        EXPECT_EQ(headlines.first(), c.headline);
        EXPECT_EQ(questions_.finePrints().at(alertsBefore), c.finePrint);
        if (c.end) {
            EXPECT_EQ(questions_.finePrints().last(), c.end);
        }
        std::map<uint8_t, std::vector<uint8_t>> expected;
        for (const uint8_t slot : c.fromBackup)
            expected[slot] = backedUp.at(slot);
        for (const uint8_t slot : c.kept)
            expected[slot] = before.at(slot);
        EXPECT_EQ(deviceAudio(), expected);
    }
}

TEST_F(BackupFlowTest, ADamagedBackupIsRefusedBeforeAnythingIsWritten)
{
    storeLoops({{1, 2000}, {4, 2000}});
    const fs::path folder = backUp();
    std::vector<uint8_t> wave = readFile(folder / "Loop 4.wav");
    wave[ZVKWave::HeaderSize + 10] ^= 0x40;
    std::ofstream(folder / "Loop 4.wav", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(wave.data()), static_cast<std::streamsize>(wave.size()));
    restore(folder);
    ASSERT_EQ(questions_.headlines().size(), 1);
    EXPECT_EQ(questions_.headlines().first(), "This backup cannot be restored.");
    EXPECT_TRUE(questions_.finePrints().first().contains("Loop 4.wav of slot 4 is damaged"));
    EXPECT_TRUE(commandValues(ZVKUSBCommand::OpenSlot).empty());
}

TEST_F(BackupFlowTest, ACorruptedWriteIsNamedAndLeftTicked)
{
    storeLoops({{3, 3000}, {6, 3000}});
    const fs::path folder = backUp();
    questions_.answerWith(0);
    // The first loop written, slot 3, reaches the device with a transfer's bytes inverted.
    device().setBulkFault(ZVKUSBWritePipe, 1, ZVKSimulatedFault::CorruptBytes);
    restore(folder);
    ASSERT_EQ(questions_.headlines().size(), 2);
    EXPECT_EQ(questions_.headlines().last(), "The backup was not completely restored.");
    EXPECT_EQ(questions_.finePrints().last(), "Slot 3 read back different from what was written.");
    EXPECT_EQ(controller().selectedImportSlots(), std::set<uint8_t>{3});
    EXPECT_TRUE(importSlot(3).selected());
}

// Whenever the user cancels, each slot of the backup is its old loop, its new loop read
// back equal, or named in the alert.
TEST_F(BackupFlowTest, CancelInEveryPhaseNamesWhatWasNotReadBackEqual)
{
    const struct {
        const char *phase;
        uint8_t pipe;
    } phases[] = {{"writing", ZVKUSBWritePipe}, {"reading back", ZVKUSBReadPipe}};
    for (const auto &phase : phases) {
        SCOPED_TRACE(phase.phase);
        for (uint8_t slot = 1; slot <= ZVKLoopFormat::SlotCount; ++slot)
            device().clearLoop(slot);
        storeLoops({{1, 4000}, {2, 30000}, {3, 4000}});
        const auto original = deviceAudio();
        const fs::path folder = backUp();
        // The first loop on the pipe times out in its third chunk; Cancel is pressed right then.
        device().setBulkFault(phase.pipe, 2, ZVKSimulatedFault::Timeout);
        QString subtitle, footer;
        atTimeout([&] {
            subtitle = controller().progress()->subtitle();
            footer = controller().progress()->footer();
            controller().progress()->cancel();
        });
        restore(folder);
        ZVKSetLogSink(nullptr);
        ASSERT_FALSE(questions_.finePrints().isEmpty());
        const std::set<uint8_t> named = numbersIn(questions_.finePrints().last());
        const auto now = deviceAudio();
        for (const uint8_t slot : {1, 2, 3}) {
            const bool old = now.contains(slot) && now.at(slot) == original.at(slot) && !named.contains(slot);
            EXPECT_TRUE(old || named.contains(slot)) << "slot " << int(slot);
        }
        if (phase.pipe == ZVKUSBReadPipe) {
            EXPECT_EQ(subtitle, "Reading back 3 loops from the 7210...");
            EXPECT_TRUE(footer.endsWith(" read back")) << footer.toStdString();
            EXPECT_EQ(questions_.finePrints().last(), "Slots 1, 2 and 3 were written but not read back.");
        } else {
            EXPECT_EQ(subtitle, "Restoring 3 loops to the 7210...");
            EXPECT_EQ(questions_.finePrints().last(), "Slot 1 could not be written to the 7210.");
        }
        fs::remove_all(folder);
    }
}

TEST_F(BackupFlowTest, ACancelledBackupLeavesAFolderWithoutBackupJson)
{
    storeLoops({{1, 4000}, {2, 4000}});
    device().setBulkFault(ZVKUSBReadPipe, 2, ZVKSimulatedFault::Timeout);
    atTimeout([&] { controller().progress()->cancel(); });
    const fs::path folder = backUp();
    ASSERT_FALSE(folder.empty());
    EXPECT_FALSE(fs::exists(folder / "backup.json"));
    ASSERT_EQ(questions_.headlines().size(), 1);
    EXPECT_EQ(questions_.headlines().first(), "The backup was stopped.");
}

TEST_F(BackupFlowTest, AnUnplugDuringTheRestoreClaimsNothingThatWasNotReadBack)
{
    storeLoops({{1, 4000}, {2, 4000}, {3, 4000}});
    const fs::path folder = backUp();
    for (uint8_t slot = 1; slot <= ZVKLoopFormat::SlotCount; ++slot)
        device().clearLoop(slot);
    storeLoops({});
    // Pulled out as the first loop's length is announced.
    device().setCommandFault(ZVKUSBCommand::AnnounceLength, ZVKSimulatedFault::Unplug, 1);
    restore(folder);
    ASSERT_FALSE(questions_.finePrints().isEmpty());
    EXPECT_EQ(numbersIn(questions_.finePrints().last()), (std::set<uint8_t>{1, 2, 3}));
}

// A loop that read back different was exported all the same; the alert says which slot
// failed its read-back, unless a file was also not exported.
TEST_F(BackupFlowTest, ExportsReadBackWhenTheSettingAsks)
{
    const struct {
        const char *name;
        bool firstRefused;
        const char *headline;
        const char *finePrint;
    } cases[] = {
        {"read back different", false, "Slot 4 failed its read-back.",
         "Slot 4 read back different from what was written."},
        {"also not written", true, "Some files were not exported.",
         "Slot 4 could not be written to the 7210.\nSlot 8 read back different from what was written."},
    };
    QSettings().setValue(QLatin1String(ReadBackPhase::ReadBackKey), true);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        device().clearLoop(4);
        device().clearLoop(8);
        storeLoops({});
        const qsizetype alertsBefore = questions_.headlines().size();
        device().clearTransfers();
        drop(4, makeTone("four.wav", 0.3));
        drop(8, makeTone("eight.wav", 0.3));
        if (c.firstRefused)
            device().setCommandFault(ZVKUSBCommand::OpenSlot, ZVKSimulatedFault::Refuse, 1);
        // The first loop written reaches the device with its first bytes inverted.
        device().setBulkFault(ZVKUSBWritePipe, 0, ZVKSimulatedFault::CorruptBytes);
        window().exportButton()->click();
        ASSERT_TRUE(waitUntil([&] { return questions_.headlines().size() > alertsBefore; }));
        letFlowsFinish();
        EXPECT_EQ(questions_.headlines().mid(alertsBefore), QStringList{c.headline});
        EXPECT_EQ(questions_.finePrints().last(), c.finePrint);
        const std::vector<uint16_t> readBack = commandValues(ZVKUSBCommand::ImportLoop);
        const std::vector<uint16_t> expected = c.firstRefused ? std::vector<uint16_t>{7} : std::vector<uint16_t>{3, 7};
        EXPECT_EQ(readBack, expected);
    }
}
