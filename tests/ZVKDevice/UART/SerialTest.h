#pragma once
// A serial device driven through a real pseudo-terminal: a simulated VEXO on the
// simulated bus, a ZVKUARTDevice of the test's own, a delegate that records what it hears
// and a capture of the log. Time is virtual: the replies' pauses and the driver's reply
// time-outs move the test's clock and take no real time, and every frame the driver has
// written is in the model's frames() when its write returns.

#include <ZVKDevice/ZVKDispatch.h>
#include <ZVKDevice/ZVKDispatchTesting.h>
#include <ZVKDevice/ZVKFirmwareVersion.h>
#include <ZVKDevice/ZVKLog.h>
#include <ZVKDevice/ZVKSimulatedSerialDevice.h>
#include <ZVKDevice/ZVKUARTDevice.h>

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

class RecordingDelegate final : public ZVKDeviceDelegate {
public:
    void deviceIsConnected(ZVKDevice &) override
    {
        ++connected;
        if (throwOnNotice)
            throw std::runtime_error("delegate failure");
    }
    void deviceHasBeenDisconnected(ZVKDevice &) override
    {
        ++disconnected;
        if (throwOnNotice)
            throw std::runtime_error("delegate failure");
    }
    void deviceInternalStateChanged(ZVKDevice &, const ZVKStatus &) override {}

    int connected = 0;
    int disconnected = 0;
    bool throwOnNotice = false;
};

// A service of the test's own making, for ports the simulated bus would never announce.
class FakeService final : public ZVKService {
public:
    FakeService(std::optional<std::string> path, uint16_t vendor, uint16_t product)
        : path_(std::move(path)), vendor_(vendor), product_(product)
    {
    }
    std::unique_ptr<ZVKUSBConnection> openUSB() override { return nullptr; }
    std::optional<std::string> calloutPath() const override { return path_; }
    uint16_t vendor() const override { return vendor_; }
    uint16_t product() const override { return product_; }

private:
    std::optional<std::string> path_;
    uint16_t vendor_;
    uint16_t product_;
};

// Lists the given services and remembers how far it was read.
class ServiceList final : public ZVKServiceIterator {
public:
    explicit ServiceList(std::vector<std::shared_ptr<ZVKService>> services) : services_(std::move(services)) {}
    std::shared_ptr<ZVKService> next() override
    {
        return position_ < services_.size() ? services_[position_++] : nullptr;
    }
    bool drained() const { return position_ == services_.size(); }

private:
    std::vector<std::shared_ptr<ZVKService>> services_;
    size_t position_ = 0;
};

class SerialTest : public ::testing::Test {
protected:
    static constexpr ZVKMatching VEXO{true, 0x0403, 0x6015};

    void SetUp() override
    {
        ZVKSetClock(clock);
        ZVKSetMainLoop(loop);
        ZVKSetPlatform(bus);
        ZVKSetLogSink([this](const std::string &line) {
            std::lock_guard guard(logMutex);
            logLines.push_back(line);
        });
        device->setDelegate(delegate);
        ASSERT_TRUE(model->calloutPath()) << "no pseudo-terminal available";
    }

    void TearDown() override
    {
        ZVKSetLogSink(nullptr);
        ZVKSetClock(nullptr);
    }

    // Announces what is attached to the bus, as a subscription's first notice does.
    void plugIn()
    {
        bus->attach(model);
        announcePresent();
    }

    void announcePresent()
    {
        auto present = bus->subscribe(ZVKNotice::Publish, VEXO, [](ZVKServiceIterator &) {});
        device->plugged(*present);
    }

    // Pulls the model out and delivers the removal notice through the main loop.
    void pullOut()
    {
        bus->subscribe(ZVKNotice::Terminate, VEXO,
                       [this](ZVKServiceIterator &iterator) { device->unplugged(iterator); });
        bus->detach(model);
        loop->runUntilIdle();
    }

    std::vector<std::string> log()
    {
        std::lock_guard guard(logMutex);
        return logLines;
    }

    std::shared_ptr<ZVKManualClock> clock = std::make_shared<ZVKManualClock>();
    std::shared_ptr<ZVKManualMainLoop> loop = std::make_shared<ZVKManualMainLoop>(clock);
    std::shared_ptr<ZVKSimulatedPlatform> bus = std::make_shared<ZVKSimulatedPlatform>();
    std::shared_ptr<ZVKSimulatedSerialDevice> model = std::make_shared<ZVKSimulatedSerialDevice>();
    std::unique_ptr<ZVKUARTDevice> device = ZVKUARTDevice::device();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();

private:
    std::mutex logMutex;
    std::vector<std::string> logLines;
};

// A device whose port is open on the model, for the operations' tests.
class ConnectedSerialTest : public SerialTest {
protected:
    void SetUp() override
    {
        SerialTest::SetUp();
        plugIn();
        ASSERT_GE(device->file(), 0);
        baseline = model->frames().size(); // identification and speeds
    }

    // The frames sent since the connection was set up.
    std::vector<Bytes> framesSinceConnection()
    {
        std::vector<Bytes> frames = model->frames();
        return {frames.begin() + static_cast<std::ptrdiff_t>(baseline), frames.end()};
    }

    size_t baseline = 0;
};
