#pragma once
// The simulated backend: in-process device models plugged into a fake bus.
//
// Tests, benchmarks and the librarian's demo mode install it with ZVKSetPlatform().
// Attaching and detaching a model delivers arrival and removal notices on the main loop,
// exactly as the Linux backend does for real hardware.

#include <ZVKDevice/ZVKPlatform.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// A device model that can sit on the simulated bus.
class ZVKSimulatedDevice : public std::enable_shared_from_this<ZVKSimulatedDevice> {
public:
    virtual ~ZVKSimulatedDevice() = default;
    // What the model looks like to a subscription.
    virtual ZVKMatching identity() const = 0;
    // A USB model answers a new connection; others (and a model that refuses) answer empty.
    virtual std::unique_ptr<ZVKUSBConnection> openUSB() { return nullptr; }
    // A serial model answers the path of its port.
    virtual std::optional<std::string> calloutPath() const { return std::nullopt; }
};

class ZVKSimulatedPlatform final : public ZVKPlatform, public std::enable_shared_from_this<ZVKSimulatedPlatform> {
public:
    std::unique_ptr<ZVKServiceIterator> subscribe(ZVKNotice notice, const ZVKMatching &matching,
                                                  Handler handler) override;
    void waitQuiet(double seconds) override;
    // On the port of a simulated serial device that lives (attached or not), the device's
    // own line, which keeps the installed clock's time; the system's calls on any other.
    std::unique_ptr<ZVKSerialLine> serialLine(int file) override;

    // attach and detach may be called from any thread; their notices reach the main loop
    // in the order of the calls. Attaching an attached model or detaching a detached one
    // does nothing.
    // Plugs a model in: models attached before a subscription are listed by its first
    // iterator; later ones reach the arrival handlers through the main loop.
    void attach(std::shared_ptr<ZVKSimulatedDevice> device);
    // Pulls a model out: the removal handlers hear of it through the main loop.
    void detach(const std::shared_ptr<ZVKSimulatedDevice> &device);
    std::vector<std::shared_ptr<ZVKSimulatedDevice>> attached() const;

    // Hears every change of the bus at once, in order, on the thread that makes it and
    // while the bus is locked (so it must not attach or detach itself), starting with an
    // arrival for each model attached now. Lets an emulation of another bus follow this
    // one. One watcher at a time; an empty one stops the watching.
    using Watcher = std::function<void(ZVKNotice, const std::shared_ptr<ZVKSimulatedDevice> &)>;
    void setWatcher(Watcher watcher);

private:
    struct Subscription {
        ZVKNotice notice;
        ZVKMatching matching;
        Handler handler;
    };
    // Posts the notice to every matching subscription; called with mutex_ held.
    void announce(ZVKNotice notice, const std::shared_ptr<ZVKSimulatedDevice> &device);

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<ZVKSimulatedDevice>> devices_;
    std::vector<std::shared_ptr<Subscription>> subscriptions_;
    Watcher watcher_;
};
