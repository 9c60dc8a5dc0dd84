#pragma once
// ZVKUARTDevice: the VEXO, reached over a USB-serial bridge (vendor 0x0403, product 0x6015).

#include <ZVKDevice/ZVKDevice.h>

class ZVKUARTDevice : public ZVKDevice {
public:
    static std::unique_ptr<ZVKUARTDevice> device();
    ZVKUARTDevice();
    ~ZVKUARTDevice() override;
};
