#include <ZVKDevice/ZVKDevice.h>

#include <ZVKDevice/ZVKDispatch.h>
#include <ZVKDevice/ZVKFirmwareVersion.h>
#include <ZVKDevice/ZVKPlatform.h>
#include <ZVKDevice/ZVKUARTDevice.h>
#include <ZVKDevice/ZVKUSBDevice.h>

#include "ZVKOperatingSystemVersion.h"

#include <map>

namespace {
// The registry: one device object per model until terminate().
// Guarded by the lock the system calls "ZVKDevice.devices".
std::mutex &devicesLock()
{
    static std::mutex lock;
    return lock;
}

// The map itself is never destroyed: a main loop may still fire a poll while static
// objects are torn down. Timers and notices check that their device lives (whileAlive),
// so terminate() may end the objects.
std::map<uint32_t, std::unique_ptr<ZVKDevice>> &devices()
{
    static auto *registry = new std::map<uint32_t, std::unique_ptr<ZVKDevice>>;
    return *registry;
}

// The lock of the class: guards the subscription of one device. Taken before a device's
// lock; recursive because a delegate told of a connection during the subscription may
// come back into the class.
std::recursive_mutex &classLock()
{
    static std::recursive_mutex lock;
    return lock;
}
} // namespace

ZVKDevice::ZVKDevice() = default;
ZVKDevice::~ZVKDevice() = default;

ZVKDevice *ZVKDevice::device(int32_t model)
{
    std::lock_guard guard(devicesLock());
    const auto key = static_cast<uint32_t>(model);
    auto &registry = devices();
    if (auto found = registry.find(key); found != registry.end())
        return found->second.get();

    std::unique_ptr<ZVKDevice> created;
    if (key == UARTModel)
        created = ZVKUARTDevice::device();
    else if (key == USBModel)
        created = ZVKUSBDevice::device();
    if (!created)
        return nullptr;
    ZVKDevice *result = created.get();
    registry.emplace(key, std::move(created));
    return result;
}

void ZVKDevice::terminate()
{
    std::map<uint32_t, std::unique_ptr<ZVKDevice>> ended;
    {
        std::lock_guard guard(devicesLock());
        ended.swap(devices());
    }
    // Outside the registry's lock: a device that goes may still look itself up on the way.
    for (auto &[model, device] : ended)
        device->setDelegate(nullptr);
    ended.clear();
}

void ZVKDevice::initialize(const std::vector<uint32_t> &models, std::shared_ptr<ZVKDeviceDelegate> delegate)
{
    if (!delegate || models.empty())
        return;
    for (const uint32_t model : models) {
        ZVKDevice *device = ZVKDevice::device(static_cast<int32_t>(model));
        if (!device)
            return;
        device->setDelegate(delegate);
        if (!device->delegate())
            return;

        std::lock_guard guard(classLock());
        const ZVKMatching matching{device->uart(), device->vendor(), device->product()};
        ZVKPlatform &platform = ZVKCurrentPlatform();
        // Arrivals first: the iterator also lists the devices already attached, which are
        // opened right here, before initialize returns.
        // A notice after terminate() finds the device gone and leaves the iterator unread.
        auto arrivals = platform.subscribe(
            ZVKNotice::Publish, matching,
            device->whileAlive([device](ZVKServiceIterator &iterator) { device->plugged(iterator); }));
        if (arrivals)
            device->plugged(*arrivals);
        auto removals = platform.subscribe(
            ZVKNotice::Terminate, matching,
            device->whileAlive([device](ZVKServiceIterator &iterator) { device->unplugged(iterator); }));
        while (removals && removals->next()) {}
        device->scheduleTimer(static_cast<double>(device->statusFrequency()));
    }
}

std::shared_ptr<ZVKDeviceDelegate> ZVKDevice::delegate() const
{
    std::lock_guard guard(lock_);
    return delegate_.lock();
}

void ZVKDevice::setDelegate(std::shared_ptr<ZVKDeviceDelegate> delegate)
{
    std::lock_guard guard(lock_);
    delegate_ = delegate;
}

void ZVKDevice::scheduleTimer(double seconds)
{
    ZVKCurrentMainLoop().postAfter(seconds, whileAlive([this] { timer(); }));
}

void ZVKDevice::plugged(ZVKServiceIterator &) {}
void ZVKDevice::unplugged(ZVKServiceIterator &) {}
bool ZVKDevice::uart() const
{
    return false;
}
uint16_t ZVKDevice::vendor() const
{
    return 0;
}
uint16_t ZVKDevice::product() const
{
    return 0;
}
uint16_t ZVKDevice::statusFrequency() const
{
    return 300;
}
bool ZVKDevice::flashFirmware(std::vector<uint8_t>, std::function<void(bool)>)
{
    return false;
}
void ZVKDevice::cancelTransfer() {}
bool ZVKDevice::disconnected()
{
    return false;
}
bool ZVKDevice::factoryBlank()
{
    return false;
}
void ZVKDevice::timer()
{
    timer(true);
}
void ZVKDevice::timer(bool) {}
void ZVKDevice::refresh()
{
    timer(false);
}
std::shared_ptr<const ZVKFirmwareVersion> ZVKDevice::version()
{
    return nullptr;
}
std::string ZVKDevice::name()
{
    return {};
}
bool ZVKDevice::busy()
{
    return false;
}

char ZVKDevice::stage()
{
    std::lock_guard guard(lock());
    return static_cast<char>(state_.stage);
}

void ZVKDevice::setStage(char stage)
{
    std::lock_guard guard(lock());
    state_.stage = static_cast<int8_t>(stage);
}
