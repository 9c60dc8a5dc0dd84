#include <ZVKDevice/ZVKUSBDevice.h>

std::unique_ptr<ZVKUSBDevice> ZVKUSBDevice::device() { return std::make_unique<ZVKUSBDevice>(); }
ZVKUSBDevice::ZVKUSBDevice() { setModel(USBModel); }
ZVKUSBDevice::~ZVKUSBDevice() = default;
