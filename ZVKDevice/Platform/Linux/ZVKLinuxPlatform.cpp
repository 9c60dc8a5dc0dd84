/*
 * Routes a subscription to the serial bus or the USB bus, as the matching asks, and opens either
 * bus on first need. The buses do the finding and the notifying; this layer only owns them and
 * passes calls on.
 */
#include "Platform/Linux/ZVKLinuxPlatform.h"

#include "Platform/Linux/ZVKLinuxSerial.h"
#include "Platform/Linux/ZVKLinuxUSB.h"

#include <mutex>

namespace {
// USB devices through libusb, serial ports through udev. Each half starts on the first
// subscription that needs it, so a host that serves only the loop device never opens udev.
class LinuxPlatform final : public ZVKPlatform {
public:
    explicit LinuxPlatform(const ZVKLinuxTimeouts &timeouts) : timeouts_(timeouts) {}

    std::unique_ptr<ZVKServiceIterator> subscribe(ZVKNotice notice, const ZVKMatching &matching,
                                                  Handler handler) override
    {
        if (matching.serial) {
            if (const auto bus = serialBus())
                return bus->subscribe(notice, matching, std::move(handler));
        } else if (const auto bus = usbBus()) {
            return bus->subscribe(notice, matching, std::move(handler));
        }
        // The bus could not be opened: the caller sees no devices, and the handler is dropped.
        return std::make_unique<ZVKServiceList>();
    }

    void waitQuiet(double seconds) override
    {
        // This also opens the serial bus when no subscription has done so yet.
        if (const auto bus = serialBus())
            bus->waitQuiet(seconds);
    }

private:
    std::shared_ptr<ZVKLinuxUSBBus> usbBus()
    {
        // A failed open counts as done: the empty pointer stays, so later subscriptions neither
        // try again nor repeat the log line. The same holds for the serial half.
        std::call_once(usbOpened_, [this] { usb_ = ZVKLinuxUSBBus::open(timeouts_); });
        return usb_;
    }

    std::shared_ptr<ZVKLinuxSerialBus> serialBus()
    {
        std::call_once(serialOpened_, [this] { serial_ = ZVKLinuxSerialBus::open(); });
        return serial_;
    }

    const ZVKLinuxTimeouts timeouts_;
    std::once_flag usbOpened_;
    std::shared_ptr<ZVKLinuxUSBBus> usb_;
    std::once_flag serialOpened_;
    std::shared_ptr<ZVKLinuxSerialBus> serial_;
};
} // namespace

std::shared_ptr<ZVKPlatform> ZVKMakeLinuxPlatform(const ZVKLinuxTimeouts &timeouts)
{
    return std::make_shared<LinuxPlatform>(timeouts);
}

std::shared_ptr<ZVKPlatform> ZVKMakeLinuxPlatform()
{
    return ZVKMakeLinuxPlatform(ZVKLinuxTimeouts{});
}
