/*
 * Keeps a USB bus in memory for code that would otherwise watch a real one. Attaching or detaching
 * a device changes devices_ under mutex_, tells the watcher at once and posts a task to the main
 * loop for each subscription whose notice and identity match. Handlers receive the device wrapped
 * as a service, through which they open its USB connection or find its callout path.
 */
#include <ZVKDevice/ZVKSimulatedPlatform.h>

#include <ZVKDevice/ZVKDispatch.h>
#include <ZVKDevice/ZVKSimulatedSerialDevice.h>

#include <algorithm>

namespace {
// All three fields must be equal; none acts as a wildcard when left unset.
bool matches(const ZVKMatching &matching, const ZVKMatching &identity)
{
    return matching.serial == identity.serial && matching.vendor == identity.vendor
           && matching.product == identity.product;
}

class SimulatedService final : public ZVKService {
public:
    explicit SimulatedService(std::shared_ptr<ZVKSimulatedDevice> device) : device_(std::move(device)) {}
    std::unique_ptr<ZVKUSBConnection> openUSB() override { return device_->openUSB(); }
    std::optional<std::string> calloutPath() const override { return device_->calloutPath(); }
    uint16_t vendor() const override { return device_->identity().vendor; }
    uint16_t product() const override { return device_->identity().product; }

private:
    std::shared_ptr<ZVKSimulatedDevice> device_;
};

// The services are new on each call but share the devices, so a service that is kept also keeps
// its device alive after a detach.
std::unique_ptr<ZVKServiceIterator> listOf(const std::vector<std::shared_ptr<ZVKSimulatedDevice>> &devices)
{
    std::vector<std::shared_ptr<ZVKService>> services;
    for (const auto &device : devices)
        services.push_back(std::make_shared<SimulatedService>(device));
    return std::make_unique<ZVKServiceList>(std::move(services));
}
} // namespace

std::unique_ptr<ZVKServiceIterator> ZVKSimulatedPlatform::subscribe(ZVKNotice notice, const ZVKMatching &matching,
                                                                    Handler handler)
{
    // Registering and listing under one lock means that a device attached concurrently is either
    // in the returned list or announced to the handler, not both and not neither.
    std::lock_guard guard(mutex_);
    subscriptions_.push_back(std::make_shared<Subscription>(Subscription{notice, matching, std::move(handler)}));
    std::vector<std::shared_ptr<ZVKSimulatedDevice>> present;
    // A Terminate subscription starts with an empty list, since it has nothing to report yet.
    if (notice == ZVKNotice::Publish) {
        for (const auto &device : devices_)
            if (matches(matching, device->identity()))
                present.push_back(device);
    }
    return listOf(present);
}

void ZVKSimulatedPlatform::waitQuiet(double) {}

std::unique_ptr<ZVKSerialLine> ZVKSimulatedPlatform::serialLine(int file)
{
    if (std::unique_ptr<ZVKSerialLine> line = ZVKSimulatedSerialDevice::lineFor(file))
        return line;
    return ZVKPlatform::serialLine(file);
}

// The bus changes and its notices are posted under one lock, so that concurrent attaches
// and detaches reach the main loop in the order in which they changed the bus.
void ZVKSimulatedPlatform::attach(std::shared_ptr<ZVKSimulatedDevice> device)
{
    if (!device)
        return;
    std::lock_guard guard(mutex_);
    if (std::find(devices_.begin(), devices_.end(), device) != devices_.end())
        return;
    devices_.push_back(device);
    announce(ZVKNotice::Publish, device);
}

void ZVKSimulatedPlatform::detach(const std::shared_ptr<ZVKSimulatedDevice> &device)
{
    std::lock_guard guard(mutex_);
    auto found = std::find(devices_.begin(), devices_.end(), device);
    if (found == devices_.end())
        return;
    devices_.erase(found);
    announce(ZVKNotice::Terminate, device);
}

// A new watcher is first told of the devices already attached, within the lock, so that no change
// slips in between.
void ZVKSimulatedPlatform::setWatcher(Watcher watcher)
{
    std::lock_guard guard(mutex_);
    watcher_ = std::move(watcher);
    if (watcher_)
        for (const auto &device : devices_)
            watcher_(ZVKNotice::Publish, device);
}

std::vector<std::shared_ptr<ZVKSimulatedDevice>> ZVKSimulatedPlatform::attached() const
{
    std::lock_guard guard(mutex_);
    return devices_;
}

// The caller holds mutex_, which also covers the watcher's call; handlers run later, from the main
// loop.
void ZVKSimulatedPlatform::announce(ZVKNotice notice, const std::shared_ptr<ZVKSimulatedDevice> &device)
{
    if (watcher_)
        watcher_(notice, device);
    const ZVKMatching identity = device->identity();
    for (const auto &subscription : subscriptions_) {
        if (subscription->notice != notice || !matches(subscription->matching, identity))
            continue;
        // The task owns shares of the subscription and the device, so both outlast a detach that
        // happens before it runs.
        ZVKCurrentMainLoop().post([subscription, device] {
            auto notice = listOf({device});
            subscription->handler(*notice);
        });
    }
}
