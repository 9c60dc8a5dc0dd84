#pragma once
// The loop device's driver on a simulated bus of its own, told of the device's arrival as
// the registry would tell it. There is no registry: a benchmark measures the driver alone.

#include <ZVKDevice/ZVKDispatch.h>
#include <ZVKDevice/ZVKSimulatedLoopDevice.h>
#include <ZVKDevice/ZVKSimulatedPlatform.h>
#include <ZVKDevice/ZVKUSBDevice.h>

#include <memory>

struct DriverOnSimulatedBus {
    // Installs the bus as the platform, plugs the simulated device in (loaded beforehand)
    // and hands it to the driver.
    void connect()
    {
        ZVKSetPlatform(platform);
        simulated->plugIn(platform);
        const ZVKMatching matching{false, device->vendor(), device->product()};
        ZVKUSBDevice *driver = device.get();
        arrivals = platform->subscribe(ZVKNotice::Publish, matching,
                                       [driver](ZVKServiceIterator &iterator) { driver->plugged(iterator); });
        device->plugged(*arrivals);
    }

    std::shared_ptr<ZVKSimulatedPlatform> platform = std::make_shared<ZVKSimulatedPlatform>();
    std::shared_ptr<ZVKSimulatedLoopDevice> simulated = std::make_shared<ZVKSimulatedLoopDevice>();
    std::unique_ptr<ZVKUSBDevice> device = std::make_unique<ZVKUSBDevice>();
    std::unique_ptr<ZVKServiceIterator> arrivals;
};
