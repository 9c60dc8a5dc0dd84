/*
 * Puts a manual clock, a manual main loop and a simulated platform in place for the whole process,
 * and takes them away again when the bus goes. Plugging and unplugging act on the simulated
 * device, then wait for the registry's driver to notice, so a true answer means both sides agree.
 */
#include "SimulatedBus.h"

#include "WaitUntil.h"

#include <ZVKDevice/ZVKDevice.h>

#include <ZVKDevice/ZVKLog.h>

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {
SimulatedBus *installedBus = nullptr;
}

SimulatedBus::SimulatedBus()
{
    if (installedBus)
        ADD_FAILURE() << "a second simulated bus while one is in place";
    ZVKSetClock(clock);
    ZVKSetMainLoop(loop);
    ZVKSetPlatform(platform);
    installedBus = this;
}

SimulatedBus::~SimulatedBus()
{
    EXPECT_TRUE(ZVKWaitForWorkers(120.0)) << "a worker outlived its test";
    // A LaunchedApp comes here with its registry already ended, as its own destructor runs before
    // this one.
    ZVKDevice::terminate();
    // What the main loop still holds (polls, the devices' notices) goes with it.
    ZVKSetPlatform(nullptr);
    ZVKSetMainLoop(nullptr);
    ZVKSetClock(nullptr);
    ZVKSetLogSink(nullptr);
    installedBus = nullptr;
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
    // An open connection does not bring the version with it, so it is asked for before the second
    // wait.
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
