#pragma once
// The librarian launched as main() launches it, but on a simulated bus with virtual time.
// The framework can be initialised only once a process, so a test program launches one
// and keeps it for all its tests.

#include "SimulatedBus.h"

#include "Application/AppDelegate.h"
#include "Application/Window.h"

#include <QString>

#include <memory>

struct LaunchedApp : SimulatedBus {
    enum class Look { Plain, Styled };

    std::shared_ptr<ZVKSimulatedLoopDevice> device = std::make_shared<ZVKSimulatedLoopDevice>();
    std::unique_ptr<Window> window;
    std::shared_ptr<AppDelegate> controller;
    // What applicationDidFinishLaunching answered.
    bool launched = false;

    // Registers the bundled fonts (and, when Styled, the application's look), puts the
    // simulated services in place and finishes launching. Nothing has settled yet.
    // The librarian lives until the process ends, as the framework's registry does.
    static LaunchedApp &launch(Look look = Look::Plain);
};

// Standard folders and settings in test mode, under the test program's own name, and no
// firmware server: the check on every connection ends at once, off the network.
void useTestSettings(const QString &applicationName);
