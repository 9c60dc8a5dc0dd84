/*
 * Finds serial ports behind USB bridges and reports their arrival and removal. Subscribing lists
 * the ports present through one udev context, while a monitor thread with its own context turns
 * later events into plain port records and posts them to the main loop. There deliver() updates
 * the table of known ports and calls the handlers that match. The mutex guards that table and the
 * subscriptions; an eventfd tells the thread to stop.
 */
#include "Platform/Linux/ZVKLinuxSerial.h"

#include "Platform/Linux/ZVKLinuxLog.h"
#include "Platform/Linux/ZVKLinuxUSBRules.h"

#include <ZVKDevice/ZVKDispatch.h>

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {
// Holds a copy of the port, so a removal notice can still give the path and numbers of a device
// that is gone.
class LinuxSerialService final : public ZVKService {
public:
    explicit LinuxSerialService(ZVKLinuxSerialPort port) : port_(std::move(port)) {}
    std::unique_ptr<ZVKUSBConnection> openUSB() override { return nullptr; }
    std::optional<std::string> calloutPath() const override { return port_.devnode; }
    uint16_t vendor() const override { return port_.vendor; }
    uint16_t product() const override { return port_.product; }

private:
    ZVKLinuxSerialPort port_;
};

bool matches(const ZVKMatching &matching, const ZVKLinuxSerialPort &port)
{
    return matching.serial && matching.vendor == port.vendor && matching.product == port.product;
}

// The bridge's numbers: from the parent USB device while it is in sysfs, else from the
// properties udev stored for the tty (a removal event still carries those).
std::optional<uint16_t> bridgeNumber(udev_device *device, udev_device *bridge, const char *attribute,
                                     const char *property)
{
    // Each number falls back by itself: the vendor may come from sysfs and the product from the
    // stored properties.
    if (bridge)
        if (const auto number = ZVKLinuxParseUSBNumber(udev_device_get_sysattr_value(bridge, attribute)))
            return number;
    return ZVKLinuxParseUSBNumber(udev_device_get_property_value(device, property));
}
} // namespace

std::optional<ZVKLinuxSerialPort> ZVKLinuxSerialBus::portOf(udev_device *device)
{
    const char *syspath = udev_device_get_syspath(device);
    const char *devnode = udev_device_get_devnode(device);
    if (!syspath || !devnode || !*devnode)
        return std::nullopt;
    // The parent belongs to the device and goes with it; it needs no unref.
    udev_device *bridge = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
    const auto vendor = bridgeNumber(device, bridge, "idVendor", "ID_VENDOR_ID");
    const auto product = bridgeNumber(device, bridge, "idProduct", "ID_MODEL_ID");
    if (!vendor || !product)
        return std::nullopt;
    // The path and node strings belong to the udev device, which the callers release soon after,
    // so the record copies them.
    return ZVKLinuxSerialPort{syspath, devnode, *vendor, *product};
}

std::shared_ptr<ZVKLinuxSerialBus> ZVKLinuxSerialBus::open()
{
    udev *lookup = udev_new();
    udev *monitorContext = udev_new();
    const int stopEvent = eventfd(0, EFD_CLOEXEC);
    if (!lookup || !monitorContext || stopEvent < 0) {
        ZVKLinuxLog("Serial ports are not available on this system (udev: %s): no serial device will be found",
                    std::strerror(errno));
        if (stopEvent >= 0)
            close(stopEvent);
        // Either context may be null here; udev_unref accepts that.
        udev_unref(monitorContext);
        udev_unref(lookup);
        return nullptr;
    }
    std::shared_ptr<ZVKLinuxSerialBus> bus(new ZVKLinuxSerialBus(lookup, stopEvent));
    // Must follow the creation of the shared pointer: watch() calls weak_from_this(), which yields
    // an empty pointer until a shared_ptr owns the bus. From here watch() owns the monitor's
    // context.
    bus->watch(monitorContext);
    return bus;
}

ZVKLinuxSerialBus::ZVKLinuxSerialBus(udev *lookup, int stopEvent) : lookup_(lookup), stopEvent_(stopEvent) {}

ZVKLinuxSerialBus::~ZVKLinuxSerialBus()
{
    // There is no thread to stop when watch() could not set up the monitor.
    if (monitorThread_.joinable()) {
        const uint64_t one = 1;
        // An eventfd takes writes of eight bytes, and a non-zero count makes it readable, which
        // ends the thread's poll. If the write fails, a join could wait for ever, so the thread is
        // let go instead.
        if (write(stopEvent_, &one, sizeof one) == sizeof one)
            monitorThread_.join();
        else
            monitorThread_.detach();
    }
    close(stopEvent_);
    udev_unref(lookup_);
}

