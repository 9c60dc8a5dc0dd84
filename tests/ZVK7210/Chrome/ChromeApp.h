#pragma once
// One librarian launched for the whole test program, as main() launches it, but on a
// simulated bus with virtual time: the framework can be initialised only once a process.

#include "Application/AppDelegate.h"
#include "Application/Window.h"

#include <ZVKDevice/ZVKDispatch.h>
#include <ZVKDevice/ZVKSimulatedLoopDevice.h>
#include <ZVKDevice/ZVKSimulatedPlatform.h>

#include <QKeyEvent>
#include <QMouseEvent>

#include <memory>

struct LaunchedApp {
    std::shared_ptr<ZVKManualClock> clock = std::make_shared<ZVKManualClock>();
    std::shared_ptr<ZVKManualMainLoop> loop = std::make_shared<ZVKManualMainLoop>(clock);
    std::shared_ptr<ZVKSimulatedPlatform> platform = std::make_shared<ZVKSimulatedPlatform>();
    std::shared_ptr<ZVKSimulatedLoopDevice> device = std::make_shared<ZVKSimulatedLoopDevice>();
    std::unique_ptr<Window> window;
    std::shared_ptr<AppDelegate> controller;
    bool launched = false;

    // Lets every posted task and worker settle.
    void settle();
};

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
