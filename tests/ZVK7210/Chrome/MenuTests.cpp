// The slide-out menu: keyboard highlight, event routing, the notices that close it and
// the modifier feedback of the firmware entry.

#include "ChromeTest.h"
#include "SignalCount.h"

#include "Views/Background.h"
#include "Menu/Menu.h"
#include "Menu/MenuItem.h"
#include "Views/ImageButton.h"
#include "Misc/WebSite.h"

#include <QApplication>
#include <QDialog>
#include <QSettings>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

// Opens the menu before each test and closes it afterwards. Entries are addressed by their
// position in Menu::entries, with -1 for no entry.
class MenuTest : public ChromeTest {
protected:
    void SetUp() override
    {
        // GoogleTest still calls TearDown after a fatal failure here, so closeMenu also runs when
        // the menu was never opened.
        ASSERT_TRUE(app.launched);
        // These commands open modal dialogs and ask the network; here only their choice counts.
        QObject::disconnect(controller.menu(), &Menu::softwareUpdateChosen, &controller, nullptr);
        // The null slot removes each connection of this signal to the controller, while counters
        // that a test connects to the menu keep working.
        QObject::disconnect(controller.menu(), &Menu::firmwareUpdateChosen, &controller, nullptr);
        controller.openMenu();
        ASSERT_TRUE(controller.menuOpen());
    }
    void TearDown() override { controller.closeMenu(); }

    std::vector<MenuItem *> items() const
    {
        const auto entries = controller.menu()->entries();
        return {entries.begin(), entries.end()};
    }
    // Index of the one highlighted entry, -1 for none; fails on more than one.
    int hovered() const
    {
        int found = -1;
        for (size_t i = 0; i < items().size(); ++i) {
            if (items()[i]->hovered()) {
                EXPECT_EQ(found, -1) << "two entries highlighted";
                found = static_cast<int>(i);
            }
        }
        return found;
    }
    // Sets or clears each entry in turn, so exactly one ends up highlighted; -1 matches no index
    // and clears them all.
    void hover(int index)
    {
        for (size_t i = 0; i < items().size(); ++i)
            items()[i]->setHovered(static_cast<int>(i) == index);
    }
    QWidget *panel() const { return controller.menu()->view(); }
};

TEST_F(MenuTest, ArrowKeysMoveTheHighlightAndStopAtTheEnds)
{
    // The values match the entries' positions, from 0 for About to 5 for Restore, so they can be
    // passed to hover and compared with hovered.
    enum { None = -1, About, Software, Firmware, Website, Backup, Restore };
    // Left acts like Up and Right like Down. With no highlight, Up comes in at the last entry and
    // Down at the first; at either end the highlight stays put instead of wrapping round.
    const struct {
        int from;
        int key;
        int to;
    } cases[] = {
        {None, Qt::Key_Up, Restore},        {None, Qt::Key_Down, About},      {None, Qt::Key_Left, Restore},
        {None, Qt::Key_Right, About},       {About, Qt::Key_Up, About},       {Restore, Qt::Key_Down, Restore},
        {Software, Qt::Key_Down, Firmware}, {Firmware, Qt::Key_Up, Software}, {Website, Qt::Key_Left, Firmware},
        {About, Qt::Key_Right, Software},   {Website, Qt::Key_Down, Backup},  {Restore, Qt::Key_Up, Backup},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "from " << c.from << " key " << c.key);
        hover(c.from);
        // True means that the controller consumed the release, which it does even where the
        // highlight cannot move any further.
        EXPECT_TRUE(sendKey(panel(), QEvent::KeyRelease, c.key));
        EXPECT_EQ(hovered(), c.to);
    }
}

TEST_F(MenuTest, MouseHighlightIsWhereTheKeyboardStarts)
{
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    // Goes straight to the entry's view, because the highlight under the mouse is set there and
    // not by the controller's key routing.
    QApplication::sendEvent(controller.menu()->software()->view(), &enter);
    EXPECT_EQ(hovered(), 1);
    // The key moves on from entry 1, which the mouse lit, to entry 2, so mouse and keyboard share
    // one highlight.
    sendKey(panel(), QEvent::KeyRelease, Qt::Key_Down);
    EXPECT_EQ(hovered(), 2);
    QEvent leave(QEvent::Leave);
    // The firmware entry was lit by the keyboard, yet a Leave on it clears the highlight all the
    // same.
    QApplication::sendEvent(controller.menu()->firmware()->view(), &leave);
    EXPECT_EQ(hovered(), -1);
}

