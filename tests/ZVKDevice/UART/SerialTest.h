#pragma once
// A serial device driven through a real pseudo-terminal: a simulated VEXO on the
// simulated bus, a ZVKUARTDevice of the test's own, a delegate that records what it hears
// and a capture of the log.

#include <ZVKDevice/ZVKDispatch.h>
#include <ZVKDevice/ZVKDispatchTesting.h>
#include <ZVKDevice/ZVKFirmwareVersion.h>
#include <ZVKDevice/ZVKLog.h>
#include <ZVKDevice/ZVKSimulatedSerialDevice.h>
#include <ZVKDevice/ZVKUARTDevice.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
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
        ZVKSetMainLoop(loop);
        ZVKSetPlatform(bus);
        ZVKSetLogSink([this](const std::string &line) {
            std::lock_guard guard(logMutex);
            logLines.push_back(line);
        });
        device->setDelegate(delegate);
        ASSERT_TRUE(model->calloutPath()) << "no pseudo-terminal available";
    }

    void TearDown() override { ZVKSetLogSink(nullptr); }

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

    // The frames the model has received, once it has read them all.
    std::vector<Bytes> framesAfter(size_t expected)
    {
        for (int i = 0; i < 200 && model->frames().size() < expected; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return model->frames();
    }

    std::shared_ptr<ZVKManualMainLoop> loop = std::make_shared<ZVKManualMainLoop>();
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
        baseline = framesAfter(2).size(); // identification and speeds
    }

    // The frames sent since the connection was set up.
    std::vector<Bytes> framesSinceConnection(size_t expected)
    {
        std::vector<Bytes> frames = framesAfter(baseline + expected);
        return {frames.begin() + static_cast<std::ptrdiff_t>(baseline), frames.end()};
    }

    size_t baseline = 0;
};
