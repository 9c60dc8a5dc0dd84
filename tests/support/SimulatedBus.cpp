#include "SimulatedBus.h"

#include "WaitUntil.h"

#include <ZVKDevice/ZVKDevice.h>

#include <QCoreApplication>

namespace {
SimulatedBus *installedBus = nullptr;
}

SimulatedBus::SimulatedBus()
{
    ZVKSetClock(clock);
    ZVKSetMainLoop(loop);
    ZVKSetPlatform(platform);
    installedBus = this;
}

SimulatedBus *SimulatedBus::installed()
{
    return installedBus;
}

bool SimulatedBus::plugIn(ZVKSimulatedLoopDevice &device)
{
    device.plugIn(platform);
    ZVKDevice *driver = ZVKDevice::device(ZVKDevice::USBModel);
    if (!waitUntil([&] { return !driver->disconnected(); }))
        return false;
    if (device.stage() == 'b')
        return true;
    driver->refresh();
    return waitUntil([&] { return driver->version() != nullptr; });
}

bool SimulatedBus::unplug(ZVKSimulatedLoopDevice &device)
{
    device.unplug();
    ZVKDevice *driver = ZVKDevice::device(ZVKDevice::USBModel);
    return waitUntil([&] { return driver->disconnected(); });
}

void SimulatedBus::settle()
{
    for (int round = 0; round < 3; ++round) {
        ZVKWaitForWorkers();
        loop->runUntilIdle();
        QCoreApplication::processEvents();
    }
}
