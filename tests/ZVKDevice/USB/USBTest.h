#pragma once
// A loop device driver wired to a simulated ZVK7210, with virtual time on the main loop
// and the clock, and a delegate that records what it heard. The driver reaches the device
// through either backend: the simulated one, or the Linux one with libusb on an emulated
// usbfs behind which the same simulated device answers.

#include "EmulatedUsbfs.h"
#include "Platform/Linux/ZVKLinuxPlatform.h"

#include <ZVKDevice/ZVKDispatch.h>
#include <ZVKDevice/ZVKDispatchTesting.h>
#include <ZVKDevice/ZVKFirmwareVersion.h>
#include <ZVKDevice/ZVKLog.h>
#include <ZVKDevice/ZVKSimulatedLoopDevice.h>
#include <ZVKDevice/ZVKSimulatedPlatform.h>
#include <ZVKDevice/ZVKUSBDevice.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

class RecordingDelegate final : public ZVKDeviceDelegate {
public:
    void deviceIsConnected(ZVKDevice &device) override { note("connected " + std::string(1, device.stage())); }
    void deviceHasBeenDisconnected(ZVKDevice &) override { note("disconnected"); }
    void deviceInternalStateChanged(ZVKDevice &, const ZVKStatus &status) override
    {
        std::lock_guard guard(mutex_);
        events_.push_back("status");
        statuses_.push_back(status);
    }

    std::vector<std::string> events() const
    {
        std::lock_guard guard(mutex_);
        return events_;
    }
    std::vector<ZVKStatus> statuses() const
    {
        std::lock_guard guard(mutex_);
        return statuses_;
    }
    void clear()
    {
        std::lock_guard guard(mutex_);
        events_.clear();
        statuses_.clear();
    }

private:
    void note(std::string event)
    {
        std::lock_guard guard(mutex_);
        events_.push_back(std::move(event));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<ZVKStatus> statuses_;
};

// Holds a worker at one point until the test lets it go.
class Rendezvous {
public:
    // On the worker: tells the test it is here, then waits for release().
    void arrive()
    {
        arrived_.set_value();
        released_.wait();
    }
    // Generous, as every wall-clock limit of the tests: it only ends a test that hangs.
    bool waitForArrival() { return arrival_.wait_for(std::chrono::seconds(120)) == std::future_status::ready; }
    void release() { release_.set_value(); }

private:
    std::promise<void> arrived_, release_;
    std::future<void> arrival_ = arrived_.get_future();
    std::shared_future<void> released_ = release_.get_future().share();
};

// The driver with its own steps in reach, so a test can take them one at a time.
class SteppedUSBDevice final : public ZVKUSBDevice {
public:
    using ZVKUSBDevice::addLoops;
    using ZVKUSBDevice::busy;
    using ZVKUSBDevice::checkRecord;
    using ZVKUSBDevice::control;
    using ZVKUSBDevice::exportLoop;
    using ZVKUSBDevice::flash;
    using ZVKUSBDevice::importLoop;
    using ZVKUSBDevice::read;
    using ZVKUSBDevice::setAutoincrement;
    using ZVKUSBDevice::write;
};

enum class Backend { Simulated, Linux };

inline std::string BackendName(Backend backend)
{
    return backend == Backend::Simulated ? "Simulated" : "Linux";
}

inline void PrintTo(Backend backend, std::ostream *out)
{
    *out << BackendName(backend);
}

// The parameter of suites that run on both backends.
inline auto BothBackends()
{
    return ::testing::Values(Backend::Simulated, Backend::Linux);
}

inline std::string BackendParamName(const ::testing::TestParamInfo<Backend> &info)
{
    return BackendName(info.param);
}

// The fixture for one backend; USBDeviceTest takes it as its parameter, suites with
// parameters of their own name it through backendUnderTest().
class USBTest : public ::testing::Test {
protected:
    virtual Backend backendUnderTest() const = 0;

