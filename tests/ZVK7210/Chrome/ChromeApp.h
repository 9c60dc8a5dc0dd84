#pragma once
// The one librarian of the chrome tests, and the input helpers that drive its windows.

#include "LaunchedApp.h"

#include <QKeyEvent>
#include <QMouseEvent>

LaunchedApp &launchedApp();

// Counts the emissions of one signal while it lives.
class SignalCount {
public:
    template <typename Sender, typename Signal>
    SignalCount(Sender *sender, Signal signal)
        : connection_(QObject::connect(sender, signal, sender, [this] { ++count_; }))
    {
    }
    ~SignalCount() { QObject::disconnect(connection_); }
    int count() const { return count_; }

private:
    int count_ = 0;
    QMetaObject::Connection connection_;
};

// Sends a key press or release through the application, as the window system would.
bool sendKey(QObject *receiver, QEvent::Type type, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// Routes a left-button release at a point of the main window's content through the controller.
bool routeClickRelease(AppDelegate &controller, const QPoint &pointInContent);
