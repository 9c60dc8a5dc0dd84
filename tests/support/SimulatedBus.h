#pragma once
// The framework's services on a simulated bus with virtual time: the simulated platform, a
// manual clock and a manual main loop, put in place when the bus is made. Each test makes
// its own; when the bus goes, the workers are waited for, the framework's registry is
// ended and the services are taken away again, so the next test starts in a fresh world.

#include <ZVKDevice/ZVKDispatch.h>
#include <ZVKDevice/ZVKDispatchTesting.h>
#include <ZVKDevice/ZVKSimulatedLoopDevice.h>
#include <ZVKDevice/ZVKSimulatedPlatform.h>

#include <memory>

class SimulatedBus {
public:
    // Installs the clock, the main loop and the platform; nothing is registered yet.
    // One bus at a time.
    SimulatedBus();
    virtual ~SimulatedBus();
    SimulatedBus(const SimulatedBus &) = delete;
    SimulatedBus &operator=(const SimulatedBus &) = delete;

    // The bus the running test made, if it made one.
    static SimulatedBus *installed();

    // Plugs the device in and waits until the registry's loop-device driver has opened it
    // and read its version (a factory-blank device has none to read); false if it did not.
    bool plugIn(ZVKSimulatedLoopDevice &device);
    // Unplugs the device and waits until the driver has seen it go.
    bool unplug(ZVKSimulatedLoopDevice &device);

    // Lets every posted task, worker and window event settle, without moving the clock.
    // A notice can queue work that posts back: a few rounds let every chain finish.
    void settle();

    std::shared_ptr<ZVKManualClock> clock = std::make_shared<ZVKManualClock>();
    std::shared_ptr<ZVKManualMainLoop> loop = std::make_shared<ZVKManualMainLoop>(clock);
    std::shared_ptr<ZVKSimulatedPlatform> platform = std::make_shared<ZVKSimulatedPlatform>();
};
