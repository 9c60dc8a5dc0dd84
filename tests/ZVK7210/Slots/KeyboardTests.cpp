// The main window without a mouse: the Tab order, Space and Return on the controls, the
// tab shortcuts and the focus ring that only keyboard focus shows.
#include "ConnectedAppTest.h"

#include "Application/Window.h"
#include "Slot/SlotButton.h"
#include "Slot/SlotField.h"
#include "Style/Palette.h"
#include "Views/ArtworkButton.h"
#include "Views/ImageButton.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QShortcut>
#include <QStackedWidget>

namespace {

// A key pressed and released on the focused widget, through the application as the
// window system delivers it.
void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // With no focused widget the assertion returns from this helper alone. The failure is
    // recorded, but the calling test carries on.
    QWidget *target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    QKeyEvent down(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers);
    // Focus is read again because the press may have moved it. After Tab, the release belongs to
    // the widget that has just gained focus.
    QApplication::sendEvent(QApplication::focusWidget(), &up);
}

// Emits the signal of the first shortcut under the window whose whole key sequence matches. No key
// event is sent, so this checks that the shortcut exists and what it is connected to, not how the
// keys are delivered.
void triggerShortcut(QWidget *window, const QKeySequence &keys)
{
    for (QShortcut *shortcut : window->findChildren<QShortcut *>()) {
        if (shortcut->key() == keys) {
            emit shortcut->activated();
            return;
        }
    }
    ADD_FAILURE() << "no shortcut " << keys.toString().toStdString();
}

// Renders the control to an image and counts the pixels that are exactly the highlight colour.
// Blended edge pixels do not match, so the count is a lower bound on what the eye sees as the
// ring.
int ringPixels(QWidget *control)
{
    const QImage image = control->grab().toImage();
    const QColor ring = ZVKTextHighlight();
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += image.pixelColor(x, y) == ring;
    return count;
}

class KeyboardTest : public ConnectedAppTest {
protected:
    // Loops sit in slots 1 and 3 with slot 2 left empty between them, so the Tab walk has a row to
    // skip.
    void SetUp() override
    {
        ConnectedAppTest::SetUp();
        ZVKLoopTable table;
        table[1] = loopOf(48000);
        table[3] = loopOf(96000);
        announce(table);
        controller().selectImportTab();
        window().activateWindow();
        // Qt gives keyboard focus only to widgets of the active window. Without this the setFocus
        // below might leave focusWidget() null, and press() would fail.
        QApplication::setActiveWindow(&window());
        window().importTabButton()->setFocus(Qt::TabFocusReason);
        settle();
    }
    void TearDown() override { controller().deselectAll(); }
};

TEST_F(KeyboardTest, TabWalksTabsRowsThenLowerButtonsAndShiftTabWalksBack)
{
    // Space on the first row's check box ticks it, which enables the buttons that act on ticks.
    importSlot(1).button()->setFocus(Qt::TabFocusReason);
    // This must come before the walk, because Tab passes over disabled widgets and the lower
    // buttons would be missing from the order.
    press(Qt::Key_Space);
    ASSERT_TRUE(importSlot(1).selected());

    // Eleven stops. Row 2 holds no loop, so the walk goes from the name of row 1 straight to the
    // check box of row 3.
    const std::vector<QWidget *> expected = {
        window().importTabButton(),   window().exportTabButton(), window().menuButton(),   importSlot(1).button(),
        importSlot(1).field(),        importSlot(3).button(),     importSlot(3).field(),   window().selectAllButton(),
        window().deselectAllButton(), window().eraseButton(),     window().importButton(),
    };
    window().importTabButton()->setFocus(Qt::TabFocusReason);
    // The starting widget is already the first entry, so ten presses fill the other ten. The
    // eleventh press, after the comparison, is the one that wraps.
    std::vector<QWidget *> forwards = {QApplication::focusWidget()};
    for (size_t i = 1; i < expected.size(); ++i) {
        press(Qt::Key_Tab);
        forwards.push_back(QApplication::focusWidget());
    }
    EXPECT_EQ(forwards, expected);
    press(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), expected.front()) << "Tab wraps round to the tabs";

    // Starting on the first stop, the first step back lands on the last one and the eleventh
    // returns to the start. Reversed, the list must equal the forward order. Backtab with Shift is
    // how Qt reports Shift+Tab.
    std::vector<QWidget *> backwards;
    for (size_t i = 0; i < expected.size(); ++i) {
        press(Qt::Key_Backtab, Qt::ShiftModifier);
        backwards.push_back(QApplication::focusWidget());
    }
    EXPECT_EQ(std::vector<QWidget *>(backwards.rbegin(), backwards.rend()), expected);
}

