/*
 * Exercises ZVKDevice without any hardware, through small subclasses that bring base members into
 * view or record calls. The checks read what an untouched object answers, follow a delegate past
 * its owner's release, and cover polling, where timer and refresh both arrive at the overridable
 * timer(bool). The idle case installs a manual main loop, so scheduled work can be counted instead
 * of waited for.
 */
#include <ZVKDevice/ZVKDevice.h>
#include <ZVKDevice/ZVKDispatch.h>
#include <ZVKDevice/ZVKDispatchTesting.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// A device class that overrides none of the base answers, its state in view.
class PlainDevice : public ZVKDevice {
public:
    using ZVKDevice::cache;
    using ZVKDevice::state;
};

// A device class that only records its polls.
class PollingDevice : public ZVKDevice {
public:
    using ZVKDevice::timer;
    std::vector<bool> polls;
    void timer(bool repeat) override { polls.push_back(repeat); }
};

class SilentDelegate : public ZVKDeviceDelegate {
public:
    void deviceIsConnected(ZVKDevice &) override {}
    void deviceHasBeenDisconnected(ZVKDevice &) override {}
    void deviceInternalStateChanged(ZVKDevice &, const ZVKStatus &) override {}
};

TEST(BaseDevice, FreshObjectGivesTheBaseAnswers)
{
    PlainDevice device;
    EXPECT_EQ(device.stage(), 0);
    EXPECT_FALSE(device.busy());
    EXPECT_EQ(device.version(), nullptr);
    EXPECT_TRUE(device.name().empty());
    EXPECT_EQ(device.state().stage, 0);
    EXPECT_FALSE(device.cache().status);
    EXPECT_EQ(device.cache().version, nullptr);
    EXPECT_EQ(device.delegate(), nullptr);
    EXPECT_FALSE(device.uart());
    EXPECT_EQ(device.vendor(), 0);
    EXPECT_EQ(device.product(), 0);
    EXPECT_EQ(device.statusFrequency(), 300);
    EXPECT_FALSE(device.disconnected());
    EXPECT_FALSE(device.factoryBlank());

    bool completed = false;
    // A refused flash shows in the return value alone: by the time the call is back, the
    // completion callback has not run.
    EXPECT_FALSE(device.flashFirmware({1, 2, 3}, [&](bool) { completed = true; }));
    EXPECT_FALSE(completed);
}

TEST(BaseDevice, DelegateIsHeldWeakly)
{
    PlainDevice device;
    auto delegate = std::make_shared<SilentDelegate>();
    device.setDelegate(delegate);
    EXPECT_EQ(device.delegate(), delegate);
    // Drops the test's only strong reference; a device that shared ownership would still return
    // the delegate below.
    delegate.reset();
    EXPECT_EQ(device.delegate(), nullptr);
}

TEST(BaseDevice, TimerPollsRepeatedlyAndRefreshOnce)
{
    PollingDevice device;
    // The override has no default argument, so this call resolves to the base overload without
    // parameters, which has to arrive at timer(true).
    device.timer();
    device.refresh();
    EXPECT_EQ(device.polls, (std::vector<bool>{true, false}));
}

TEST(BaseDevice, RefreshWithoutItsOwnPollSchedulesNothing)
{
    auto loop = std::make_shared<ZVKManualMainLoop>();
    ZVKSetMainLoop(loop);
    PlainDevice device;
    device.refresh();
    device.timer();
    EXPECT_EQ(loop->pendingCount(), 0u);
    EXPECT_EQ(device.stage(), 0);
    EXPECT_FALSE(device.busy());
    // The loop was set outside the device and would stay installed for later tests, so it is taken
    // out here.
    ZVKSetMainLoop(nullptr);
}

} // namespace
