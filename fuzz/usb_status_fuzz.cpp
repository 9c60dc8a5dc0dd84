// The loop device's answers to the status queries, from a device that says anything.
//
// A scripted connection answers every control request from the input: whether the
// transfer succeeded, timed out or failed, and how many of the asked-for bytes came
// and what they were. The driver reads the status with and without the loop table and
// asks whether the device is busy; every loop table it hands out must describe slots
// 1 to 20 with the sizes the entries imply, and fit the device. The 60-byte table
// reader and the answer record also get the raw input.
//
// Build: cmake --preset fuzz && cmake --build build/fuzz --target usb_status_fuzz
// Run:   build/fuzz/fuzz/usb_status_fuzz -max_total_time=60

#include <ZVKDevice/ZVKFirmwareVersion.h>
#include <ZVKDevice/ZVKLoopFormat.h>
#include <ZVKDevice/ZVKPlatform.h>
#include <ZVKDevice/ZVKUSBDevice.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>

namespace {
void require(bool condition)
{
    if (!condition)
        std::abort();
}

// The driver with the steps this target drives directly: the table reader, the
// connection and the busy query.
class FuzzedUSBDevice final : public ZVKUSBDevice {
public:
    using ZVKUSBDevice::addLoops;
    using ZVKUSBDevice::busy;
    using ZVKUSBDevice::core;
    using ZVKUSBDevice::decore;
};

class ScriptedConnection final : public ZVKUSBConnection {
public:
    explicit ScriptedConnection(FuzzedDataProvider &script) : script_(script) {}

    ZVKTransferResult control(const ZVKSetupPacket &setup, std::span<uint8_t> data, size_t &transferred) override
    {
        require(data.size() == setup.length);
        transferred = 0;
        const auto result = script_.PickValueInArray({ZVKTransferResult::Success, ZVKTransferResult::Success,
                                                      ZVKTransferResult::Timeout, ZVKTransferResult::Failure});
        const size_t length = script_.ConsumeIntegralInRange<size_t>(0, data.size());
        const std::vector<uint8_t> bytes = script_.ConsumeBytes<uint8_t>(length);
        if (result != ZVKTransferResult::Success)
            return result;
        std::copy(bytes.begin(), bytes.end(), data.begin());
        transferred = bytes.size();
        return result;
    }
    ZVKTransferResult readPipe(uint8_t, std::span<uint8_t>, size_t &transferred) override
    {
        transferred = 0;
        return ZVKTransferResult::Failure;
    }
    ZVKTransferResult writePipe(uint8_t, std::span<const uint8_t>, size_t &transferred) override
    {
        transferred = 0;
        return ZVKTransferResult::Failure;
    }
    void abortPipe(uint8_t) override {}
    void clearPipeStall(uint8_t) override {}
    void clearPipeStallBothEnds(uint8_t) override {}

private:
    FuzzedDataProvider &script_;
};

class ScriptedService final : public ZVKService {
public:
    explicit ScriptedService(FuzzedDataProvider &script) : script_(script) {}
    std::unique_ptr<ZVKUSBConnection> openUSB() override { return std::make_unique<ScriptedConnection>(script_); }
    std::optional<std::string> calloutPath() const override { return std::nullopt; }
    uint16_t vendor() const override { return 0x308A; }
    uint16_t product() const override { return 0x0104; }

private:
    FuzzedDataProvider &script_;
};

void checkLoopTable(const ZVKLoopTable &table)
{
    for (const auto &[slot, loop] : table) {
        require(slot >= 1 && slot <= 20 && loop.address == slot - 1);
        require(loop.samples != 0 && loop.tempo != 0 && loop.channel != 0);
        require(loop.bytes == static_cast<uint32_t>(loop.samples * 6u));
        require(loop.alignedBytes % 64 == 0);
        // Rounding up to 64 adds less than 64 bytes, unless the 32-bit sum wrapped around.
        if (loop.bytes <= 0xFFFFFFC0u)
            require(loop.alignedBytes >= loop.bytes && loop.alignedBytes - loop.bytes < 64);
    }
}

void checkStatus(ZVKUSBDevice &device, const std::optional<ZVKStatus> &status, bool withLoops)
{
    if (!status)
        return;
    require(status->version != nullptr && device.version() == status->version);
    require(withLoops || status->loops.empty());
    checkLoopTable(status->loops);
    // A table the driver hands out fits the device, every loop and all of them together.
    uint64_t frames = 0;
    for (const auto &[slot, loop] : status->loops)
        frames += loop.samples;
    require(frames <= ZVKLoopFormat::CapacityFrames);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    const std::span<const uint8_t> input(bytes, size);
    ZVKLoopTable table;
    FuzzedUSBDevice::addLoops(table, input, 0);
    FuzzedUSBDevice::addLoops(table, input.subspan(std::min<size_t>(size, 60)), 10);
    checkLoopTable(table);
    const ACK7210 answer = ACK7210::fromBytes(input);
    require(answer.accepted() == (size <= 4 || input[4] != 'N'));

    FuzzedDataProvider script(bytes, size);
    FuzzedUSBDevice device;
    ScriptedService service(script);
    require(device.core(service));
    for (const bool withLoops : {true, false, true})
        checkStatus(device, device.status(withLoops), withLoops);
    bool counterChanged = false;
    device.busy(&counterChanged);
    if (const auto loops = device.loops())
        checkLoopTable(*loops);
    device.remaining();
    device.decore();
    require(device.version() == nullptr);
    return 0;
}
