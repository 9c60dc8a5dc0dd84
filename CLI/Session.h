#pragma once
// The device a command works on: the real ZVK7210 through the Linux backend, or the
// simulated one (--device simulated, or ZVK7210_DEVICE=simulated) whose slots persist in
// the --state folder. The framework runs on a main loop of its own thread, so a command
// may block its own thread while it waits.

#include "SimulatedState.h"

#include <memory>
#include <optional>
#include <span>
#include <string>

struct Invocation;
class Delegate;
class ZVKSimulatedLoopDevice;
class ZVKSimulatedPlatform;
class ZVKUSBDevice;

class Session {
public:
    // Sets up the backend and serves the loop device; empty, with a line in error and the
    // exit status in status (when given), when the invocation names an unknown device
    // (bad usage) or the state folder cannot be read (failed).
    static std::unique_ptr<Session> open(const Invocation &invocation, std::string &error, int *status = nullptr);
    ~Session();

    // The device when it is connected, else null.
    ZVKUSBDevice *device() const;
    // What to say when there is no device: the framework's reason when it logged one
    // (a device it found but could not open), else that none was found.
    std::string noDeviceText() const;
    bool simulated() const { return simulated_ != nullptr; }
    // Keeps the simulated device's state after a command changed the slots given (or only
    // its version and stage); true without a state folder and on real hardware.
    bool keep(std::span<const uint8_t> changedSlots, std::string &error);

    // Whether the invocation asks for the simulated device.
    static std::optional<bool> wantsSimulated(const Invocation &invocation, std::string &error);

private:
    Session() = default;

    std::shared_ptr<Delegate> delegate_;
    std::shared_ptr<ZVKSimulatedPlatform> platform_;
    std::shared_ptr<ZVKSimulatedLoopDevice> simulated_;
    std::optional<SimulatedState> state_;
    size_t logMark_ = 0;
};
