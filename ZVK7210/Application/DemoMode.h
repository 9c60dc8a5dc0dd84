#pragma once
// Demo mode: the librarian on a simulated ZVK7210 preloaded with a few loops of audio,
// so that every flow can be tried without the hardware. It is asked for with the
// environment variable ZVK7210_DEVICE=simulated, or the same key in the settings.

#include <memory>

class ZVKSimulatedLoopDevice;
class ZVKSimulatedPlatform;

class DemoMode {
public:
    static constexpr char Key[] = "ZVK7210_DEVICE";
    static constexpr char Simulated[] = "simulated";

    static bool requested();
    // Installs the simulated bus with the device plugged in; call before the framework starts.
    static std::unique_ptr<DemoMode> start();

    ZVKSimulatedLoopDevice &device() const { return *device_; }

private:
    DemoMode() = default;
    std::shared_ptr<ZVKSimulatedPlatform> platform_;
    std::shared_ptr<ZVKSimulatedLoopDevice> device_;
};
