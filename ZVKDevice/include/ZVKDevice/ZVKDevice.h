#pragma once
// ZVKDevice: the base of every device object, the registry of device objects, and the
// delegate protocol through which devices report connection, removal and new status.

#include <ZVKDevice/ZVKStatus.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

class ZVKDevice;
class ZVKFirmwareVersion;
class ZVKServiceIterator;

class ZVKDeviceDelegate {
public:
    virtual ~ZVKDeviceDelegate() = default;
    // On the main loop, synchronously, while the device holds its lock.
    virtual void deviceIsConnected(ZVKDevice &device) = 0;
    // On the main loop, synchronously, while the device holds its lock.
    virtual void deviceHasBeenDisconnected(ZVKDevice &device) = 0;
    // Posted to the main loop.
    virtual void deviceInternalStateChanged(ZVKDevice &device, const ZVKStatus &status) = 0;
};

// Live state of a device.
struct ZVKDeviceState {
    int8_t stage = 0; // 0 when not connected
};

// Results kept between calls.
struct ZVKDeviceCache {
    std::optional<ZVKStatus> status;                   // last status sent to the delegate
    std::shared_ptr<const ZVKFirmwareVersion> version; // version of the last status read
};

class ZVKDevice {
public:
    // Device model numbers.
    static constexpr uint32_t USBModel = 0;
    static constexpr uint32_t UARTModel = 1;

    virtual ~ZVKDevice();
    ZVKDevice(const ZVKDevice &) = delete;
    ZVKDevice &operator=(const ZVKDevice &) = delete;

    // --- The registry (class side) ---

    // Serves the given models: for each, in order, finds its device object, sets the
    // delegate, subscribes to arrivals and removals and schedules the first poll.
    // Call once, on the main loop, after the host has installed its main loop and platform.
    static void initialize(const std::vector<uint32_t> &models, std::shared_ptr<ZVKDeviceDelegate> delegate);
    // The one device object of a model, created on first request; null for unknown models.
    // The registry owns it until terminate().
    static ZVKDevice *device(int32_t model);
    // Ends the registry: every device object goes, with its connection, its subscriptions
    // and the delegate's link; polls and notices still queued for them do nothing when they
    // come. The next device() or initialize() starts afresh. Call on the main loop once
    // every batch and worker of the devices has ended (ZVKWaitForWorkers): a host that
    // closes, or a test that wants a fresh world for its next case.
    static void terminate();

    // --- Properties ---
    int32_t model() const { return model_; }
    std::shared_ptr<ZVKDeviceDelegate> delegate() const;
    void setDelegate(std::shared_ptr<ZVKDeviceDelegate> delegate);

    // The device's own recursive lock: every operation of a device holds it.
    std::recursive_mutex &lock() const { return lock_; }

    // --- Operations that device classes override (base answers in comments) ---
    virtual void plugged(ZVKServiceIterator &iterator);   // nothing
    virtual void unplugged(ZVKServiceIterator &iterator); // nothing
    virtual bool uart() const;                            // false
    virtual uint16_t vendor() const;                      // 0
    virtual uint16_t product() const;                     // 0
    virtual uint16_t statusFrequency() const;             // 300 seconds
    // Starts writing a firmware image; false (and no completion call) when it did not start.
    virtual bool flashFirmware(std::vector<uint8_t> image, std::function<void(bool)> completion); // false
    virtual void cancelTransfer();                                                                // nothing
    virtual bool disconnected();                                                                  // false
    virtual bool factoryBlank();                                                                  // false
    // The action of every poll timer: a periodic poll.
    void timer();
    virtual void timer(bool repeat); // nothing
    // One status read that is always reported.
    void refresh();
    virtual std::shared_ptr<const ZVKFirmwareVersion> version(); // none
    virtual std::string name();                                  // empty
    virtual bool busy();                                         // false
    // The stage of the live state, under the device lock.
    virtual char stage();
    void setStage(char stage);

protected:
    ZVKDevice();
    void setModel(int32_t model) { model_ = model; }
    // Read and written under the device lock by the device classes.
    ZVKDeviceState &state() { return state_; }
    ZVKDeviceCache &cache() { return cache_; }
    // Schedules a one-shot poll (timer()) on the main loop after the given seconds.
    // The timer does not keep the device alive; the registry does.
    void scheduleTimer(double seconds);
    // The step, made to run only while this device lives: what the device queues on the
    // main loop (timers, notices, answers) does nothing once terminate() has ended it.
    // The device object goes on the main loop, where these steps run, so it cannot go
    // while one runs.
    template <typename Step>
    auto whileAlive(Step step) const
    {
        return [alive = std::weak_ptr<const void>(alive_), step = std::move(step)](auto &&...arguments) {
            if (alive.lock())
                step(std::forward<decltype(arguments)>(arguments)...);
        };
    }

private:
    int32_t model_ = 0;
    mutable std::recursive_mutex lock_;
    std::weak_ptr<ZVKDeviceDelegate> delegate_;
    ZVKDeviceState state_;
    ZVKDeviceCache cache_;
    const std::shared_ptr<const void> alive_ = std::make_shared<char>();
};
