// The palette, the image buttons' artwork and state machines, the shield and the alerts.

#include "ChromeTest.h"

#include "Views/ArtworkButton.h"
#include "Views/Shield.h"
#include "Misc/Alert.h"
#include "Views/ColorView.h"
#include "Style/Palette.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Reads the 16-bit components, because an 8-bit reading would round away small deviations from the
// intended value.
TEST(Palette, ComponentsAreExactMultiplesOfOne255th)
{
    const struct {
        const char *name;
        QColor color;
        int red, green, blue;
    } cases[] = {
        {"ZVKBrown", ZVKBrown(), 43, 23, 23},
        {"ZVKGray", ZVKGray(), 170, 162, 162},
        {"ZVKRed", ZVKRed(), 255, 59, 59},
        {"ZVKYellow", ZVKYellow(), 249, 237, 101},
        {"ZVKWhite", ZVKWhite(), 255, 255, 255},
        {"ZVKLink", ZVKLink(), 0, 179, 221},
        {"ZVKLinkHover", ZVKLinkHover(), 173, 225, 255},
        {"ZVKTextHighlight", ZVKTextHighlight(), 152, 215, 254},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // 16-bit components of n * 257 are exactly n / 255, with nothing lost to rounding.
        const QRgba64 exact = c.color.rgba64();
        // Brown's red, for example, is 43 * 257 = 11051; full scale is 255 * 257 = 65535, which is
        // also the opaque alpha checked below.
        EXPECT_EQ(exact.red(), c.red * 257);
        EXPECT_EQ(exact.green(), c.green * 257);
        EXPECT_EQ(exact.blue(), c.blue * 257);
        EXPECT_EQ(exact.alpha(), 65535);
    }
}

// Drives a button the way the window system does: through QApplication, so that a
// disabled button gets (or does not get) its events exactly as in the running program.
struct Pointer {
    // Not owned: the widget must outlive this struct, as it does inside Fixture.
    QWidget *button;
    void enter() { send(QEvent::Enter); }
    void leave() { send(QEvent::Leave); }
    void press() { mouse(QEvent::MouseButtonPress, QPointF(2, 2), Qt::LeftButton); }
    // A move changes no button, so the left one is passed only as held; that is what makes it a
    // drag.
    void dragTo(QPointF point) { mouse(QEvent::MouseMove, point, Qt::NoButton, Qt::LeftButton); }
    // The default point lies inside the button, so a plain release counts as one over it.
    void release(QPointF point = QPointF(2, 2))
    {
        mouse(QEvent::MouseButtonRelease, point, Qt::LeftButton, Qt::NoButton);
    }

    void send(QEvent::Type type)
    {
        // Qt 6 hands an Enter event to the widget as a QEnterEvent, so a bare QEvent of that type
        // will not do.
        if (type == QEvent::Enter) {
            QEnterEvent event(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
            QApplication::sendEvent(button, &event);
        } else {
            QEvent event(type);
            QApplication::sendEvent(button, &event);
        }
    }
    // The point is in the button's own coordinates and may lie outside it, since sendEvent
    // delivers to the given widget wherever the point is.
    void mouse(QEvent::Type type, QPointF point, Qt::MouseButton which, Qt::MouseButtons held = Qt::NoButton)
    {
        QMouseEvent event(type, point, button->mapToGlobal(point), which, held | which, Qt::NoModifier);
        QApplication::sendEvent(button, &event);
    }
};

// Puts one button in a window that is never shown and counts its clicks. The member order matters:
// the button needs the window as its parent, and the pointer needs the button. The window deletes
// the button as its child.
template <typename Button>
struct Fixture {
    QWidget window;
    Button *button = new Button(&window);
    int actions = 0;
    Pointer pointer{button};

