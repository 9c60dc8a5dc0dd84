/*
 * Drives firmware updates to their end, good or bad, and checks that each gives a single outcome
 * and leaves the device idle. An update from stage 'p' has two halves: the device is first sent
 * into update mode, and the image goes out only after it has come back as stage 'b'. One that
 * starts in 'b' needs no such return. The completion adds to results under resultMutex and sets
 * done, so a test that flashes again must reset done first. Time is simulated: loop->advance()
 * brings on the re-entry time-out, and the clock shows the pauses.
 */
#include "USBTest.h"

using Kind = ZVKSimulatedTransfer::Kind;

namespace {
std::vector<uint8_t> firmwareImage(size_t size)
{
    std::vector<uint8_t> image(size);
    // The bytes run 3, 10, 17 and so on and repeat after 256, so an image shifted by a few bytes
    // would not compare equal.
    for (size_t i = 0; i < size; ++i)
        image[i] = static_cast<uint8_t>(i * 7 + 3);
    return image;
}
} // namespace

class USBFirmwareTest : public USBDeviceTest {
protected:
    bool flash(std::vector<uint8_t> image)
    {
        return device->flashFirmware(std::move(image), [this](bool accepted) {
            std::lock_guard guard(resultMutex);
            results.push_back(accepted);
            done = true;
        });
    }

    // Copies under the lock, since a test may ask while the update is still under way.
    std::vector<bool> outcomes()
    {
        std::lock_guard guard(resultMutex);
        return results;
    }

    void expectIdle()
    {
        EXPECT_EQ(device->operation(), ZVKUSBDevice::NoOperation);
        EXPECT_FALSE(device->flash());
        EXPECT_FALSE(device->busy());
    }

    std::mutex resultMutex;
    std::vector<bool> results;
    std::atomic<bool> done = false;
};

TEST(USBCheckRecord, HoldsTheLengthAndTheDigest)
{
    const std::vector<uint8_t> abc{'a', 'b', 'c'};
    const auto record = SteppedUSBDevice::checkRecord(abc);
    ASSERT_TRUE(record);
    // The length 3 as four bytes, lowest first, then the 32 bytes of the SHA-256 digest of "abc".
    const std::array<uint8_t, 36> expected{0x03, 0x00, 0x00, 0x00, 0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea,
                                           0x41, 0x41, 0x40, 0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3,
                                           0x96, 0x17, 0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
    EXPECT_EQ(*record, expected);

    const auto large = SteppedUSBDevice::checkRecord(firmwareImage(100000));
    ASSERT_TRUE(large);
    // 100000 is 0x186A0, again lowest byte first.
    EXPECT_EQ((std::array<uint8_t, 4>{(*large)[0], (*large)[1], (*large)[2], (*large)[3]}),
              (std::array<uint8_t, 4>{0xA0, 0x86, 0x01, 0x00}));
    EXPECT_FALSE(SteppedUSBDevice::checkRecord({}));
}

TEST_P(USBFirmwareTest, UpdateFromNormalOperationCompletesAfterTheReentryInUpdateMode)
{
    simulated->setVersionAfterUpdate("1.01");
    connect();
    delegate->clear();
    simulated->clearTransfers();
    const auto image = firmwareImage(100000);
    const double before = clock->now();

    ASSERT_TRUE(flash(image));
    ASSERT_TRUE(ZVKWaitForWorkers());
    // The first half is over: the device is on its way back in update mode.
    EXPECT_EQ(device->operation(), ZVKUSBDevice::FirmwareOperation);
    EXPECT_TRUE(device->flash());
    EXPECT_TRUE(device->busy());
    EXPECT_TRUE(outcomes().empty());

    ASSERT_TRUE(waitFor(done));
    ASSERT_TRUE(ZVKWaitForWorkers());
    settle();
    EXPECT_EQ(outcomes(), (std::vector<bool>{true}));
    EXPECT_EQ(delegate->events(),
              (std::vector<std::string>{"disconnected", "connected b", "disconnected", "connected p"}));
    EXPECT_EQ(simulated->commands(), (std::vector<uint8_t>{232, 228, 233, 228, 229, 233}));
    // The image goes out in one transfer whatever its size here, followed by its check record of 4
    // + 32 bytes.
    EXPECT_EQ(bulk(Kind::Write), (std::vector<std::pair<size_t, size_t>>{{100000, 1}, {36, 1}}));
    // The same 9 seconds as for an update that starts in stage 'b', measured on the test's clock
    // and not in real time.
    EXPECT_NEAR(clock->now() - before, 9.0, 1e-9);
    EXPECT_EQ(simulated->installedFirmware(), image);
    expectIdle();
    ASSERT_TRUE(device->status(false));
    // Set as "1.01" above; the description drops the leading zero.
    EXPECT_EQ(device->version()->description(), "1.1");

    // The re-entry time-out of a finished update changes nothing.
    loop->advance(ZVKUSBDevice::FirmwareReentryTimeout + 1);
    ASSERT_TRUE(ZVKWaitForWorkers());
    EXPECT_EQ(outcomes(), (std::vector<bool>{true}));
}

TEST_P(USBFirmwareTest, FactoryBlankDeviceIsUpdatedAtOnce)
{
    simulated->setStage('b');
    connect();
    simulated->clearTransfers();
    const double before = clock->now();
    ASSERT_TRUE(flash(firmwareImage(5000)));
    ASSERT_TRUE(waitFor(done));
    ASSERT_TRUE(ZVKWaitForWorkers());

    EXPECT_EQ(outcomes(), (std::vector<bool>{true}));
    const auto commands = simulated->commands();
    ASSERT_GE(commands.size(), 3u);
    // Only the first three commands are compared: without settle() it is left open whether those
    // sent on the device's return are there yet.
    EXPECT_EQ(std::vector<uint8_t>(commands.begin(), commands.begin() + 3), (std::vector<uint8_t>{231, 228, 229}));
    EXPECT_NEAR(clock->now() - before, 9.0, 1e-9);
    EXPECT_EQ(simulated->firmwareUpdates(), 1u);
}

TEST_P(USBFirmwareTest, RefusedOrBrokenStepsEndTheUpdateWithFalse)
{
    struct Case {
        char stage;
        uint8_t code; // 0: the image's bulk write fails
        ZVKSimulatedFault fault;
    };
    const Case cases[] = {
        {'p', ZVKUSBCommand::EnterUpdate, ZVKSimulatedFault::Refuse},
        {'p', ZVKUSBCommand::EnterUpdate, ZVKSimulatedFault::Timeout},
        {'b', ZVKUSBCommand::BlankUpdate, ZVKSimulatedFault::Refuse},
        {'b', ZVKUSBCommand::EnterUpdate, ZVKSimulatedFault::NoAnswer},
        {'b', 0, ZVKSimulatedFault::NoAnswer},
        {'b', 0, ZVKSimulatedFault::ShortAnswer},
        // The device checks the image against the record and stalls the record of a bad one.
        {'b', 0, ZVKSimulatedFault::CorruptBytes},
        {'b', ZVKUSBCommand::ImageSent, ZVKSimulatedFault::Refuse},
    };
    giveUpOnSilenceQuickly();
    connect();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(1, c.stage) + " " + std::to_string(c.code) + " " + std::to_string(int(c.fault)));
        simulated->setStage(c.stage);
        // There is no new connection between the cases, so the driver would keep the stage it
        // knew; both sides have to be told.
        device->setStage(c.stage);
        if (c.code)
            simulated->setCommandFault(c.code, c.fault, 1);
        else
            simulated->setBulkFault(ZVKUSBWritePipe, 0, c.fault);
        // Still true from the case before, which would end the wait below at once.
        done = false;
        ASSERT_TRUE(flash(firmwareImage(3000)));
        ASSERT_TRUE(waitFor(done));
        ASSERT_TRUE(ZVKWaitForWorkers());
        EXPECT_EQ(outcomes().back(), false);
        expectIdle();
        // A fault that was not used up must not fall on the next case.
        simulated->clearFaults();
    }
    EXPECT_EQ(outcomes().size(), std::size(cases));
    EXPECT_EQ(simulated->firmwareUpdates(), 0u);
}

