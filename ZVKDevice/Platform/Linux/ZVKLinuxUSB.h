#pragma once
// The USB half of the Linux backend: one libusb context, its event thread and the
// hot-plug subscriptions made on it.

#include "Platform/Linux/ZVKLinuxUSBRules.h"

#include <ZVKDevice/ZVKPlatform.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct libusb_context;

class ZVKLinuxUSBBus final : public std::enable_shared_from_this<ZVKLinuxUSBBus> {
public:
    // Empty (and said so in the log) when this system offers no USB access.
    static std::shared_ptr<ZVKLinuxUSBBus> open(const ZVKLinuxTimeouts &timeouts);
    ~ZVKLinuxUSBBus();
    ZVKLinuxUSBBus(const ZVKLinuxUSBBus &) = delete;
    ZVKLinuxUSBBus &operator=(const ZVKLinuxUSBBus &) = delete;

    std::unique_ptr<ZVKServiceIterator> subscribe(ZVKNotice notice, const ZVKMatching &matching,
                                                  ZVKPlatform::Handler handler);
    libusb_context *context() const { return context_; }
    const ZVKLinuxTimeouts &timeouts() const { return timeouts_; }

    struct Subscription;

private:
    ZVKLinuxUSBBus(libusb_context *context, const ZVKLinuxTimeouts &timeouts);
    std::vector<std::shared_ptr<ZVKService>> presentDevices(const ZVKMatching &matching);

    libusb_context *context_;
    const ZVKLinuxTimeouts timeouts_;
    bool hotplug_;
    // Shared with the event thread, which may outlive the bus (see the destructor).
    std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
    std::mutex mutex_;
    std::vector<std::unique_ptr<Subscription>> subscriptions_;
    std::thread eventThread_;
};
