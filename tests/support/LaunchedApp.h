#pragma once
// The librarian launched as main() launches it, but on a simulated bus with virtual time.
// The framework can be initialised only once a process, so a test program launches one
// and keeps it for all its tests.

#include "Application/AppDelegate.h"
#include "Application/Window.h"

#include <ZVKDevice/ZVKDispatch.h>
#include <ZVKDevice/ZVKDispatchTesting.h>
#include <ZVKDevice/ZVKSimulatedLoopDevice.h>
#include <ZVKDevice/ZVKSimulatedPlatform.h>

#include <QString>

#include <memory>

struct LaunchedApp {
    enum class Look { Plain, Styled };

    std::shared_ptr<ZVKManualClock> clock = std::make_shared<ZVKManualClock>();
    std::shared_ptr<ZVKManualMainLoop> loop = std::make_shared<ZVKManualMainLoop>(clock);
    std::shared_ptr<ZVKSimulatedPlatform> platform = std::make_shared<ZVKSimulatedPlatform>();
    std::shared_ptr<ZVKSimulatedLoopDevice> device = std::make_shared<ZVKSimulatedLoopDevice>();
    std::unique_ptr<Window> window;
    std::shared_ptr<AppDelegate> controller;
    // What applicationDidFinishLaunching answered.
    bool launched = false;

    // Registers the bundled fonts (and, when Styled, the application's look), puts the
    // simulated services in place and finishes launching. Nothing has settled yet.
    // The librarian lives until the process ends, as the framework's registry does.
    static LaunchedApp &launch(Look look = Look::Plain);

    // Lets every posted task, worker and window event settle, without moving the clock.
    // A notice can queue work that posts back: a few rounds let every chain finish.
    void settle();
};

// Standard folders and settings in test mode, under the test program's own name, and no
// firmware server: the check on every connection ends at once, off the network.
void useTestSettings(const QString &applicationName);