TEST_P(USBFirmwareTest, DeviceThatNeverReturnsEndsTheUpdateAfterTheTimeout)
{
    connect();
    delegate->clear();
    // The device comes back, but another program holds it: the driver never sees it.
    simulated->setRefusesOpen(true);
    // The connection is already open, so the first half of the update still works; only opening
    // the returned device fails.
    ASSERT_TRUE(flash(firmwareImage(3000)));
    ASSERT_TRUE(ZVKWaitForWorkers());
    // One second short of the limit nothing may happen yet; the single second added below reaches
    // it exactly.
    loop->advance(ZVKUSBDevice::FirmwareReentryTimeout - 1);
    ASSERT_TRUE(ZVKWaitForWorkers());
    EXPECT_TRUE(outcomes().empty());
    EXPECT_EQ(device->operation(), ZVKUSBDevice::FirmwareOperation);

    loop->advance(1);
    ASSERT_TRUE(waitFor(done));
    ASSERT_TRUE(ZVKWaitForWorkers());
    settle();
    EXPECT_EQ(outcomes(), (std::vector<bool>{false}));
    EXPECT_EQ(device->operation(), ZVKUSBDevice::NoOperation);
    EXPECT_FALSE(device->flash());
    // No "connected b" follows, as the arrival that could not be opened is not passed on.
    EXPECT_EQ(delegate->events(), (std::vector<std::string>{"disconnected"}));

    // Usable again: once it can be opened, the device in update mode takes a new image.
    simulated->setRefusesOpen(false);
    // Plugging in again gives the driver a fresh arrival, which it can now open.
    simulated->unplug();
    simulated->plugIn(platform);
    settle();
    EXPECT_TRUE(device->factoryBlank());
    done = false;
    ASSERT_TRUE(flash(firmwareImage(3000)));
    ASSERT_TRUE(waitFor(done));
    EXPECT_EQ(outcomes(), (std::vector<bool>{false, true}));
}

INSTANTIATE_TEST_SUITE_P(Backends, USBFirmwareTest, BothBackends(), BackendParamName);
