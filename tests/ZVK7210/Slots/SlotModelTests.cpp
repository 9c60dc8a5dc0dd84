// The row's state and its look: names, artwork, field frames and colours.
#include "SlotTest.h"

#include "Views/ArtworkButton.h"
#include "Style/Palette.h"

#include <QLabel>

namespace {

QString backgroundImage(Slot &slot)
{
    return slot.background()->imageName();
}

QColor textColour(Slot &slot)
{
    return slot.field()->palette().color(QPalette::Text);
}

// Alpha is stored as an integer, so a half cannot be compared exactly. For example 128 / 255 is
// about 0.502, which is within the 0.01 allowed.
bool isDimmedWhite(const QColor &colour)
{
    return colour.red() == 255 && colour.green() == 255 && colour.blue() == 255 && qAbs(colour.alphaF() - 0.5) < 0.01;
}

} // namespace

TEST_F(SlotTest, EmptyExportRowShowsNothingUntilOccupied)
{
    Slot &slot = exportSlot(3);
    // An empty export row has no default name at all; "Loop 3" appears only once the slot holds a
    // loop.
    EXPECT_EQ(slot.field()->text(), QString());
    EXPECT_TRUE(slot.name().isEmpty());
    EXPECT_EQ(slot.button()->imageName(), "Export_Add_Empty");
    EXPECT_EQ(slot.button()->toolTip(), "Add Loop");
    EXPECT_EQ(slot.numberLabel()->text(), "3");

    occupy(slot);
    EXPECT_EQ(slot.name(), "Loop 3");
    EXPECT_EQ(slot.field()->text(), "Loop 3");
    EXPECT_EQ(slot.button()->imageName(), "Export_Add_Filled");
    EXPECT_EQ(slot.button()->toolTip(), "Overwrite Loop");
}

TEST_F(SlotTest, ImportNameIsTheCustomNameOrTheDefault)
{
    Slot &slot = importSlot(2);
    occupy(slot);
    EXPECT_EQ(slot.name(), "Loop 2");
    slot.setCustomImportName("Take 1");
    // The setter updates the field by itself, with no refresh() needed. An empty string means no
    // custom name and brings the default back.
    EXPECT_EQ(slot.name(), "Take 1");
    EXPECT_EQ(slot.field()->text(), "Take 1");
    slot.setCustomImportName("");
    EXPECT_EQ(slot.name(), "Loop 2");
    EXPECT_EQ(slot.field()->text(), "Loop 2");
}

// How an export row must look while a file is planned for it, depending on whether the slot
// already holds a loop.
struct PlannedWriteCase {
    bool occupied;
    const char *background;
    QColor colour;
    const char *button;
    const char *toolTip;
};

// GoogleTest finds this through the type's namespace, so it must stay beside the struct. Without
// it a failing case would be printed as raw bytes.
void PrintTo(const PlannedWriteCase &planned, std::ostream *out)
{
    *out << (planned.occupied ? "occupied" : "empty") << " row";
}

class PlannedWrite : public SlotTest, public ::testing::WithParamInterface<PlannedWriteCase> {};

TEST_P(PlannedWrite, ShowsTheFileShiftsTheFieldAndThenShowsCompletion)
{
    const PlannedWriteCase &expected = GetParam();
    Slot &slot = exportSlot(4);
    if (expected.occupied)
        occupy(slot);

    // The plan is set first and then marked as not yet written. The row shows the file name
    // without folder or extension.
    slot.setExporting(QUrl::fromLocalFile("/a/b/Drum Groove.aif"));
    slot.setExported(false);
    EXPECT_EQ(slot.field()->text(), "Drum Groove");
    // isHidden() reads the button's own flag, so the answer does not depend on whether its parents
    // are on screen.
    EXPECT_FALSE(slot.x()->isHidden());
    const QRect remove = slot.x()->geometry();
    EXPECT_EQ(slot.field()->geometry(), slot.shiftedFieldFrame());
    // The field moves right to make room for the remove button plus a gap of 3. A button at 30
    // that is 14 wide puts the field's left edge at 47. The right edge stays put, so the field
    // gets narrower.
    EXPECT_EQ(slot.shiftedFieldFrame().left(), remove.left() + remove.width() + 3);
    EXPECT_EQ(slot.shiftedFieldFrame().right(), slot.originalFieldFrame().right());
    EXPECT_EQ(slot.shiftedFieldFrame().top(), slot.originalFieldFrame().top());
    EXPECT_EQ(slot.shiftedFieldFrame().height(), slot.originalFieldFrame().height());
    EXPECT_EQ(backgroundImage(slot), expected.background);
    EXPECT_EQ(textColour(slot), expected.colour);
    EXPECT_EQ(slot.button()->imageName(), expected.button);
    EXPECT_EQ(slot.button()->toolTip(), expected.toolTip);

    // Completion undoes the shift and looks the same for both parameters: an occupied row loses
    // its overwrite colours too.
    slot.setExported(true);
    EXPECT_TRUE(slot.x()->isHidden());
    EXPECT_EQ(slot.field()->geometry(), slot.originalFieldFrame());
    EXPECT_EQ(backgroundImage(slot), "Export_field_Off");
    EXPECT_TRUE(isDimmedWhite(textColour(slot)));
    EXPECT_EQ(slot.name(), "complete");
}

