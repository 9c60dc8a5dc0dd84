// Import: ticked loops from the simulated device into WAV files in the chosen folder.
#include "TransferTest.h"

#include "Views/ArtworkButton.h"
#include "Progress/Progress.h"
#include "Slot/SlotButton.h"
#include "Slot/SlotField.h"

#include <ZVKDevice/ZVKLog.h>
#include <ZVKDevice/ZVKUSBDevice.h>
#include <ZVKDevice/ZVKWave.h>

#include <fstream>
#include <mutex>

namespace {

// Builds the file that an import should produce from a loop's raw audio. value() throws if no wave
// can be made of it, so a bad expectation cannot pass unnoticed.
std::vector<uint8_t> waveOf(const std::vector<uint8_t> &audio)
{
    return ZVKWave::wave(audio).value();
}

} // namespace

TEST_F(TransferTest, ImportWritesEveryTickedLoopUnderAFreeNameWithProgress)
{
    storeLoops({{3, 44'100}, {5, 22'050}, {7, 1'000}});
    for (const char *taken : {"Loop 3.wav", "Loop 3-2.wav"})
        std::ofstream(importFolder_ / taken) << "the user's own";
    importSlot(5).setCustomImportName(QStringLiteral("Kick"));
    // Ticked out of order on purpose: the import must follow the slot numbers and not the order of
    // the clicks.
    tick({7, 3, 5});
    EXPECT_EQ(controller().selectedImportSlots(), (std::set<uint8_t>{3, 5, 7}));

    Progress &progress = *controller().progress();
    {
        // The batch waits for the device while the window shows what it is about.
        std::unique_lock hold(ZVKDevice::device(ZVKDevice::USBModel)->lock());
        window().importButton()->click();
        ASSERT_TRUE(waitUntil([&] { return progress.isVisible(); }));
        EXPECT_TRUE(shielded());
        EXPECT_EQ(progress.title(), "7210 Import");
        EXPECT_EQ(progress.subtitle(), "Importing 3 loops from the 7210...");
        // The total is known before the first byte arrives: 67'150 frames at 6 bytes each, or
        // 402'900 bytes.
        EXPECT_EQ(progress.totalBytes(), (44'100u + 22'050u + 1'000u) * 6);
    }
    // The shield was seen up while the lock was held, so its absence now can only mean that the
    // job has ended.
    ASSERT_TRUE(waitUntil([&] { return !shielded(); }));

    // The device counts slots from zero, so loops 3, 5 and 7 are asked for as 2, 4 and 6.
    EXPECT_EQ(commandValues(ZVKUSBCommand::ImportLoop), (std::vector<uint16_t>{2, 4, 6}));
    EXPECT_EQ(fileNames(importFolder_),
              (std::set<std::string>{"Loop 3.wav", "Loop 3-2.wav", "Loop 3-3.wav", "Kick.wav", "Loop 7.wav"}));
    EXPECT_EQ(readFile(importFolder_ / "Loop 3-3.wav"), waveOf(device().loop(3)->audio));
    EXPECT_EQ(readFile(importFolder_ / "Kick.wav"), waveOf(device().loop(5)->audio));
    EXPECT_EQ(readFile(importFolder_ / "Loop 7.wav"), waveOf(device().loop(7)->audio));
    // Both files began with the same text, so an import written over either one would make them
    // differ.
    EXPECT_EQ(readFile(importFolder_ / "Loop 3.wav"), readFile(importFolder_ / "Loop 3-2.wav"));

    // A custom name serves for one successful import, after which the row returns to its default
    // name.
    EXPECT_TRUE(importSlot(5).customImportName().isEmpty());
    EXPECT_EQ(importSlot(5).field()->text(), "Loop 5");
    EXPECT_TRUE(controller().selectedImportSlots().empty());
    for (uint8_t number : {3, 5, 7})
        EXPECT_FALSE(importSlot(number).selected()) << int(number);
    EXPECT_FALSE(window().importButton()->isEnabled());
    EXPECT_FALSE(progress.isVisible());
    EXPECT_EQ(progress.percent(), 1.0);
    EXPECT_TRUE(progress.footer().endsWith(QStringLiteral("\u2013 100%"))) << progress.footer().toStdString();
    EXPECT_TRUE(questions_.headlines().isEmpty());
}

TEST_F(TransferTest, NamesThatAreNoSafeFileNamesStayInsideTheFolder)
{
    storeLoops({{1, 100}, {2, 100}, {3, 100}, {4, 100}});
    // Each name is unusable in its own way: a path that climbs, a separator, a bare parent
    // reference and a control character. The ".." becomes "_.", which with the extension gives
    // "_..wav".
    const std::pair<uint8_t, const char *> names[] = {{1, "../../escape"}, {2, "a/b"}, {3, ".."}, {4, "bell\a"}};
    for (const auto &[slot, name] : names)
        importSlot(slot).setCustomImportName(QString::fromUtf8(name));
    tick({1, 2, 3, 4});
    window().importButton()->click();
    ASSERT_TRUE(waitUntil([&] { return controller().selectedImportSlots().empty() && !shielded(); }));

    EXPECT_EQ(fileNames(importFolder_), (std::set<std::string>{"_._.._escape.wav", "a_b.wav", "_..wav", "bell_.wav"}));
    // The folder above still holds only what the fixture put there, so nothing climbed out.
    EXPECT_EQ(fileNames(importFolder_.parent_path()), (std::set<std::string>{"import", "sources"}));
}

// Runs two kinds of failure through the same steps: a loop that cannot be read, and files that
// cannot be saved. Each case expects one alert with wording that fits the number of loops lost.
TEST_F(TransferTest, LoopsNotDeliveredOrNotSavedAreNamedInOneAlertAtTheEnd)
{
    struct Case {
        const char *what;
        std::function<void()> fault;
        const char *headline;
        const char *finePrint;
    };
    // In the first case only loop 2 is named, so the batch must recover and still deliver loop 4.
    const Case cases[] = {
        {"the device stops sending slot 2",
         [this] { device().setBulkFault(ZVKUSBReadPipe, 3, ZVKSimulatedFault::NoAnswer); },
         "One loop was not imported.", "Loop 2 could not be read from the 7210."},
        {"the folder is gone", [this] { std::filesystem::remove_all(importFolder_); }, "Some loops were not imported.",
         "Loops 2 and 4 could not be saved in the chosen folder."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The second case deletes this folder, so each turn makes sure of it first.
        std::filesystem::create_directories(importFolder_);
        storeLoops({{2, 10'000}, {4, 10'000}});
        importSlot(2).setCustomImportName(QStringLiteral("Snare"));
        tick({2, 4});
        // The fault is set only after the loops are stored and ticked, so that it meets the import
        // and not the preparation.
        c.fault();
        // Headlines pile up over the cases, so a new alert is recognised by the growing count.
        const qsizetype alertsBefore = questions_.headlines().size();
        window().importButton()->click();
        ASSERT_TRUE(waitUntil([&] { return questions_.headlines().size() > alertsBefore; }));
        EXPECT_EQ(questions_.headlines().last(), c.headline);
        EXPECT_EQ(questions_.finePrints().last(), c.finePrint);
        // The name the user typed stays for another try.
        EXPECT_EQ(importSlot(2).customImportName(), "Snare");
        EXPECT_FALSE(shielded());
        EXPECT_FALSE(controller().progress()->isVisible());
        // A fault left in place could disturb the next case.
        device().clearFaults();
    }
    // Exactly one alert per case, however many loops were lost.
    EXPECT_EQ(questions_.headlines().size(), 2);
}

// Cancel stops the batch at the next chunk: the loop under way is not a loss to report,
// the file written before it stays.
TEST_F(TransferTest, CancelEndsTheImportKeepingTheFilesWritten)
{
    storeLoops({{1, 1'000}, {2, 20'000}, {3, 1'000}});
    tick({1, 2, 3});
    // Loop 1 is short enough to be through before this fault; loop 2, twenty times as long, meets
    // it. The timeout's log line then triggers the cancel on the batch's own thread.
    device().setBulkFault(ZVKUSBReadPipe, 10, ZVKSimulatedFault::Timeout);
    ZVKSetLogSink([](const std::string &line) {
        if (line == "TIMEOUT")
            ZVKDevice::device(ZVKDevice::USBModel)->cancelTransfer();
    });
    window().importButton()->click();
    ASSERT_TRUE(waitUntil([&] { return controller().selectedImportSlots().empty() && !shielded(); }));

    // The part of loop 2 that was read must not appear as a file.
    EXPECT_EQ(fileNames(importFolder_), std::set<std::string>{"Loop 1.wav"});
    // Loop 3 was never requested, so the batch stopped instead of skipping one loop.
    EXPECT_EQ(commandValues(ZVKUSBCommand::ImportLoop), (std::vector<uint16_t>{0, 1}));
    EXPECT_FALSE(controller().progress()->isVisible());
    EXPECT_TRUE(questions_.headlines().isEmpty());
}

TEST_F(TransferTest, TickingAndMassSelectionKeepTheButtonsInStep)
{
    LowerButton &importButton = *window().importButton();
    LowerButton &eraseButton = *window().eraseButton();

    // With nothing on the device, Select All ticks nothing and leaves the buttons alone.
    importButton.setEnabled(true);
    // The button was enabled by hand, a state that an empty selection would not give. If Select
    // All refreshed the buttons here, it would be disabled again.
    window().selectAllButton()->click();
    EXPECT_TRUE(controller().selectedImportSlots().empty());
    EXPECT_TRUE(importButton.isEnabled());
    importButton.setEnabled(false);

    storeLoops({{2, 100}, {4, 100}, {9, 100}});
    tick({2, 4});
    EXPECT_TRUE(importButton.isEnabled() && eraseButton.isEnabled());
    // Ticking a ticked row clears it. Slot 4 remains, and so the buttons have no reason to change
    // yet.
    tick({2});
    EXPECT_EQ(controller().selectedImportSlots(), std::set<uint8_t>{4});
    tick({4});
    EXPECT_TRUE(controller().selectedImportSlots().empty());
    // Or, not and: either button still enabled fails the check.
    EXPECT_FALSE(importButton.isEnabled() || eraseButton.isEnabled());

    window().selectAllButton()->click();
    EXPECT_EQ(controller().selectedImportSlots(), (std::set<uint8_t>{2, 4, 9}));
    EXPECT_TRUE(importSlot(9).selected());
    EXPECT_TRUE(importButton.isEnabled() && eraseButton.isEnabled());

    window().deselectAllButton()->click();
    EXPECT_TRUE(controller().selectedImportSlots().empty());
    EXPECT_FALSE(importSlot(9).selected());
    EXPECT_FALSE(importButton.isEnabled() || eraseButton.isEnabled());
}

// Ticking a row ends the rename of another, which keeps what was typed.
TEST_F(TransferTest, TickingARowEndsTheRenameOfAnother)
{
    storeLoops({{1, 100}, {2, 100}});
    // Making the field editable stands for a rename under way in row 1.
    importSlot(1).field()->setEditable(true);
    tick({2});
    EXPECT_FALSE(importSlot(1).field()->isEditable());
    EXPECT_EQ(controller().selectedImportSlots(), std::set<uint8_t>{2});
}