TEST_F(MenuTest, ListedKeysActOnReleaseOnlyWhileOpen)
{
    // Presses go on as usual; so do keys the menu does not know.
    EXPECT_FALSE(sendKey(panel(), QEvent::KeyPress, Qt::Key_Down));
    EXPECT_EQ(hovered(), -1);
    EXPECT_FALSE(sendKey(panel(), QEvent::KeyRelease, Qt::Key_A));

    // Escape is consumed by closing the menu.
    EXPECT_TRUE(sendKey(panel(), QEvent::KeyRelease, Qt::Key_Escape));
    EXPECT_FALSE(controller.menuOpen());
    // isVisibleTo asks whether the button would show if the window did, so the check does not
    // depend on the window being on the screen.
    EXPECT_TRUE(controller.window()->menuButton()->isVisibleTo(controller.window()));
    for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_Escape, Qt::Key_Up, Qt::Key_Down}) {
        SCOPED_TRACE(key);
        // With the menu closed the same releases are not consumed, so they still reach the main
        // window's controls.
        EXPECT_FALSE(sendKey(controller.window()->content(), QEvent::KeyRelease, key));
    }
}

// Both counters run through the whole test, so each step shows which command ran. Return, Space
// and Enter are each used once to trigger an entry.
TEST_F(MenuTest, ReturnRunsTheHighlightedEntryAndTheKeyboardNeverSelectsAFile)
{
    SignalCount firmware(controller.menu(), &Menu::firmwareUpdateChosen);
    SignalCount software(controller.menu(), &Menu::softwareUpdateChosen);
    sendKey(panel(), QEvent::KeyRelease, Qt::Key_Return); // nothing highlighted: nothing happens
    EXPECT_EQ(firmware.count() + software.count(), 0);

    hover(2);
    // Shift and Ctrl are held as they would be for the file choice, yet Space on entry 2 still
    // emits the ordinary firmware command.
    sendKey(panel(), QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
    sendKey(panel(), QEvent::KeyPress, Qt::Key_Control, Qt::ShiftModifier | Qt::ControlModifier);
    sendKey(panel(), QEvent::KeyRelease, Qt::Key_Space, Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_EQ(firmware.count(), 1);
    hover(1);
    sendKey(panel(), QEvent::KeyRelease, Qt::Key_Enter);
    EXPECT_EQ(software.count(), 1);
    EXPECT_TRUE(controller.menuOpen()); // those two commands leave the panel open
}

TEST_F(MenuTest, BackupAndRestoreFollowTheFourEntriesAndAnswerTheKeyboard)
{
    Menu *menu = controller.menu();
    EXPECT_EQ(menu->backup()->title(), "Back Up Device...");
    EXPECT_EQ(menu->restore()->title(), "Restore Backup...");
    // Both positions are mapped into the panel, so the y values can be compared even if the views
    // have different parents.
    EXPECT_GT(menu->backup()->view()->mapTo(panel(), QPoint()).y(),
              menu->website()->view()->mapTo(panel(), QPoint()).y());
    EXPECT_GT(menu->restore()->view()->mapTo(panel(), QPoint()).y(),
              menu->backup()->view()->mapTo(panel(), QPoint()).y());
    // Only which command runs counts here: the flows open folder dialogs.
    QObject::disconnect(menu, &Menu::backupChosen, &controller, nullptr);
    QObject::disconnect(menu, &Menu::restoreChosen, &controller, nullptr);
    SignalCount backup(menu, &Menu::backupChosen);
    SignalCount restore(menu, &Menu::restoreChosen);
    sendKey(panel(), QEvent::KeyRelease, Qt::Key_Up); // in from the bottom: the last entry
    sendKey(panel(), QEvent::KeyRelease, Qt::Key_Return);
    EXPECT_EQ(restore.count(), 1);
    // The highlight stays on Restore after it has run, so one more Up reaches Backup.
    sendKey(panel(), QEvent::KeyRelease, Qt::Key_Up);
    sendKey(panel(), QEvent::KeyRelease, Qt::Key_Space);
    EXPECT_EQ(backup.count(), 1);
    // Restore's count has not moved, so the second key ran Backup alone.
    EXPECT_EQ(restore.count(), 1);
}

TEST_F(MenuTest, ShiftAndCtrlTogetherTurnTheFirmwareEntryIntoTheFileChoice)
{
    MenuItem *firmware = controller.menu()->firmware();
    // The modifiers in each step are those held before the event, so the key itself has to be
    // added on a press and taken away on a release. In the third step both are held and Shift goes
    // up, which leaves Ctrl alone and brings back the plain title.
    const struct {
        QEvent::Type type;
        int key;
        Qt::KeyboardModifiers before;
        const QString &title;
    } steps[] = {
        {QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier, Menu::firmwareTitle()},
        {QEvent::KeyPress, Qt::Key_Control, Qt::ShiftModifier, Menu::selectFirmwareTitle()},
        {QEvent::KeyRelease, Qt::Key_Shift, Qt::ShiftModifier | Qt::ControlModifier, Menu::firmwareTitle()},
        {QEvent::KeyPress, Qt::Key_Shift, Qt::ControlModifier, Menu::selectFirmwareTitle()},
        {QEvent::KeyRelease, Qt::Key_Control, Qt::ShiftModifier | Qt::ControlModifier, Menu::firmwareTitle()},
    };
    for (const auto &step : steps) {
        // The steps build on one another, as the title left by one is where the next begins.
        sendKey(panel(), step.type, step.key, step.before);
        EXPECT_EQ(firmware->title(), step.title);
    }

    // Closing and reopening always shows the plain title and no highlight.
    sendKey(panel(), QEvent::KeyPress, Qt::Key_Shift, Qt::ControlModifier);
    // Makes sure that there is a changed title to reset; otherwise the check after reopening would
    // prove nothing.
    ASSERT_EQ(firmware->title(), Menu::selectFirmwareTitle());
    hover(0);
    controller.closeMenu();
    controller.openMenu();
    EXPECT_EQ(firmware->title(), Menu::firmwareTitle());
    EXPECT_EQ(hovered(), -1);

    // A click without the modifiers runs the firmware-update command.
    SignalCount chosen(controller.menu(), &Menu::firmwareUpdateChosen);
    // Only Shift is held here; without Ctrl it does not make up the pair, so the ordinary command
    // runs.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), firmware->view()->mapToGlobal(QPointF(5, 5)),
                        Qt::LeftButton, Qt::NoButton, Qt::ShiftModifier);
    QApplication::sendEvent(firmware->view(), &release);
    EXPECT_EQ(chosen.count(), 1);
}

TEST_F(MenuTest, ClickOutsideClosesThePanelAndStillReachesItsTarget)
{
    // routeClickRelease expects a point in the content's coordinates, hence the mapping from the
    // panel.
    const QPoint onBody =
        panel()->mapTo(controller.window()->content(), controller.menu()->body()->geometry().center());
    // False means not consumed, which holds for all three clicks; what differs is whether the menu
    // is still open afterwards.
    EXPECT_FALSE(routeClickRelease(controller, onBody));
    EXPECT_TRUE(controller.menuOpen());
    const QPoint onHamburger =
        panel()->mapTo(controller.window()->content(), controller.menu()->hamburger()->geometry().center());
    EXPECT_FALSE(routeClickRelease(controller, onHamburger));
    EXPECT_TRUE(controller.menuOpen());

    EXPECT_FALSE(routeClickRelease(controller, QPoint(60, 200))); // on a slot row: not consumed
    EXPECT_FALSE(controller.menuOpen());
}

TEST_F(MenuTest, PanelCoversTheMenuButtonFromItsTopRightCorner)
{
    const QWidget *button = controller.window()->menuButton();
    const QSize marker = controller.menu()->placementMarker()->size();
    const QRect frame = panel()->geometry();
    // The marker's size is the offset between the two corners: with a 20 by 8 marker, a button
    // corner at (700, 30) puts the panel's at (720, 22).
    EXPECT_EQ(frame.topRight(), button->geometry().topRight() + QPoint(marker.width(), -marker.height()));
    EXPECT_EQ(panel()->parentWidget(), controller.window()->content());
}

TEST_F(MenuTest, MainWindowChangesAndModalDialogsCloseIt)
{
    // Each of these on the main window closes the menu, so the loop opens it anew for every type.
    const QEvent::Type windowChanges[] = {
        QEvent::Move, QEvent::Resize, QEvent::WindowStateChange, QEvent::WindowDeactivate, QEvent::Hide, QEvent::Close};
    for (QEvent::Type type : windowChanges) {
        SCOPED_TRACE(type);
        controller.openMenu();
        QEvent change(type);
        // The event is not consumed, so the window still handles its own change.
        EXPECT_FALSE(controller.routeEvent(controller.window(), &change));
        EXPECT_FALSE(controller.menuOpen());
    }

    controller.openMenu();
    QDialog modeless;
    QEvent show(QEvent::Show);
    // A modeless dialog leaves the main window usable, so the menu may stay open; only the modal
    // one below closes it.
    controller.routeEvent(&modeless, &show);
    EXPECT_TRUE(controller.menuOpen());
    QDialog modal;
    modal.setModal(true);
    controller.routeEvent(&modal, &show);
    EXPECT_FALSE(controller.menuOpen());
}

} // namespace

namespace {

// The host is a setting: anything but a plain host name is refused rather than opened.
TEST(WebSite, AddressIsHttpsOnTheConfiguredHostOnly)
{
    QStandardPaths::setTestModeEnabled(true);
    QSettings settings;
    const struct {
        QVariant host;
        const char *address;
    } cases[] = {
        {QVariant(), "https://www.zvk.example/"},
        {QStringLiteral(" zvk.example "), "https://zvk.example/"},
        {QStringLiteral("zvk.example/elsewhere?x=1"), ""},
        {QStringLiteral("user@zvk.example"), ""},
        {QStringLiteral(""), ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host.toString().toStdString());
        // A null host stands for a setting that was never made, so the key is removed and the
        // built-in host applies.
        if (c.host.isNull())
            settings.remove(QLatin1String(WebSite::HostKey));
        else
            settings.setValue(QLatin1String(WebSite::HostKey), c.host);
        // Blanks around the host are dropped, so " zvk.example " gives the address of zvk.example.
        EXPECT_EQ(WebSite::address().toString(), QString::fromLatin1(c.address));
    }
    // Leaves the setting unset, so the last host tried does not carry over into later uses.
    settings.remove(QLatin1String(WebSite::HostKey));
}

} // namespace
