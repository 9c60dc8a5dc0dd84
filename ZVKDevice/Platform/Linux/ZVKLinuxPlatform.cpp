#include <ZVKDevice/ZVKPlatform.h>

namespace {
// Placeholder until the libusb and libudev backend lands: finds no device.
class NoDevicesPlatform final : public ZVKPlatform {
    class Empty final : public ZVKServiceIterator {
        std::shared_ptr<ZVKService> next() override { return nullptr; }
    };

public:
    std::unique_ptr<ZVKServiceIterator> subscribe(ZVKNotice, const ZVKMatching &, Handler) override
    {
        return std::make_unique<Empty>();
    }
    void waitQuiet(double) override {}
};
} // namespace

std::shared_ptr<ZVKPlatform> ZVKMakeLinuxPlatform()
{
    return std::make_shared<NoDevicesPlatform>();
}
