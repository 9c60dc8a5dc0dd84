/*
 * Builds the one LaunchedApp that the whole process shares, and feeds input to it. The first call
 * to launchedApp installs the clock, main loop and platform, then creates the window and
 * controller, launches and settles; later calls return the same object. The input helpers hand
 * their events to routeEvent, where true means the event was consumed.
 */
#include "LaunchedApp.h"

#include "Application/Background.h"
#include "Misc/NamedFont.h"

#include <QApplication>
#include <QCoreApplication>

void LaunchedApp::settle()
{
    // Workers finish first, so that what they leave for the loop is run next, and Qt events queued
    // by either are delivered last.
    ZVKWaitForWorkers();
    loop->runUntilIdle();
    QCoreApplication::processEvents();
}

LaunchedApp &launchedApp()
{
    static LaunchedApp *app = [] {
        auto *launched = new LaunchedApp;
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.2"));
        registerBundledFonts();
        ZVKSetClock(launched->clock);
        ZVKSetMainLoop(launched->loop);
        ZVKSetPlatform(launched->platform);
        launched->window = std::make_unique<Window>();
        launched->controller = std::make_shared<AppDelegate>(launched->window.get());
        launched->launched = launched->controller->applicationDidFinishLaunching();
        launched->settle();
        return launched;
    }();
    return *app;
}

bool sendKey(QObject *receiver, QEvent::Type type, int key, Qt::KeyboardModifiers modifiers)
{
    QKeyEvent event(type, key, modifiers);
    if (launchedApp().controller->routeEvent(receiver, &event))
        return true;
    QCoreApplication::sendEvent(receiver, &event);
    return false;
}

bool routeClickRelease(AppDelegate &controller, const QPoint &pointInContent)
{
    QWidget *content = controller.window()->content();
    const QPointF local = pointInContent;
    const QPointF global = content->mapToGlobal(pointInContent);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    return controller.routeEvent(content, &release);
}
