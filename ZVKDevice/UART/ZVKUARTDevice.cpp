#include <ZVKDevice/ZVKUARTDevice.h>

std::unique_ptr<ZVKUARTDevice> ZVKUARTDevice::device() { return std::make_unique<ZVKUARTDevice>(); }
ZVKUARTDevice::ZVKUARTDevice() { setModel(UARTModel); }
ZVKUARTDevice::~ZVKUARTDevice() = default;