TEST_F(KeyboardTest, SpaceAndReturnWorkTheImportControls)
{
    // The cases share one window and run in order, so each starts from the ticks the one before
    // left behind. The controls and checks are lambdas, evaluated when their case runs.
    const struct {
        const char *what;
        std::function<QWidget *()> control;
        int key;
        std::function<bool()> done;
    } cases[] = {
        {"Return ticks a row", [this] { return importSlot(3).button(); }, Qt::Key_Return,
         [this] { return importSlot(3).selected(); }},
        {"Return on a name starts its rename", [this] { return importSlot(1).field(); }, Qt::Key_Return,
         [this] { return importSlot(1).field()->isEditable() && importSlot(1).selected(); }},
        {"Space on Select All ticks every loop", [this] { return window().selectAllButton(); }, Qt::Key_Space,
         [this] { return importSlot(1).selected() && importSlot(3).selected(); }},
        {"Return on Deselect All unticks them", [this] { return window().deselectAllButton(); }, Qt::Key_Return,
         [this] { return !importSlot(1).selected() && !importSlot(3).selected(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QWidget *control = c.control();
        // A disabled control cannot take focus, so checking this first tells a disabled button
        // apart from a key that did nothing.
        ASSERT_TRUE(control->isEnabled());
        control->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), control);
        press(c.key);
        EXPECT_TRUE(c.done());
        // Closes the rename opened by Return on a name, so that it does not run on into the next
        // case.
        importSlot(1).endEditing();
    }
}

TEST_F(KeyboardTest, ReturnOnTheRemoveButtonDropsThePlan)
{
    // The page must be switched first: a widget on a hidden page of the stack is not visible and
    // cannot receive focus.
    controller().selectExportTab();
    plan(2, 4096);
    exportSlot(2).refresh();
    settle();
    QWidget *remove = exportSlot(2).x();
    ASSERT_TRUE(remove->isVisible());
    remove->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), remove);
    press(Qt::Key_Return);
    // The plan is held in two places, the row's own file and the controller's set of export slots,
    // and Return has to clear both.
    EXPECT_TRUE(exportSlot(2).exporting().isEmpty());
    EXPECT_EQ(controller().selectedExportSlots().count(2), 0u);
}

TEST_F(KeyboardTest, ControlOneAndTwoPickTheTabs)
{
    // SetUp leaves the Import tab showing, so going to Export first makes both steps a real change
    // of page.
    triggerShortcut(&window(), QKeySequence(Qt::CTRL | Qt::Key_2));
    EXPECT_EQ(window().tabs()->currentIndex(), int(SlotTab::Export));
    triggerShortcut(&window(), QKeySequence(Qt::CTRL | Qt::Key_1));
    EXPECT_EQ(window().tabs()->currentIndex(), int(SlotTab::Import));
    triggerShortcut(&window(), QKeySequence(Qt::CTRL | Qt::Key_Q)); // only looked up: it would end the run
}

TEST_F(KeyboardTest, OnlyKeyboardFocusShowsTheRing)
{
    QWidget *controls[] = {importSlot(1).button(), importSlot(1).field(), window().selectAllButton(),
                           window().exportTabButton()};
    for (QWidget *control : controls) {
        SCOPED_TRACE(control->metaObject()->className());
        control->setFocus(Qt::TabFocusReason);
        // Qt sets this attribute on the window when focus moves by Tab or Backtab. Clearing it
        // makes the focused control paint as if a click had focused it, which gives the baseline
        // count.
        window().setAttribute(Qt::WA_KeyboardFocusChange, false);
        const int byPointer = ringPixels(control);
        // Going one stop on and one back returns to the same control, now with focus that came
        // from the keyboard.
        press(Qt::Key_Tab);
        press(Qt::Key_Backtab, Qt::ShiftModifier);
        ASSERT_EQ(QApplication::focusWidget(), control);
        // The baseline takes out highlight pixels painted for other reasons, such as selected
        // text. A control 100 wide with a baseline of 40 must show more than 140, which the top
        // and bottom edges of a full outline exceed.
        EXPECT_GT(ringPixels(control), byPointer + control->width());
    }
}

} // namespace
