// Renaming: clicks, typing, Return, Escape, focus, another row; and how a rename looks.
#include "SlotTest.h"

#include "Style/Palette.h"
#include "Slot/SlotFieldEditor.h"

#include <QImage>

#include <set>

TEST_F(SlotTest, ClickOnAnOccupiedUntickedNameTicksTheRowAndRenamesWithTheNameSelected)
{
    Slot &slot = importSlot(4);
    occupy(slot);
    click(slot.field());

    EXPECT_TRUE(slot.selected());
    // Only the tick is reported at this point. The "renaming" call comes with the first typed
    // character, as RenamingAnotherRowEndsTheFirst shows.
    EXPECT_EQ(delegate->calls, std::vector<std::string>{"checkbox 4"});
    EXPECT_TRUE(slot.field()->isEditable());
    EXPECT_TRUE(slot.field()->hasFocus());
    EXPECT_EQ(slot.field()->selectedText(), "Loop 4");
    EXPECT_EQ(slot.background()->imageName(), "Import_field_rename");
    // The rename frame goes with black text, unlike the white used for a ticked row at rest.
    EXPECT_EQ(slot.field()->palette().color(QPalette::Text), QColor(Qt::black));
}

TEST_F(SlotTest, ClicksOnAnEmptyImportNameOrAnyExportNameDoNothing)
{
    occupy(exportSlot(2));
    // Three reasons to ignore a click: an import row without a loop, an empty export row, and an
    // export row that has a loop but whose name cannot be edited.
    for (Slot *slot : {&importSlot(1), &exportSlot(1), &exportSlot(2)}) {
        click(slot->field());
        EXPECT_FALSE(slot->field()->isEditable()) << slot->number();
        EXPECT_FALSE(slot->field()->hasFocus()) << slot->number();
    }
    EXPECT_TRUE(delegate->calls.empty());
}

TEST_F(SlotTest, ReturnStoresTheTrimmedNameAndBlanksStoreNone)
{
    struct Case {
        const char *typed;
        const char *customName;
        const char *shown;
    };
    // Both passes use row 3, so the second starts with "Take 1" stored and the row ticked. Typing
    // blanks must therefore clear an existing custom name and bring back "Loop 3", not merely
    // leave an unset one alone.
    for (const Case &rename : {Case{"  Take 1 ", "Take 1", "Take 1"}, Case{"  ", "", "Loop 3"}}) {
        Slot &slot = importSlot(3);
        occupy(slot);
        click(slot.field());
        type(slot.field(), rename.typed);
        pressAndReleaseKey(slot.field(), Qt::Key_Return);

        EXPECT_FALSE(slot.field()->isEditable()) << rename.typed;
        EXPECT_EQ(slot.customImportName(), rename.customName);
        EXPECT_EQ(slot.field()->text(), rename.shown);
        EXPECT_EQ(slot.name(), rename.shown);
        EXPECT_EQ(slot.background()->imageName(), "Import_field_On");
        // The number outlives the rename: it still says 3 after Return has closed the field. Use
        // isEditable() to learn whether an edit is open.
        EXPECT_EQ(Slot::currentImportSlotInEditingMode(), 3);
    }
}

TEST_F(SlotTest, EscapeEndsRenamingEverywhereKeepingTheTypedText)
{
    Slot &slot = importSlot(2);
    occupy(slot);
    occupy(importSlot(5));
    importSlot(5).setCustomImportName("Snare");
    click(slot.field());
    type(slot.field(), "Kick");
    // Just the release is sent, so ending the rename must hang on the key going up. Escape keeps
    // the typed text here; it does not restore the old name.
    releaseKey(slot.field(), Qt::Key_Escape);

    EXPECT_FALSE(slot.field()->isEditable());
    EXPECT_EQ(slot.customImportName(), "Kick");
    EXPECT_EQ(slot.field()->text(), "Kick");
    // The rows that were not renaming keep what they showed.
    EXPECT_EQ(importSlot(5).field()->text(), "Snare");
    // Row 1 and the export row are empty and must stay blank, while row 5 keeps its custom name.
    // Ending a rename must not fill in default names elsewhere.
    EXPECT_EQ(importSlot(1).field()->text(), QString());
    EXPECT_EQ(exportSlot(1).field()->text(), QString());

    // A second rename starts fresh: every character typed arrives.
    click(slot.field());
    type(slot.field(), "Kick 2");
    pressAndReleaseKey(slot.field(), Qt::Key_Return);
    EXPECT_EQ(slot.customImportName(), "Kick 2");
}

TEST_F(SlotTest, RenamingAnotherRowEndsTheFirst)
{
    occupy(importSlot(5));
    occupy(importSlot(2));
    click(importSlot(5).field());
    type(importSlot(5).field(), "Snare");

    // Nothing is pressed to finish row 5. The click on row 2 alone has to store "Snare" and close
    // that field.
    click(importSlot(2).field());
    EXPECT_FALSE(importSlot(5).field()->isEditable());
    EXPECT_EQ(importSlot(5).customImportName(), "Snare");
    EXPECT_TRUE(importSlot(2).field()->isEditable());

    type(importSlot(2).field(), "Hat");
    EXPECT_EQ(Slot::currentImportSlotInEditingMode(), 2);
    // Each edit is announced once, not once per character: five letters of "Snare" give one
    // "renaming 5". The end of a rename adds no call of its own.
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"checkbox 5", "renaming 5", "checkbox 2", "renaming 2"}));
}