    explicit Fixture(const QString &identifier, bool enabled = true)
    {
        button->setIdentifier(identifier);
        // The size fixes which test points hit: (2, 2) and (50, 15) are on the button, (150, 15)
        // is 50 pixels past its right edge.
        button->setGeometry(0, 0, 100, 30);
        button->setEnabled(enabled);
        // The lambda captures this, so a Fixture has to stay where it was constructed.
        QObject::connect(button, &QAbstractButton::clicked, [this] { ++actions; });
    }
};

// For the lower buttons the word before the bracket picks the artwork. When enabled, down shows
// "On" only together with hovering, and hovering alone shows "hover"; when disabled they are gray
// whatever the pointer does. Cancel follows its own rules.
TEST(LowerButton, ImageNameFollowsIdentifierAndState)
{
    struct Case {
        const char *identifier;
        bool enabled, hovering, down;
        const char *image;
    } cases[] = {
        {"Import (lower button)", true, false, false, "Import_button_Off"},
        {"Export (lower button)", true, true, false, "Export_button_hover"},
        {"Erase (lower button)", true, true, true, "Erase_button_On"},
        {"Erase (lower button)", true, false, true, "Erase_button_Off"}, // pressed, dragged off
        {"Erase (lower button)", false, false, false, "Erase_button_Gray"},
        {"Erase (lower button)", false, true, true, "Erase_button_Gray"},
        {"Cancel", false, false, false, "Cancel_button_Off"}, // Cancel never turns gray
        {"Cancel", false, true, false, "Cancel_button_hover"},
        {"Cancel", true, false, true, "Cancel_button_On"}, // "On" even dragged off
        {"Import", true, false, false, ""},
        {"", true, false, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.identifier) + (c.enabled ? " enabled" : " disabled")
                     + (c.hovering ? " hovering" : "") + (c.down ? " down" : ""));
        // Each row gets a fresh button, so no hover or press carries over from the row before.
        Fixture<LowerButton> f(QString::fromLatin1(c.identifier), c.enabled);
        // A row with down but no hovering presses without entering first, which leaves the same
        // state as a press that was dragged off.
        if (c.hovering)
            f.pointer.enter();
        if (c.down)
            f.pointer.press();
        EXPECT_EQ(f.button->imageName(), QString::fromLatin1(c.image));
    }
}

// A click needs both the press and a release over the button; the position at release decides, not
// where the pointer has been in between.
TEST(LowerButton, ActsOnlyOnAReleaseOverItWhileEnabled)
{
    Fixture<LowerButton> f(QStringLiteral("Import (lower button)"));
    f.pointer.enter();
    f.pointer.press();
    f.pointer.release();
    EXPECT_EQ(f.actions, 1);
    // The release must also end the pressed state, or the artwork would stay "On".
    EXPECT_FALSE(f.button->down());

    // Press, drag off (the highlight goes), release off: nothing.
    f.pointer.press();
    EXPECT_EQ(f.button->imageName(), QStringLiteral("Import_button_On"));
    f.pointer.dragTo(QPointF(150, 15));
    EXPECT_EQ(f.button->imageName(), QStringLiteral("Import_button_Off"));
    f.pointer.release(QPointF(150, 15));
    // Still the one action from the first click, so the release outside added nothing.
    EXPECT_EQ(f.actions, 1);

    // Dragging back onto it restores the highlight and the release acts again.
    f.pointer.press();
    f.pointer.dragTo(QPointF(150, 15));
    f.pointer.dragTo(QPointF(50, 15));
    EXPECT_EQ(f.button->imageName(), QStringLiteral("Import_button_On"));
    f.pointer.release(QPointF(50, 15));
    EXPECT_EQ(f.actions, 2);

    // A disabled button is sent the same three events as the first click above, but it neither
    // acts nor leaves its gray image.
    Fixture<LowerButton> disabled(QStringLiteral("Erase (lower button)"), false);
    disabled.pointer.enter();
    disabled.pointer.press();
    disabled.pointer.release();
    EXPECT_EQ(disabled.actions, 0);
    EXPECT_EQ(disabled.button->imageName(), QStringLiteral("Erase_button_Gray"));
}

// The image depends on hovering alone: the button starts disabled, is then pressed, and still
// shows the hover artwork. Being enabled matters only for the action.
TEST(XButton, HoverIsItsOnlyState)
{
    Fixture<XButton> f(QStringLiteral("x"), false);
    EXPECT_EQ(f.button->imageName(), QStringLiteral("Export_X"));
    f.pointer.enter();
    f.pointer.press();
    EXPECT_EQ(f.button->imageName(), QStringLiteral("Export_X_Hover"));
    f.pointer.release();
    EXPECT_EQ(f.actions, 0); // disabled

    Fixture<XButton> enabled(QStringLiteral("x"));
    enabled.pointer.enter();
    enabled.pointer.press();
    enabled.pointer.release();
    EXPECT_EQ(enabled.actions, 1);
    // Without an identifier there is no image name; the temporary fixture lives until the end of
    // this statement.
    EXPECT_TRUE(Fixture<XButton>(QString()).button->imageName().isEmpty());
}