    void SetUp() override
    {
        ZVKSetClock(clock);
        ZVKSetMainLoop(loop);
        if (backendUnderTest() == Backend::Linux) {
            ASSERT_TRUE(EmulatedUsbfs::available())
                << "the Linux backend's tests need umockdev's preload library: run them with ctest or "
                   "tests/support/under-umockdev";
            usbfs = std::make_unique<EmulatedUsbfs>(platform, UsbfsLayout::SecondEmptyInterface);
            backend = ZVKMakeLinuxPlatform(linuxTimeouts);
        } else {
            backend = platform;
        }
        ZVKSetPlatform(backend);
        ZVKSetLogSink([this](const std::string &line) {
            std::lock_guard guard(logMutex);
            logLines.push_back(line);
        });
        device->setDelegate(delegate);
    }

    void TearDown() override
    {
        EXPECT_TRUE(ZVKWaitForWorkers());
        ZVKSetLogSink(nullptr);
        ZVKSetPlatform(nullptr);
    }

    bool onLinux() const { return backendUnderTest() == Backend::Linux; }

    // How long the Linux backend lets a transfer go unanswered. The emulated usbfs answers
    // a transfer inside its submission, before libusb's time-out can end it, so only a
    // transfer that a fault leaves unanswered ever meets these.
    static constexpr ZVKLinuxTimeouts PatientTimeouts{2000, 2000, 1};
    // For a case that leaves transfers unanswered on purpose (ZVKSimulatedFault::Timeout):
    // the time-out is its only way on, and each one costs it this long.
    static constexpr ZVKLinuxTimeouts QuickTimeouts{250, 250, 0};

    // Gives the Linux backend the quick time-outs; call before connect().
    void giveUpOnSilenceQuickly()
    {
        linuxTimeouts = QuickTimeouts;
        if (onLinux()) {
            backend = ZVKMakeLinuxPlatform(linuxTimeouts);
            ZVKSetPlatform(backend);
        }
    }
    // The simulated backend's connection is the device's own, so it sees what the host does
    // to its pipes on its own side (aborting one, clearing the control pipe); on Linux
    // those stay in the host and never reach the device.
    bool deviceSeesHostSidePipeCalls() const { return !onLinux(); }

    // Subscribes the driver to the bus as the registry does, then plugs the device in.
    void connect()
    {
        subscribe();
        simulated->plugIn(platform);
        settle();
    }

    void subscribe()
    {
        // Devices plugged in before are in sysfs when the backend first looks.
        if (usbfs)
            usbfs->waitQuiet();
        const ZVKMatching matching{device->uart(), device->vendor(), device->product()};
        ZVKUSBDevice *driver = device.get();
        arrivals = backend->subscribe(ZVKNotice::Publish, matching,
                                      [driver](ZVKServiceIterator &iterator) { driver->plugged(iterator); });
        driver->plugged(*arrivals);
        removals = backend->subscribe(ZVKNotice::Terminate, matching,
                                      [driver](ZVKServiceIterator &iterator) { driver->unplugged(iterator); });
        if (usbfs)
            markers = backend->subscribe(ZVKNotice::Publish,
                                         {false, EmulatedUsbfs::MarkerVendor, EmulatedUsbfs::MarkerProduct},
                                         [this](ZVKServiceIterator &) { ++markersHeard; });
    }

    // Runs the main loop until the driver has heard of every change of the bus so far and
    // nothing is left to do. The Linux backend hears of them later, from its own thread.
    void settle()
    {
        if (usbfs && markers) {
            usbfs->addMarker();
            const uint64_t expected = ++markersAdded;
            EXPECT_TRUE(loop->runUntil([&] { return markersHeard.load() >= expected; }))
                << "the hot-plug notices stopped" << usbfs->kernelLog();
        }
        loop->runUntilIdle();
    }

    // Runs the main loop until the flag is set by a worker.
    bool waitFor(const std::atomic<bool> &flag)
    {
        return loop->runUntil([&] { return flag.load(); });
    }

    size_t logCount(const std::string &line)
    {
        std::lock_guard guard(logMutex);
        return static_cast<size_t>(std::count(logLines.begin(), logLines.end(), line));
    }

    // The bulk transfers of one kind, as (length, count) pairs.
    std::vector<std::pair<size_t, size_t>> bulk(ZVKSimulatedTransfer::Kind kind) const
    {
        std::vector<std::pair<size_t, size_t>> result;
        for (const auto &transfer : simulated->transfers())
            if (transfer.kind == kind)
                result.emplace_back(transfer.length, transfer.count);
        return result;
    }