TEST_F(SlotTest, StartingAnEditEndsARenameThatLostItsFocus)
{
    occupy(importSlot(5));
    occupy(importSlot(2));
    click(importSlot(5).field());
    type(importSlot(5).field(), "Snare");
    // Still renaming, but the keys went elsewhere for a moment (another window).
    QFocusEvent away(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(importSlot(5).field(), &away);
    // Losing focus because the window was deactivated does not end a rename, unlike the
    // clearFocus() in the next test.
    ASSERT_TRUE(importSlot(5).field()->isEditable());

    // Called directly, with no click on row 2, so the start of an edit must itself close a rename
    // still open in another row.
    importSlot(2).controlTextDidBeginEditing();
    EXPECT_FALSE(importSlot(5).field()->isEditable());
    EXPECT_EQ(importSlot(5).customImportName(), "Snare");
}

TEST_F(SlotTest, FocusMovingAwayEndsTheRename)
{
    Slot &slot = importSlot(1);
    occupy(slot);
    click(slot.field());
    type(slot.field(), "Loop A");
    // Focus goes while the window stays active, so this counts as leaving the field: the rename
    // ends and the text is stored.
    slot.field()->clearFocus();
    EXPECT_FALSE(slot.field()->isEditable());
    EXPECT_EQ(slot.customImportName(), "Loop A");
}

TEST_F(SlotTest, UntickingARenamedRowShowsTheDefaultNameAndKeepsTheTypedOne)
{
    Slot &slot = importSlot(6);
    occupy(slot);
    click(slot.field());
    type(slot.field(), "Pad");
    // The tick box is clicked with the rename still open, so one click has to store the text,
    // close the field and untick the row.
    click(slot.button());

    EXPECT_FALSE(slot.selected());
    EXPECT_FALSE(slot.field()->isEditable());
    EXPECT_EQ(slot.field()->text(), "Loop 6");
    // The shown text and the stored name now differ on purpose: an unticked row shows "Loop 6"
    // while "Pad" is kept.
    EXPECT_EQ(slot.customImportName(), "Pad");
    EXPECT_EQ(slot.button()->imageName(), "Import_Selector_Off");
    // Ticking and unticking send the same message, so a delegate must ask the row which one
    // happened.
    EXPECT_EQ(delegate->calls.back(), "checkbox 6");
}

TEST_F(SlotTest, AddButtonOfAnEmptyExportRowKeepsItsFieldBlank)
{
    click(exportSlot(4).button());
    // The click is merely passed to the delegate. With no file planned yet, the row has no name to
    // show.
    EXPECT_EQ(delegate->calls, std::vector<std::string>{"add 4"});
    EXPECT_EQ(exportSlot(4).field()->text(), QString());
}

namespace {

// The fill is needed because a new QImage has undefined contents. Rendering into an image of the
// field's own size makes pixel rows equal field coordinates, whatever the scale of the screen.
QImage renderField(SlotField *field)
{
    QImage image(field->size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    field->render(&image);
    return image;
}

} // namespace

// The highlight and the caret stay inside the band 5 to 17 points down the field, and
// Qt's own full-height caret never shows.
TEST_F(SlotTest, SelectionAndCaretAreDrawnInTheEditorBand)
{
    Slot &slot = importSlot(2);
    occupy(slot);
    click(slot.field());
    ASSERT_TRUE(slot.field()->hasSelectedText());

    const QImage selected = renderField(slot.field());
    // The set is ordered, so its first and last elements are the top and bottom rows that carry
    // the highlight.
    std::set<int> highlightRows;
    for (int y = 0; y < selected.height(); ++y)
        for (int x = 0; x < selected.width(); ++x)
            if (selected.pixelColor(x, y) == ZVKTextHighlight())
                highlightRows.insert(y);
    ASSERT_FALSE(highlightRows.empty());
    EXPECT_EQ(*highlightRows.begin(), SlotFieldEditor::BandTop);
    // Rows count from the band's top, so the last is top plus height less one: a top of 5 and a
    // height of 12 end at row 16.
    EXPECT_EQ(*highlightRows.rbegin(), SlotFieldEditor::BandTop + SlotFieldEditor::BandHeight - 1);

    // Two caret positions over the same text differ only in the two caret columns.
    pressAndReleaseKey(slot.field(), Qt::Key_End);
    const QImage atEnd = renderField(slot.field());
    pressAndReleaseKey(slot.field(), Qt::Key_Home);
    const QImage atStart = renderField(slot.field());
    // The text is the same in both images and cancels out, leaving the caret at the end and the
    // caret at the start. Each is one pixel wide, which makes two columns.
    std::set<int> columns;
    std::set<int> rows;
    for (int y = 0; y < atEnd.height(); ++y) {
        for (int x = 0; x < atEnd.width(); ++x) {
            if (atEnd.pixel(x, y) != atStart.pixel(x, y)) {
                columns.insert(x);
                rows.insert(y);
            }
        }
    }
    EXPECT_EQ(columns.size(), 2u);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(*rows.begin(), SlotFieldEditor::BandTop);
    EXPECT_EQ(*rows.rbegin(), SlotFieldEditor::BandTop + SlotFieldEditor::BandHeight - 1);
    // With the first and last rows fixed above, a count equal to the height proves the caret has
    // no gaps. A full-height caret from Qt would add rows outside the band.
    EXPECT_EQ(rows.size(), size_t(SlotFieldEditor::BandHeight));
}