// The closing lambda names the two runs. GoogleTest requires such names to be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(EmptyAndOccupied, PlannedWrite,
                         ::testing::Values(PlannedWriteCase{false, "Export_field_On", ZVKWhite(), "Export_Add_On",
                                                            "Add Loop"},
                                           PlannedWriteCase{true, "Export_field_overwrite", ZVKYellow(),
                                                            "Export_Add_Overwrite", "Overwrite Loop"}),
                         [](const auto &info) { return info.param.occupied ? "Occupied" : "Empty"; });

TEST_F(SlotTest, RemoveButtonDropsThePlanTellingTheDelegateBeforeAndAfter)
{
    Slot &slot = exportSlot(5);
    const QUrl file = QUrl::fromLocalFile("/music/Bass.wav");
    slot.setExporting(file);
    slot.setExported(false);

    slot.x()->click();
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"removing 5", "removed 5"}));
    // The first call must come while the row still holds the file, so the delegate can read what
    // is about to go. By the second call's return the plan is gone.
    EXPECT_EQ(delegate->exportingWhenAboutToBeRemoved, file);
    EXPECT_TRUE(slot.exporting().isEmpty());
    EXPECT_TRUE(slot.x()->isHidden());
    EXPECT_EQ(slot.field()->geometry(), slot.originalFieldFrame());
    EXPECT_EQ(slot.field()->text(), QString());
    EXPECT_EQ(slot.button()->imageName(), "Export_Add_Empty");
}

TEST_F(SlotTest, ImportSelectorFollowsEnabledAndTicked)
{
    Slot &slot = importSlot(1);
    // Without a loop the check box and the name are both disabled, which has its own grey artwork
    // apart from the unticked one.
    EXPECT_FALSE(slot.button()->isEnabled());
    EXPECT_FALSE(slot.field()->isEnabled());
    EXPECT_EQ(slot.button()->imageName(), "Import_Selector_gray");

    occupy(slot);
    EXPECT_EQ(slot.button()->imageName(), "Import_Selector_Off");
    EXPECT_EQ(backgroundImage(slot), "Import_field_Off");
    EXPECT_TRUE(isDimmedWhite(textColour(slot)));

    slot.setSelected(true);
    EXPECT_EQ(slot.button()->imageName(), "Import_Selector_On");
    EXPECT_EQ(backgroundImage(slot), "Import_field_On");
    EXPECT_EQ(textColour(slot), ZVKWhite());

    // A new loop table refreshes the row; a ticked row keeps its ticked look.
    slot.refresh();
    EXPECT_EQ(backgroundImage(slot), "Import_field_On");

    // A row that loses its loop cannot stay ticked: after the refresh the tick is gone along with
    // the name.
    slot.setOccupied(false);
    slot.refresh();
    EXPECT_FALSE(slot.selected());
    EXPECT_EQ(slot.button()->imageName(), "Import_Selector_gray");
    EXPECT_EQ(slot.field()->text(), QString());
}

TEST_F(SlotTest, ResetWhileRenamingLeavesTheFieldAlone)
{
    Slot &slot = importSlot(2);
    occupy(slot);
    // The edit is opened on the field directly, without a click, so the row stays unticked and
    // only isEditable() can tell it that someone is typing.
    slot.field()->setEditable(true);
    slot.field()->setText("Half typ");
    // Normally this would put "Other" in the field at once. During an edit neither it nor the
    // reset may overwrite the half-typed text.
    slot.setCustomImportName("Other");
    slot.resetNameField();
    EXPECT_EQ(slot.field()->text(), "Half typ");
    EXPECT_TRUE(slot.field()->isEditable());
}

TEST_F(SlotTest, OccupiedRowsShowTheLoopLengthInMinutesAndSeconds)
{
    struct Case {
        uint64_t frames;
        const char *shown;
    };
    // At 44,100 frames a second the time is rounded down: 44,099 frames is still 0:00. 83 seconds
    // and 100 frames show as 1:23, and 63,504,000 frames are 1,440 seconds, or 24:00.
    for (const Case &length : {Case{44'099, "0:00"}, Case{44'100 * 83 + 100, "1:23"}, Case{63'504'000, "24:00"}}) {
        for (Slot *slot : {&importSlot(6), &exportSlot(6)}) {
            occupy(*slot, length.frames);
            EXPECT_EQ(slot->lengthLabel()->text(), length.shown) << length.frames;
        }
    }
    importSlot(6).setOccupied(false);
    importSlot(6).refresh();
    EXPECT_EQ(importSlot(6).lengthLabel()->text(), QString());
    // The name field must end before the length label starts, or a long name would run under the
    // time.
    EXPECT_LE(importSlot(6).field()->geometry().right(), importSlot(6).lengthLabel()->geometry().left());
}