// Unlike LowerButton, this one decides by the last Enter or Leave instead of the pointer's
// position, and being disabled changes its image but does not stop its action.
TEST(MassSelectionButton, ImageNamesAndActionEvenWhileDisabled)
{
    Fixture<MassSelectionButton> f(QStringLiteral("SelectAll"));
    EXPECT_EQ(f.button->imageName(), QStringLiteral("SelectAll_Base"));
    f.pointer.enter();
    EXPECT_EQ(f.button->imageName(), QStringLiteral("SelectAll_Hover"));
    f.pointer.press();
    EXPECT_EQ(f.button->imageName(), QStringLiteral("SelectAll_Press"));
    // Dragging does not move the highlight: only entering and leaving do.
    f.pointer.dragTo(QPointF(150, 15));
    EXPECT_TRUE(f.button->hovering());
    // Released 50 pixels outside, yet it acts, because no Leave has arrived and the button still
    // counts as hovered.
    f.pointer.release(QPointF(150, 15));
    EXPECT_EQ(f.actions, 1);

    Fixture<MassSelectionButton> disabled(QStringLiteral("DeselectAll"), false);
    disabled.pointer.enter();
    disabled.pointer.press();
    EXPECT_EQ(disabled.button->imageName(), QStringLiteral("DeselectAll_Gray"));
    disabled.pointer.release();
    // The click counts although the button is disabled and shows its gray image.
    EXPECT_EQ(disabled.actions, 1);
    EXPECT_FALSE(disabled.button->down());

    // After a Leave the same press and release do nothing, so hovering, not the enabled state, is
    // the condition; the count stays at 1.
    disabled.pointer.leave();
    disabled.pointer.press();
    disabled.pointer.release();
    EXPECT_EQ(disabled.actions, 1);
}

// Paints the view over a red image that stands for the parent. DrawChildren is passed without
// DrawWindowBackground, so the view's own window background does not cover the red and only what
// it paints itself shows.
QImage rendered(QWidget &view, QSize size)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QPainter painter(&image);
    view.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

TEST(ColorView, LaysItsColourOverTheParentAndClearLeavesItSeeThrough)
{
    ColorView view;
    view.resize(10, 10);
    // Integer division gives an alpha of 255 * 17 / 100 = 43.
    view.setColor(QColor(255, 255, 255, 255 * 17 / 100));
    const QColor hovered = rendered(view, QSize(10, 10)).pixelColor(5, 5);
    EXPECT_EQ(hovered.alpha(), 255);
    EXPECT_EQ(hovered.red(), 255);
    // Red has no green, so the result is the white's share, 255 * 43 / 255 = 43; the tolerance of
    // 1 allows for rounding in the blend. Red stays at 255 because both colours have it in full.
    EXPECT_NEAR(hovered.green(), 43, 1); // 17 % white over red
    view.setColor(std::nullopt);
    // With no colour set nothing is painted, and the red comes through unchanged.
    EXPECT_EQ(rendered(view, QSize(10, 10)).pixelColor(5, 5), QColor(Qt::red));
}

TEST(Shield, TakesEveryClickMeantForWhatLiesBeneath)
{
    QWidget content;
    content.resize(200, 100);
    auto *button = new QPushButton(&content);
    button->setGeometry(10, 10, 80, 30);
    content.show();
    // Declared after content so that it is destroyed first; a parent still holding it as a child
    // would otherwise try to delete an object on the stack.
    Shield shield;
    shield.layOver(&content);
    // childAt returns the topmost child at a point, and (20, 20) lies within the button, so
    // getting the shield shows that it is on top.
    EXPECT_EQ(content.childAt(20, 20), &shield);
    content.resize(400, 300);
    // The shield has to follow its parent's size, or the area gained by the resize would take
    // clicks again.
    EXPECT_EQ(shield.size(), QSize(400, 300));
    shield.lift();
    EXPECT_EQ(content.childAt(20, 20), button);
}

// Answers the alert once the modal loop runs, then reports which button ended it.
Alert::Response answer(Alert &alert, std::function<void()> action)
{
    // The zero timer fires only once runModal spins the event loop. The action must therefore end
    // the alert itself, or this call never returns.
    QTimer::singleShot(0, &alert, action);
    return alert.runModal();
}

