// The registry and discovery end to end: ZVKDevice::initialize with the real loop device
// driver on the simulated bus, with virtual time on the main loop and the clock.
//
// The registry lives for the whole process, so every test leaves the loop device
// unplugged and its workers finished; its subscriptions and poll chains die with the
// test's platform and main loop.

#include <ZVKDevice/ZVKDispatch.h>
#include <ZVKDevice/ZVKDispatchTesting.h>
#include <ZVKDevice/ZVKSimulatedLoopDevice.h>
#include <ZVKDevice/ZVKSimulatedPlatform.h>
#include <ZVKDevice/ZVKUSBDevice.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace {
// The simulated bus, noting every subscription the registry makes on it.
class RecordingPlatform final : public ZVKPlatform {
public:
    explicit RecordingPlatform(std::shared_ptr<ZVKSimulatedPlatform> bus) : bus_(std::move(bus)) {}
    // Each call is noted as text before it is passed on, for example "arrivals usb 308A:0104", so
    // a test can compare the exact subscriptions and their order with a list of strings. The
    // handler is moved along, so the bus calls the registry's own handler directly.
    std::unique_ptr<ZVKServiceIterator> subscribe(ZVKNotice notice, const ZVKMatching &matching,
                                                  Handler handler) override
    {
        char line[48];
        std::snprintf(line, sizeof line, "%s %s %04X:%04X", notice == ZVKNotice::Publish ? "arrivals" : "removals",
                      matching.serial ? "serial" : "usb", matching.vendor, matching.product);
        subscriptions.emplace_back(line);
        return bus_->subscribe(notice, matching, std::move(handler));
    }
    void waitQuiet(double seconds) override { bus_->waitQuiet(seconds); }

    std::vector<std::string> subscriptions;

private:
    std::shared_ptr<ZVKSimulatedPlatform> bus_;
};

// Keeps connections and removals as an ordered list of words. State changes are dropped on
// purpose: polls may report them, and they would upset the exact lists the tests compare. The
// mutex lets note and events run on different threads, and events hands back a copy that later
// notices cannot alter.
class Delegate final : public ZVKDeviceDelegate {
public:
    void deviceIsConnected(ZVKDevice &) override { note("connected"); }
    void deviceHasBeenDisconnected(ZVKDevice &) override { note("disconnected"); }
    void deviceInternalStateChanged(ZVKDevice &, const ZVKStatus &) override {}

    std::vector<std::string> events() const
    {
        std::lock_guard guard(mutex_);
        return events_;
    }

private:
    void note(const char *event)
    {
        std::lock_guard guard(mutex_);
        events_.emplace_back(event);
    }
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

using Events = std::vector<std::string>;

class Registry : public testing::Test {
protected:
    void SetUp() override
    {
        // Clock, main loop and platform must be in place before a test calls initialize, which
        // subscribes on the platform and starts polls on the loop's virtual time.
        ZVKSetClock(clock);
        ZVKSetMainLoop(loop);
        ZVKSetPlatform(platform);
    }

    void TearDown() override
    {
        // Both units are unplugged, even where a test never plugged them in or has already removed
        // them, so no test needs its own cleanup.
        for (const auto &unit : {first, second})
            unit->unplug();
        // The order matters: this run delivers the removal notices, the wait lets worker reads
        // finish, and the second run takes whatever they posted back. Only then is the registry
        // ended and the platform, loop and clock taken away, so nothing still queued runs without
        // them.
        loop->runUntilIdle();
        EXPECT_TRUE(ZVKWaitForWorkers());
        loop->runUntilIdle();
        ZVKDevice::terminate();
        ZVKSetPlatform(nullptr);
        ZVKSetMainLoop(nullptr);
        ZVKSetClock(nullptr);
    }

    // Looks the device up on each call instead of keeping a reference, because terminate followed
    // by initialize makes a new object. The cast is unchecked and relies on USBModel being served
    // by a ZVKUSBDevice.
    ZVKUSBDevice &loopDevice() { return static_cast<ZVKUSBDevice &>(*ZVKDevice::device(ZVKDevice::USBModel)); }