    // The control requests with this code, as their SETUP packets.
    std::vector<ZVKSetupPacket> requests(uint8_t code) const
    {
        std::vector<ZVKSetupPacket> result;
        for (const auto &transfer : simulated->transfers())
            if (transfer.kind == ZVKSimulatedTransfer::Kind::Control && transfer.setup.requestType == code)
                result.push_back(transfer.setup);
        return result;
    }

    ZVKLinuxTimeouts linuxTimeouts = PatientTimeouts;
    std::shared_ptr<ZVKManualClock> clock = std::make_shared<ZVKManualClock>();
    std::shared_ptr<ZVKManualMainLoop> loop = std::make_shared<ZVKManualMainLoop>(clock);
    // The bus the simulated device is plugged into.
    std::shared_ptr<ZVKSimulatedPlatform> platform = std::make_shared<ZVKSimulatedPlatform>();
    // Outlives everything below that may still talk to it.
    std::unique_ptr<EmulatedUsbfs> usbfs;
    // The backend the driver goes through: the bus itself, or Linux on the emulated usbfs.
    std::shared_ptr<ZVKPlatform> backend;
    std::shared_ptr<ZVKSimulatedLoopDevice> simulated = std::make_shared<ZVKSimulatedLoopDevice>();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::unique_ptr<SteppedUSBDevice> device = std::make_unique<SteppedUSBDevice>();
    std::unique_ptr<ZVKServiceIterator> arrivals;
    std::unique_ptr<ZVKServiceIterator> removals;
    std::unique_ptr<ZVKServiceIterator> markers;
    std::atomic<uint64_t> markersHeard = 0;
    uint64_t markersAdded = 0;
    std::mutex logMutex;
    std::vector<std::string> logLines;
};

class USBDeviceTest : public USBTest, public ::testing::WithParamInterface<Backend> {
protected:
    Backend backendUnderTest() const override { return GetParam(); }
};

// A driver test run once for each way of cutting loop audio into bulk transfers.
class USBBulkPlanTest : public USBTest, public ::testing::WithParamInterface<std::tuple<ZVKUSBBulkPlan, Backend>> {
protected:
    void SetUp() override
    {
        USBTest::SetUp();
        ASSERT_TRUE(device->setBulkPlan(plan()));
    }
    Backend backendUnderTest() const override { return std::get<1>(GetParam()); }
    const ZVKUSBBulkPlan &plan() const { return std::get<0>(GetParam()); }
    bool pipelined() const { return plan().inFlight > 1; }
    // The bytes that the bulk transfers of one kind asked to move.
    size_t bulkBytes(ZVKSimulatedTransfer::Kind kind) const
    {
        size_t bytes = 0;
        for (const auto &[length, count] : bulk(kind))
            bytes += length * count;
        return bytes;
    }
};

// How gtest and ctest show a plan in a test's parameters.
inline void PrintTo(const ZVKUSBBulkPlan &plan, std::ostream *out)
{
    *out << plan.transferBytes << "-byte transfers, " << plan.inFlight << " in flight";
}

inline std::string ZVKUSBBulkPlanName(const ::testing::TestParamInfo<std::tuple<ZVKUSBBulkPlan, Backend>> &info)
{
    return (std::get<0>(info.param).inFlight > 1 ? "Pipelined_" : "OneAtATime_") + BackendName(std::get<1>(info.param));
}

#define ZVK_INSTANTIATE_FOR_BULK_PLANS(suite)                                                                          \
    INSTANTIATE_TEST_SUITE_P(                                                                                          \
        BulkPlans, suite,                                                                                              \
        ::testing::Combine(::testing::Values(ZVKUSBBulkPlan::oneAtATime(), ZVKUSBBulkPlan::pipelined()),               \
                           BothBackends()),                                                                            \
        ZVKUSBBulkPlanName)

inline bool operator==(const ZVKSetupPacket &a, const ZVKSetupPacket &b)
{
    return a.bytes() == b.bytes();
}
