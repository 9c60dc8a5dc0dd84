#include "USBTest.h"

TEST_P(USBDeviceTest, ArrivalAndRemovalReachTheDelegate)
{
    EXPECT_TRUE(device->disconnected());
    connect();
    EXPECT_EQ(delegate->events(), (std::vector<std::string>{"connected p"}));
    EXPECT_EQ(device->stage(), 'p');
    EXPECT_FALSE(device->disconnected());
    EXPECT_FALSE(device->factoryBlank());
    EXPECT_EQ(logCount("PLUGGED (7210)"), 2u); // the subscription's own arrival list, then the device
    ASSERT_TRUE(device->status(false));
    EXPECT_TRUE(device->version());

    simulated->unplug();
    settle();
    EXPECT_EQ(delegate->events(), (std::vector<std::string>{"connected p", "disconnected"}));
    EXPECT_TRUE(device->disconnected());
    EXPECT_FALSE(device->version());
    EXPECT_EQ(logCount("UNPLUGGED"), 1u);
    EXPECT_FALSE(device->control(ZVKUSBCommand::Stage));
}

TEST_P(USBDeviceTest, DeviceAttachedBeforeSubscriptionIsOpenedAtOnce)
{
    simulated->setStage('b');
    simulated->plugIn(platform);
    subscribe();
    EXPECT_EQ(delegate->events(), (std::vector<std::string>{"connected b"}));
    EXPECT_TRUE(device->factoryBlank());
}

TEST_P(USBDeviceTest, UnknownStageOpensSilently)
{
    simulated->setStage('x');
    connect();
    EXPECT_TRUE(delegate->events().empty());
    EXPECT_FALSE(device->disconnected());
    EXPECT_FALSE(device->factoryBlank());
    EXPECT_TRUE(device->control(ZVKUSBCommand::Stage));
}

TEST_P(USBDeviceTest, FailedOpenOrSilentStageTellsNothing)
{
    simulated->setRefusesOpen(true);
    connect();
    EXPECT_TRUE(delegate->events().empty());
    EXPECT_TRUE(device->disconnected());
    EXPECT_EQ(logCount("PLUGGED (7210)"), 2u); // the subscription's own arrival list, then the device

    simulated->unplug();
    settle();
    simulated->setRefusesOpen(false);
    simulated->setCommandFault(ZVKUSBCommand::Stage, ZVKSimulatedFault::NoAnswer, 1);
    delegate->clear();
    simulated->plugIn(platform);
    settle();
    EXPECT_TRUE(delegate->events().empty());
    EXPECT_TRUE(device->disconnected());
    // The connection stays open.
    EXPECT_TRUE(device->control(ZVKUSBCommand::Stage));
}

TEST_P(USBDeviceTest, SecondUnitReplacesTheFirst)
{
    connect();
    auto second = std::make_shared<ZVKSimulatedLoopDevice>();
    second->plugIn(platform);
    settle();
    EXPECT_EQ(delegate->events(), (std::vector<std::string>{"connected p", "connected p"}));

    simulated->clearTransfers();
    second->clearTransfers();
    ASSERT_TRUE(device->control(ZVKUSBCommand::Stage));
    EXPECT_TRUE(simulated->commands().empty());
    EXPECT_EQ(second->commands().size(), 1u);
    // The first unit was released: another program could open it now.
    EXPECT_TRUE(simulated->openUSB());

    // The removal of either unit closes whichever connection is open.
    simulated->unplug();
    settle();
    EXPECT_TRUE(device->disconnected());
    EXPECT_FALSE(device->control(ZVKUSBCommand::Stage));
}

// Every test of the plain fixture, in all of the suite's files, on both backends.
INSTANTIATE_TEST_SUITE_P(Backends, USBDeviceTest, BothBackends(), BackendParamName);