// The monitor thread only reduces each udev event to its port and hands it to the main
// loop; it never holds a reference to the bus, so the bus always ends elsewhere.
void ZVKLinuxSerialBus::watch(udev *monitorContext)
{
    // The "udev" source sends events after the udev daemon has handled them, so the node and the
    // stored properties are ready; the "kernel" source would be too early.
    udev_monitor *monitor = udev_monitor_new_from_netlink(monitorContext, "udev");
    if (!monitor || udev_monitor_filter_add_match_subsystem_devtype(monitor, "tty", nullptr) < 0
        || udev_monitor_enable_receiving(monitor) < 0) {
        ZVKLog("Serial port monitor is not available on this system: only ports present at start are found");
        udev_monitor_unref(monitor);
        udev_unref(monitorContext);
        // The bus stays usable without a monitor: subscribe() still lists the ports present.
        return;
    }
    // The thread takes over the monitor and its context and releases both when its loop ends. It
    // gets the stop descriptor by value, so it needs nothing from the bus itself.
    monitorThread_ = std::thread([monitorContext, monitor, stopEvent = stopEvent_, self = weak_from_this()] {
        pollfd sources[2] = {{udev_monitor_get_fd(monitor), POLLIN, 0}, {stopEvent, POLLIN, 0}};
        for (;;) {
            if (poll(sources, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            // A stop request wins over events still unread, and a broken monitor socket also ends
            // the loop, since poll would otherwise return at once again and again.
            if (sources[1].revents != 0 || (sources[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
                break;
            udev_device *device = udev_monitor_receive_device(monitor);
            if (!device)
                continue;
            const char *action = udev_device_get_action(device);
            const char *syspath = udev_device_get_syspath(device);
            const bool added = action && std::strcmp(action, "add") == 0;
            const bool removed = action && std::strcmp(action, "remove") == 0;
            // Other actions, such as "change", are ignored.
            if ((added || removed) && syspath) {
                // The port is read here, on the monitor's thread, because the device belongs to
                // its context and is released below. The task carries copies and a weak pointer,
                // so it does nothing if the bus is gone by the time it runs.
                ZVKCurrentMainLoop().post([self, added, port = portOf(device), path = std::string(syspath)] {
                    if (const auto bus = self.lock())
                        bus->deliver(added, port, path);
                });
            }
            udev_device_unref(device);
        }
        udev_monitor_unref(monitor);
        udev_unref(monitorContext);
    });
}

void ZVKLinuxSerialBus::deliver(bool added, const std::optional<ZVKLinuxSerialPort> &announced,
                                const std::string &syspath)
{
    std::optional<ZVKLinuxSerialPort> port = announced;
    std::vector<ZVKPlatform::Handler> interested;
    {
        std::lock_guard guard(mutex_);
        if (added) {
            if (!port)
                return;
            known_[syspath] = *port;
        } else {
            // The remembered port is preferred, since the bridge may have left sysfs already. A
            // port stored as 1234:5678 on arrival is still matched by those numbers when its
            // removal event carries none. If neither source knows the port, the event is dropped.
            if (auto found = known_.find(syspath); found != known_.end()) {
                port = found->second;
                known_.erase(found);
            }
            if (!port)
                return;
        }
        const ZVKNotice notice = added ? ZVKNotice::Publish : ZVKNotice::Terminate;
        for (const auto &subscription : subscriptions_)
            if (subscription.notice == notice && matches(subscription.matching, *port))
                interested.push_back(subscription.handler);
    }
    // The handlers are copies called without the mutex, so one of them may subscribe again without
    // a deadlock or disturbing the loop above. Each gets a list of its own.
    for (const auto &handler : interested) {
        ZVKServiceList notice({std::make_shared<LinuxSerialService>(*port)});
        handler(notice);
    }
}

std::unique_ptr<ZVKServiceIterator> ZVKLinuxSerialBus::subscribe(ZVKNotice notice, const ZVKMatching &matching,
                                                                 ZVKPlatform::Handler handler)
{
    std::lock_guard guard(mutex_);
    // Registered before the scan, so a port that arrives meanwhile is not missed: its deliver()
    // waits for the mutex. The subscription also stays when the scan fails, and later arrivals
    // still reach the handler.
    subscriptions_.push_back({notice, matching, std::move(handler)});
    if (notice != ZVKNotice::Publish)
        return std::make_unique<ZVKServiceList>();

    udev_enumerate *enumerate = udev_enumerate_new(lookup_);
    if (!enumerate || udev_enumerate_add_match_subsystem(enumerate, "tty") < 0
        || udev_enumerate_scan_devices(enumerate) < 0) {
        ZVKLog("Serial ports could not be listed: only ports that arrive from now on are found");
        udev_enumerate_unref(enumerate);
        return std::make_unique<ZVKServiceList>();
    }
    std::vector<std::shared_ptr<ZVKService>> present;
    udev_list_entry *entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate))
    {
        udev_device *device = udev_device_new_from_syspath(lookup_, udev_list_entry_get_name(entry));
        // The port may have gone between the scan and this lookup.
        if (!device)
            continue;
        if (const auto port = portOf(device)) {
            // Remembered before the match is tested, so the removal of a port that this
            // subscription does not want can still be identified for another.
            known_[port->syspath] = *port;
            if (matches(matching, *port))
                present.push_back(std::make_shared<LinuxSerialService>(*port));
        }
        udev_device_unref(device);
    }
    udev_enumerate_unref(enumerate);
    if (present.empty())
        ZVKLinuxLog("Serial ports behind USB %04X:%04X: none attached; waiting for one", matching.vendor,
                    matching.product);
    return std::make_unique<ZVKServiceList>(std::move(present));
}

void ZVKLinuxSerialBus::waitQuiet(double seconds)
{
    udev_queue *queue;
    {
        // The mutex covers only the use of the shared lookup context; holding it through the wait
        // would block deliver() and subscribe().
        std::lock_guard guard(mutex_);
        queue = udev_queue_new(lookup_);
    }
    if (!queue)
        return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The time is checked between sleeps of 50 ms, so the wait can overrun a little: with 0.12 s
    // and a busy queue it ends after the third sleep, at about 0.15 s. Zero seconds returns
    // without sleeping.
    while (!udev_queue_get_queue_is_empty(queue) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    udev_queue_unref(queue);
}
