#pragma once
// The librarian launched as main() launches it, but on a simulated bus with virtual time.
// Each test launches its own, with settings of its own; when it goes, the librarian quits
// as at the end of a session and its windows close, and the bus ends the framework's
// registry, so the next test meets a fresh world.
//
// The librarian reaches the bus through the simulated backend, or, when the environment
// variable ZVK_TEST_BACKEND is "linux", through the real Linux backend and libusb, with
// the simulated device behind an emulated usbfs (the program then runs under umockdev's
// preload library, as ctest starts it).

#include "SimulatedBus.h"

#include "Application/AppDelegate.h"
#include "Application/Window.h"
#include "EmulatedUsbfs.h"
#include "Platform/Linux/ZVKLinuxUSBRules.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>

struct LaunchedApp : SimulatedBus {
    enum class Look { Plain, Styled };

    std::shared_ptr<ZVKSimulatedLoopDevice> device = std::make_shared<ZVKSimulatedLoopDevice>();
    // On the Linux backend: the usbfs the device answers behind, and the backend's
    // subscription to the bus's markers.
    std::unique_ptr<EmulatedUsbfs> usbfs;
    std::unique_ptr<ZVKServiceIterator> markers;
    std::unique_ptr<Window> window;
    std::shared_ptr<AppDelegate> controller;
    // What applicationDidFinishLaunching answered.
    bool launched = false;

    // How long the Linux backend lets a transfer go unanswered. The emulated usbfs answers a
    // transfer inside its submission, before libusb's time-out can end it, so only a
    // transfer that a fault leaves unanswered ever meets these.
    static constexpr ZVKLinuxTimeouts PatientTimeouts{2000, 2000, 1};
    // For a test that leaves transfers unanswered on purpose (ZVKSimulatedFault::Timeout):
    // the time-out is its only way on, and each one costs it this long.
    static constexpr ZVKLinuxTimeouts QuickTimeouts{250, 250, 0};

    // Registers the bundled fonts (and, when Styled, the application's look), puts the
    // simulated services in place and finishes launching. Nothing has settled yet. On the
    // Linux backend, libusb's transfers get the given time-outs.
    static std::unique_ptr<LaunchedApp> launch(Look look = Look::Plain, ZVKLinuxTimeouts timeouts = PatientTimeouts);
    ~LaunchedApp() override;
    // The running test's librarian: launched by the first call of the test, on the test's
    // own settings (useTestSettings) and with the look and the first steps that call asks
    // for, and ended when the test ends (endRunningTest(), which the test programs' main
    // calls then).
    static LaunchedApp &forRunningTest(const QString &settingsName, Look look,
                                       const std::function<void(LaunchedApp &)> &firstSteps);
    static void endRunningTest();

    bool onLinux() const { return usbfs != nullptr; }
    // Runs the main loop until the librarian has heard of every change of the bus so far.
    // The Linux backend hears of them from its own thread, a while later; the simulated
    // one at once.
    bool hearBus();
    // On the Linux backend, the device describes itself so from its next plug-in on. The
    // device must be unplugged.
    void describeDeviceAs(UsbfsLayout layout);

private:
    LaunchedApp() = default;

    UsbfsLayout layout_ = UsbfsLayout::SecondEmptyInterface;
    std::atomic<uint64_t> markersHeard_ = 0;
    uint64_t markersAdded_ = 0;
};

// Standard folders and settings in test mode, in a folder of the running test's own under
// the test program's name, and no firmware server: the check on every connection ends at
// once, off the network. What a test writes there is gone for the next one.
void useTestSettings(const QString &applicationName);