    // Lets the poll timers due within the given seconds fire and their status reads finish.
    void runPolls(double seconds)
    {
        // Advancing fires the timers, the wait lets their reads end on the workers, and the last
        // run handles the results. A failed ASSERT here leaves only this helper, and the calling
        // test goes on.
        loop->advance(seconds);
        ASSERT_TRUE(ZVKWaitForWorkers());
        loop->runUntilIdle();
    }

    static size_t requests(const ZVKSimulatedLoopDevice &unit, uint8_t code)
    {
        // The list is copied once so that begin and end belong to the same vector.
        const auto codes = unit.commands();
        return static_cast<size_t>(std::count(codes.begin(), codes.end(), code));
    }

    // Members are initialised in the order they are declared, so clock must stay above loop and
    // bus above platform, each of which is built from the other. The loop shares the clock that
    // SetUp installs, which keeps timers and time readings in step.
    std::shared_ptr<ZVKManualClock> clock = std::make_shared<ZVKManualClock>();
    std::shared_ptr<ZVKManualMainLoop> loop = std::make_shared<ZVKManualMainLoop>(clock);
    std::shared_ptr<ZVKSimulatedPlatform> bus = std::make_shared<ZVKSimulatedPlatform>();
    std::shared_ptr<RecordingPlatform> platform = std::make_shared<RecordingPlatform>(bus);
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
    std::shared_ptr<ZVKSimulatedLoopDevice> first = std::make_shared<ZVKSimulatedLoopDevice>();
    std::shared_ptr<ZVKSimulatedLoopDevice> second = std::make_shared<ZVKSimulatedLoopDevice>();
};

// Ending the registry leaves the polls and notices queued for its devices with nothing to
// do: no read reaches the device and the delegate hears nothing more; the next initialize
// makes a new device object that serves the bus from the start.
TEST_F(Registry, TerminateEndsTheDevicesAndTheNextInitializeStartsAfresh)
{
    first->plugIn(bus);
    loop->runUntilIdle();
    ZVKDevice::initialize({ZVKDevice::USBModel}, delegate);
    ASSERT_EQ(delegate->events(), Events{"connected"});

    ZVKDevice::terminate();
    // Cleared after terminate, so the requests made while connecting do not count and the zero
    // below speaks for the ended device alone. The 30 s that follow would have held six polls at
    // one every 5 s.
    first->clearTransfers();
    first->unplug();
    runPolls(30.0);
    EXPECT_EQ(first->commands().size(), 0u) << "no poll of an ended device";
    EXPECT_EQ(delegate->events(), Events{"connected"}) << "no removal heard by an ended device";

    // A second delegate keeps the new device's notices apart from the old one's, whose list must
    // stay at a single "connected".
    const auto fresh = std::make_shared<Delegate>();
    first->plugIn(bus);
    loop->runUntilIdle();
    ZVKDevice::initialize({ZVKDevice::USBModel}, fresh);
    EXPECT_EQ(fresh->events(), Events{"connected"});
    EXPECT_EQ(delegate->events(), Events{"connected"});
    EXPECT_NE(ZVKDevice::device(ZVKDevice::USBModel), nullptr);
    first->clearTransfers();
    // Exactly 5 s gives one read from the new chain; a chain that had outlived terminate would
    // make it two.
    runPolls(5.0);
    EXPECT_EQ(requests(*first, ZVKUSBCommand::Remaining), 1u) << "one poll chain, the new device's";
}

TEST_F(Registry, DeviceAttachedBeforeInitializeIsConnectedBeforeItReturnsAndPolledAfterFiveSeconds)
{
    first->plugIn(bus);
    loop->runUntilIdle();

    ZVKDevice::initialize({ZVKDevice::USBModel}, delegate);
    EXPECT_EQ(delegate->events(), Events{"connected"}) << "without running the main loop";
    EXPECT_EQ(loopDevice().stage(), 'p');
    EXPECT_EQ(platform->subscriptions, (Events{"arrivals usb 308A:0104", "removals usb 308A:0104"}));

    // Drops the requests made while connecting, so only polls are counted. The two steps close in
    // on the due time: nothing at 4.9 s, one read at 5.0 s, and after another 5 s the second,
    // which shows that the chain renews itself.
    first->clearTransfers();
    runPolls(4.9);
    EXPECT_EQ(requests(*first, ZVKUSBCommand::Remaining), 0u);
    runPolls(0.1);
    EXPECT_EQ(requests(*first, ZVKUSBCommand::Remaining), 1u);
    runPolls(5.0);
    EXPECT_EQ(requests(*first, ZVKUSBCommand::Remaining), 2u) << "one poll chain, one read every 5 s";
}

TEST_F(Registry, UnknownModelStopsTheList)
{
    // Lookup works before any initialize. A number outside the known models gives null, and a
    // repeated lookup gives the same object rather than a new one.
    EXPECT_EQ(ZVKDevice::device(2), nullptr);
    EXPECT_EQ(ZVKDevice::device(-1), nullptr);
    EXPECT_EQ(ZVKDevice::device(ZVKDevice::USBModel), ZVKDevice::device(ZVKDevice::USBModel));
    EXPECT_EQ(ZVKDevice::device(ZVKDevice::USBModel)->model(), 0);

    const Events loopDeviceOnly{"arrivals usb 308A:0104", "removals usb 308A:0104"};
    // The list is worked through from the front: the loop device is subscribed, 5 is unknown and
    // ends the walk, and what was done before it stays in force.
    ZVKDevice::initialize({ZVKDevice::USBModel, 5, ZVKDevice::UARTModel}, delegate);
    EXPECT_EQ(platform->subscriptions, loopDeviceOnly) << "model 1 comes after 5 and must not be subscribed";
    EXPECT_EQ(ZVKDevice::device(5), nullptr);

    // Nothing is subscribed without a delegate or without models.
    ZVKDevice::initialize({ZVKDevice::USBModel}, nullptr);
    ZVKDevice::initialize({}, delegate);
    EXPECT_EQ(platform->subscriptions, loopDeviceOnly);
}

TEST_F(Registry, SecondUnitReplacesTheFirstAndEveryRemovalReachesTheDelegate)
{
    ZVKDevice::initialize({ZVKDevice::USBModel}, delegate);
    EXPECT_TRUE(loopDevice().disconnected());
    first->plugIn(bus);
    loop->runUntilIdle();
    // The first unit is still plugged in, so the delegate hears "connected" twice with no
    // "disconnected" between.
    second->plugIn(bus);
    loop->runUntilIdle();
    EXPECT_EQ(delegate->events(), (Events{"connected", "connected"}));

    first->clearTransfers();
    second->clearTransfers();
    // One status read shows which unit the device object now talks to: the second gets the single
    // Stage request and the first gets none.
    EXPECT_TRUE(loopDevice().status(false));
    EXPECT_TRUE(first->commands().empty());
    EXPECT_EQ(requests(*second, ZVKUSBCommand::Stage), 1u);

    // A removal counts whichever unit it concerns: losing the first marks the device disconnected
    // although the second is still on the bus, and unplugging the second is then reported as well.
    first->unplug();
    loop->runUntilIdle();
    EXPECT_TRUE(loopDevice().disconnected());
    second->unplug();
    loop->runUntilIdle();
    EXPECT_EQ(delegate->events(), (Events{"connected", "connected", "disconnected", "disconnected"}));
}

TEST_F(Registry, ModelListedTwiceGetsTwoSubscriptionsAndTwoPollChains)
{
    // Entries are not merged, so each one brings its own pair of subscriptions, and the single
    // plug-in below is heard twice.
    ZVKDevice::initialize({ZVKDevice::USBModel, ZVKDevice::USBModel}, delegate);
    EXPECT_EQ(platform->subscriptions, (Events{"arrivals usb 308A:0104", "removals usb 308A:0104",
                                               "arrivals usb 308A:0104", "removals usb 308A:0104"}));
    first->plugIn(bus);
    loop->runUntilIdle();
    EXPECT_EQ(delegate->events(), (Events{"connected", "connected"}));

    first->clearTransfers();
    // Two chains run side by side on one device, so each 5 s period adds two reads: 2 after the
    // first, 4 after the second.
    runPolls(5.0);
    EXPECT_EQ(requests(*first, ZVKUSBCommand::Remaining), 2u);
    runPolls(5.0);
    EXPECT_EQ(requests(*first, ZVKUSBCommand::Remaining), 4u);
}
} // namespace
