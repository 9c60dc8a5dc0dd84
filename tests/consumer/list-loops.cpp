// Lists the loops of a simulated ZVK7210 through the installed framework, the way a third
// program would: its own main loop, the registry, the delegate and the driver's loop query.
// Exits 0 only when the driver read back exactly the loops the device holds.

#include <ZVKDevice/ZVKDevice.h>
#include <ZVKDevice/ZVKDispatch.h>
#include <ZVKDevice/ZVKLoopFormat.h>
#include <ZVKDevice/ZVKSimulatedLoopDevice.h>
#include <ZVKDevice/ZVKSimulatedPlatform.h>
#include <ZVKDevice/ZVKUSBDevice.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>

namespace {

class LoopLister final : public ZVKDeviceDelegate {
public:
    void deviceIsConnected(ZVKDevice &device) override
    {
        auto *loopDevice = dynamic_cast<ZVKUSBDevice *>(&device);
        if (!loopDevice || !loopDevice->loops([this](std::optional<ZVKLoopTable> table) { finish(std::move(table)); }))
            finish(std::nullopt);
    }
    void deviceHasBeenDisconnected(ZVKDevice &) override {}
    void deviceInternalStateChanged(ZVKDevice &, const ZVKStatus &) override {}

    // The table, or nothing when the query failed or did not come back in time.
    std::optional<ZVKLoopTable> wait(std::chrono::seconds limit)
    {
        std::unique_lock lock(mutex_);
        done_.wait_for(lock, limit, [this] { return answered_; });
        return table_;
    }

private:
    void finish(std::optional<ZVKLoopTable> table)
    {
        std::lock_guard lock(mutex_);
        table_ = std::move(table);
        answered_ = true;
        done_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable done_;
    bool answered_ = false;
    std::optional<ZVKLoopTable> table_;
};

} // namespace

int main()
{
    auto platform = std::make_shared<ZVKSimulatedPlatform>();
    auto simulated = std::make_shared<ZVKSimulatedLoopDevice>();
    simulated->preloadDemoLoops();
    ZVKSetPlatform(platform);
    simulated->plugIn(platform);

    auto lister = std::make_shared<LoopLister>();
    ZVKCurrentMainLoop().post([lister] { ZVKDevice::initialize({ZVKDevice::USBModel}, lister); });
    const std::optional<ZVKLoopTable> table = lister->wait(std::chrono::seconds(20));
    if (!table) {
        std::fprintf(stderr, "list-loops: the device did not answer the loop query\n");
        return 1;
    }

    size_t held = 0;
    bool matches = true;
    for (uint8_t slot = 1; slot <= ZVKLoopFormat::SlotCount; ++slot) {
        const auto loop = simulated->loop(slot);
        const auto listed = table->find(slot);
        held += loop.has_value();
        if (loop.has_value() != (listed != table->end()) || (loop && listed->second.samples != loop->samples))
            matches = false;
    }
    for (const auto &[slot, loop] : *table)
        std::printf("slot %d: %u frames, %u bytes, tempo %u, channel %u\n", slot, loop.samples, loop.bytes,
                    unsigned(loop.tempo), unsigned(loop.channel));
    if (held == 0 || !matches) {
        std::fprintf(stderr, "list-loops: the table does not match the %zu loops on the device\n", held);
        return 1;
    }
    // An orderly end: the device goes and the framework's workers finish before the
    // process tears down what they use.
    simulated->unplug();
    if (!ZVKWaitForWorkers(20)) {
        std::fprintf(stderr, "list-loops: the framework's workers did not finish\n");
        return 1;
    }
    return 0;
}
