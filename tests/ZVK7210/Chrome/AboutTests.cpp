// The About window: the splash that closes itself, the ways to close it, the version line
// and the link.

#include "ChromeTest.h"
#include "SignalCount.h"
#include "WaitUntil.h"

#include "About/About.h"
#include "About/AboutViews.h"
#include "Style/NamedFont.h"
#include "Style/Palette.h"

#include <ZVKDevice/ZVKFirmwareVersion.h>
#include <ZVKDevice/ZVKUSBDevice.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QLabel>

#include <gtest/gtest.h>

namespace {

// Members with initialisers are set when the fixture is constructed, before SetUp runs, so the
// controller must already exist even when the launch failed.
class AboutTest : public ChromeTest {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so a failed launch is reported
    // once instead of through many misleading checks.
    void SetUp() override { ASSERT_TRUE(app.launched); }

    // WindowText is the palette role a QLabel draws its text with, so this reads the colour the
    // link is shown in.
    QColor linkColor() const { return about.window()->linkLabel()->palette().color(QPalette::WindowText); }

    About &about = *app.controller->about();
};

// Runs first: the launch opened the splash, which closes itself after 1.5 s and then
// never again.
TEST_F(AboutTest, SplashClosesItselfAfterOneAndAHalfSecondsOnlyOnce)
{
    ASSERT_FALSE(about.beenClosed());
    EXPECT_TRUE(about.window()->isVisible());
    // 1.4 s is still short of the 1.5 s limit; the 0.2 s added below brings the loop to 1.6 s,
    // just past it.
    app.loop->advance(1.4);
    EXPECT_TRUE(about.window()->isVisible());
    // Connected before the limit passes, so that the count covers the splash's own closing.
    SignalCount closed(&about, &About::closed);
    app.loop->advance(0.2);
    EXPECT_FALSE(about.window()->isVisible());
    EXPECT_EQ(closed.count(), 1); // the main window's turn
    EXPECT_TRUE(about.beenClosed());

    // Five seconds is more than three times the splash's life, so a timer armed again by reopening
    // would show here.
    app.controller->openAbout();
    app.loop->advance(5);
    EXPECT_TRUE(about.window()->isVisible());
    about.close();
}

TEST_F(AboutTest, ClosesOnAClickOrAListedKeyButNotOnALetter)
{
    AboutBacking *backing = about.window()->backing();
    // True means the key was taken, by the backing or by a parent that Qt passed the ignored event
    // on to.
    auto key = [backing](QEvent::Type type, int code) {
        QKeyEvent event(type, code, Qt::NoModifier);
        QApplication::sendEvent(backing, &event);
        return event.isAccepted();
    };
    for (int code : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_Escape}) {
        SCOPED_TRACE(code);
        app.controller->openAbout();
        EXPECT_TRUE(key(QEvent::KeyPress, code));
        EXPECT_TRUE(about.window()->isVisible()); // presses are only swallowed
        key(QEvent::KeyRelease, code);
        EXPECT_FALSE(about.window()->isVisible());
    }

    app.controller->openAbout();
    // A letter is swallowed on press and on release alike, yet the window stays open.
    EXPECT_TRUE(key(QEvent::KeyPress, Qt::Key_A));
    EXPECT_TRUE(key(QEvent::KeyRelease, Qt::Key_A));
    EXPECT_TRUE(about.window()->isVisible());

    // The mouse closes the window on the press itself, whereas the keys wait for their release.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(100, 100), backing->mapToGlobal(QPointF(100, 100)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(backing, &press);
    EXPECT_FALSE(about.window()->isVisible());
}

TEST_F(AboutTest, LinkLightsUpUnderThePointer)
{
    app.controller->openAbout();
    LinkButton *link = about.window()->linkButton();
    EXPECT_EQ(linkColor(), ZVKLink());
    EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(link, &enter);
    EXPECT_EQ(linkColor(), ZVKLinkHover());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(link, &leave);
    EXPECT_EQ(linkColor(), ZVKLink());

    // Lights the link again first; otherwise the check after closing would pass without anything
    // having been restored.
    QApplication::sendEvent(link, &enter);
    about.close(); // closing restores the resting colour
    EXPECT_EQ(linkColor(), ZVKLink());
}

TEST_F(AboutTest, VersionLineShowsTheDeviceVersionWhileOneIsConnected)
{
    AboutBacking *backing = about.window()->backing();
    EXPECT_EQ(backing->versionLine(), QStringLiteral("1.0.2"));

    // The line ends 15 points from the right edge.
    const std::optional<QPointF> origin = backing->versionOrigin();
    ASSERT_TRUE(origin);
    const QFontMetricsF metrics(*namedFont(QStringLiteral("FiraSans-Light"), 13));
    EXPECT_NEAR(origin->x() + metrics.horizontalAdvance(backing->versionLine()), backing->width() - 15, 0.01);
    // The origin's y is the baseline, so the descent is added to reach the bottom of the text.
    EXPECT_NEAR(origin->y() + metrics.descent(), backing->height() - 13, 0.01);

    app.device->setVersionText("1.20");
    app.device->plugIn(app.platform);
    ZVKDevice *device = ZVKDevice::device(ZVKDevice::USBModel);
    // The version is a pointer that stays null until it has been read, so wait before
    // dereferencing it below.
    ASSERT_TRUE(waitUntil([&] { return device->version() != nullptr; }));
    const QString expected = QStringLiteral("1.0.2 (%1)").arg(QString::fromStdString(device->version()->description()));
    EXPECT_EQ(backing->versionLine(), expected);

    app.device->unplug();
    ASSERT_TRUE(waitUntil([&] { return device->disconnected(); }));
    app.settle();
    EXPECT_EQ(backing->versionLine(), QStringLiteral("1.0.2"));
}

} // namespace