TEST(Alert, ButtonsInOrderWithAnInvisibleCancelThatEscapeChooses)
{
    struct Case {
        std::unique_ptr<Alert> alert;
        QStringList titles;
    };
    Case cases[] = {
        {Alert::alertWithHeadline(QStringLiteral("Done")), {"OK", "Cancel"}},
        {Alert::alertWithHeadline(QStringLiteral("Failed"), QStringLiteral("Try again.")), {"OK", "Cancel"}},
        {Alert::yesOrNoAlertWithHeadline(QStringLiteral("Replace?")), {"Yes", "No", "Cancel"}},
        {Alert::yesOrNoAlertWithHeadline(QStringLiteral("Replace?"), QStringLiteral("Slot 3")),
         {"Yes", "No", "Cancel"}},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.alert->text().toStdString());
        QStringList titles;
        // The list includes the invisible Cancel, which is why it appears in the expected titles.
        for (QAbstractButton *button : c.alert->orderedButtons())
            titles << button->text();
        EXPECT_EQ(titles, c.titles);
        auto *cancel = c.alert->orderedButtons().last();
        EXPECT_EQ(c.alert->escapeButton(), cancel);

        Alert &alert = *c.alert;
        // The response equals the button's position in the list, and Cancel is last: 1 for OK and
        // Cancel, 2 for Yes, No and Cancel.
        EXPECT_EQ(answer(alert,
                         [&alert, cancel] {
                             EXPECT_TRUE(alert.isVisible());
                             EXPECT_TRUE(cancel->isHidden());
                             QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                             QApplication::sendEvent(&alert, &escape);
                         }),
                  Alert::Response(c.titles.size() - 1));
        // Runs the same alert a second time, so an earlier answer must not stick to it.
        EXPECT_EQ(answer(alert, [&alert] { alert.orderedButtons().first()->click(); }), Alert::FirstButton);
    }
    auto yesOrNo = Alert::yesOrNoAlertWithHeadline(QStringLiteral("Replace?"), QStringLiteral("Slot 3"));
    EXPECT_EQ(yesOrNo->informativeText(), QStringLiteral("Slot 3"));
    Alert &alert = *yesOrNo;
    // Position 1 is "No", the second of the visible buttons.
    EXPECT_EQ(answer(alert, [&alert] { alert.orderedButtons().at(1)->click(); }), Alert::SecondButton);
}

// An alert sits over the main window and blocks it alone; its one visible button stands in
// the middle, the invisible one taking no room; closing it gives the main window its focus back.
TEST(Alert, CentredOnTheMainWindowWhichGetsItsFocusBack)
{
    LaunchedApp &app = ChromeTest::launchedApp();
    Window &window = *app.controller->window();
    window.activateWindow();
    // Enabled before the focus is set, since a disabled widget cannot take it; the last check
    // needs a known focus widget to return to.
    window.importButton()->setEnabled(true);
    window.importButton()->setFocus();
    ASSERT_EQ(Alert::mainWindow(), &window);

    const std::unique_ptr<Alert> shown = Alert::alertWithHeadline(QStringLiteral("Device is busy. Try again later."));
    EXPECT_EQ(shown->parentWidget(), &window);
    EXPECT_EQ(shown->windowModality(), Qt::WindowModal);
    Alert &alert = *shown;
    EXPECT_EQ(answer(alert,
                     [&alert, &window] {
                         // The distance is the sum of both axes, so 2 allows one pixel of rounding
                         // in each.
                         EXPECT_LE((alert.frameGeometry().center() - window.frameGeometry().center()).manhattanLength(),
                                   2);
                         QAbstractButton *ok = alert.orderedButtons().first();
                         // Mapped into the alert's coordinates to compare with half its width; a
                         // hidden button that still took up room would push OK to one side.
                         const int middle = ok->mapTo(&alert, ok->rect().center()).x();
                         EXPECT_LE(std::abs(middle - alert.width() / 2), 1) << "OK at " << middle;
                         ok->click();
                     }),
              Alert::FirstButton);
    // Activation and focus come back through events, so these are delivered before looking.
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::activeWindow(), &window);
    EXPECT_EQ(QApplication::focusWidget(), window.importButton());
}

} // namespace
