/*
 * Gives the chrome tests their running application and turns simulated input into events for its
 * controller. A LaunchedApp is obtained for the running test and settled, and the helpers then
 * report whether routeEvent consumed the event.
 */
#include "ChromeTest.h"

#include "Views/Background.h"

#include <QCoreApplication>

LaunchedApp &ChromeTest::launchedApp()
{
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.2"));
    return LaunchedApp::forRunningTest(QStringLiteral("Chrome"), LaunchedApp::Look::Plain,
                                       [](LaunchedApp &launched) { launched.settle(); });
}

bool ChromeTest::sendKey(QObject *receiver, QEvent::Type type, int key, Qt::KeyboardModifiers modifiers)
{
    QKeyEvent event(type, key, modifiers);
    // Only a key the controller leaves alone reaches the receiver; false therefore means it was
    // delivered as usual.
    if (launchedApp().controller->routeEvent(receiver, &event))
        return true;
    QCoreApplication::sendEvent(receiver, &event);
    return false;
}

bool ChromeTest::routeClickRelease(AppDelegate &controller, const QPoint &pointInContent)
{
    QWidget *content = controller.window()->content();
    const QPointF local = pointInContent;
    const QPointF global = content->mapToGlobal(pointInContent);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    return controller.routeEvent(content, &release);
}
