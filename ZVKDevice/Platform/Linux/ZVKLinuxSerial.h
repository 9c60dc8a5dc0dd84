#pragma once
// The serial half of the Linux backend: tty devices behind a USB bridge, found with
// libudev, and a udev monitor on a thread of its own for their arrival and removal.

#include <ZVKDevice/ZVKPlatform.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct udev;
struct udev_device;

// A serial port as the backend knows it: the tty's sysfs path, its device node (the
// call-out path) and the USB numbers of its bridge.
struct ZVKLinuxSerialPort {
    std::string syspath;
    std::string devnode;
    uint16_t vendor = 0;
    uint16_t product = 0;
};

class ZVKLinuxSerialBus final : public std::enable_shared_from_this<ZVKLinuxSerialBus> {
public:
    // Empty (and said so in the log) when udev cannot be reached.
    static std::shared_ptr<ZVKLinuxSerialBus> open();
    ~ZVKLinuxSerialBus();
    ZVKLinuxSerialBus(const ZVKLinuxSerialBus &) = delete;
    ZVKLinuxSerialBus &operator=(const ZVKLinuxSerialBus &) = delete;

    std::unique_ptr<ZVKServiceIterator> subscribe(ZVKNotice notice, const ZVKMatching &matching,
                                                  ZVKPlatform::Handler handler);
    // Waits until udev has no events left to process, or the time is up.
    void waitQuiet(double seconds);

    // The port a udev tty device stands for; empty when it has no device node or no USB
    // bridge with readable numbers.
    static std::optional<ZVKLinuxSerialPort> portOf(udev_device *device);

private:
    struct Subscription {
        ZVKNotice notice;
        ZVKMatching matching;
        ZVKPlatform::Handler handler;
    };
    ZVKLinuxSerialBus(udev *lookup, int stopEvent);
    void watch(udev *monitorContext);
    // On the main loop: one udev event, already reduced to its port.
    void deliver(bool added, const std::optional<ZVKLinuxSerialPort> &port, const std::string &syspath);

    // libudev objects are not thread-safe: the main loop's lookups and the monitor
    // thread each use a udev context of their own.
    udev *lookup_;
    int stopEvent_;
    std::mutex mutex_;
    std::vector<Subscription> subscriptions_;
    std::map<std::string, ZVKLinuxSerialPort> known_; // by syspath: removals find their bridge here
    std::thread monitorThread_;
};
