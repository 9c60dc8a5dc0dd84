#pragma once
// ZVKUSBDevice: the ZVK7210 loop device on USB (vendor 0x308A, product 0x0104).

#include <ZVKDevice/ZVKDevice.h>

class ZVKUSBDevice : public ZVKDevice {
public:
    static std::unique_ptr<ZVKUSBDevice> device();
    ZVKUSBDevice();
    ~ZVKUSBDevice() override;
};
