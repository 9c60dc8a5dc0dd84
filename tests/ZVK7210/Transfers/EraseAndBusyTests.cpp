// Erase after confirmation, and the busy device in front of every flow.
#include "TransferTest.h"

#include "Views/ArtworkButton.h"
#include "Progress/Progress.h"

#include <ZVKDevice/ZVKUSBDevice.h>

#include <mutex>

namespace {

const QString EraseQuestion = QStringLiteral("Erased loop audio cannot be restored. Would you like to continue?");
const QString Busy = QStringLiteral("Device is busy. Try again later.");

} // namespace

TEST_F(TransferTest, EraseEmptiesTheTickedSlotsInAscendingOrderAfterYes)
{
    storeLoops({{1, 100}, {3, 100}, {6, 100}, {8, 100}});
    device().clearTransfers();
    tick({6, 1, 3});
    {
        std::unique_lock hold(ZVKDevice::device(ZVKDevice::USBModel)->lock());
        window().eraseButton()->click();
        EXPECT_EQ(questions_.headlines(), QStringList{EraseQuestion});
        // Until the new loop table comes the rows keep their ticks; the selection is gone.
        EXPECT_TRUE(controller().selectedImportSlots().empty());
        EXPECT_TRUE(importSlot(6).selected());
        EXPECT_TRUE(shielded());
    }
    ASSERT_TRUE(waitUntil([&] { return !shielded(); }));
    letFlowsFinish();

    EXPECT_EQ(commandValues(ZVKUSBCommand::Erase), (std::vector<uint16_t>{0, 2, 5}));
    for (uint8_t slot : {1, 3, 6}) {
        EXPECT_FALSE(device().loop(slot)) << int(slot);
        EXPECT_FALSE(importSlot(slot).occupied()) << int(slot);
    }
    EXPECT_TRUE(importSlot(8).occupied());
    EXPECT_FALSE(importSlot(8).selected());
    EXPECT_FALSE(window().eraseButton()->isEnabled());
}

TEST_F(TransferTest, EraseAnsweredNoTouchesNothing)
{
    storeLoops({{2, 100}});
    device().clearTransfers();
    tick({2});
    questions_.answerWith(1);
    window().eraseButton()->click();
    letFlowsFinish();
    EXPECT_EQ(questions_.headlines(), QStringList{EraseQuestion});
    EXPECT_TRUE(commandValues(ZVKUSBCommand::Erase).empty());
    EXPECT_TRUE(device().loop(2));
    EXPECT_EQ(controller().selectedImportSlots(), std::set<uint8_t>{2});
    EXPECT_FALSE(shielded());
}

// A device busy when the button is pressed gets the busy alert; one that turns busy
// before the batch starts refuses it, and the window and shield go away with the same alert.
TEST_F(TransferTest, ABusyDeviceStopsEveryFlowWithTheBusyAlert)
{
    struct Flow {
        const char *name;
        LowerButton *(Window::*button)() const;
        QStringList questions;
    };
    const Flow flows[] = {
        {"import", &Window::importButton, {}},
        {"export", &Window::exportButton, {}},
        {"erase", &Window::eraseButton, {EraseQuestion}},
    };
    storeLoops({{2, 100}});
    tick({2});
    drop(5, makeTone("tone.wav", 0.2));
    for (const Flow &flow : flows) {
        SCOPED_TRACE(flow.name);
        const qsizetype before = questions_.headlines().size();

        device().setBusy(true);
        (window().*flow.button)()->click();
        letFlowsFinish();
        EXPECT_EQ(questions_.headlines().mid(before), flow.questions + QStringList{Busy});
        EXPECT_FALSE(shielded());
        EXPECT_EQ(controller().selectedImportSlots(), std::set<uint8_t>{2});
        EXPECT_EQ(controller().selectedExportSlots().count(5), 1u);
        device().setBusy(false);
    }
    for (const Flow &flow : flows) {
        if (std::string(flow.name) == "erase")
            continue; // erase starts at once: nothing can come between its check and its start
        SCOPED_TRACE(flow.name);
        const qsizetype before = questions_.headlines().size();
        (window().*flow.button)()->click();
        device().setBusy(true);
        letFlowsFinish();
        EXPECT_EQ(questions_.headlines().mid(before), QStringList{Busy});
        EXPECT_FALSE(controller().progress()->isVisible());
        EXPECT_FALSE(shielded());
        EXPECT_EQ(controller().selectedImportSlots(), std::set<uint8_t>{2});
        EXPECT_EQ(controller().selectedExportSlots().count(5), 1u);
        device().setBusy(false);
    }
}
