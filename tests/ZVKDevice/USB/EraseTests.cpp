/*
 * Runs batches of erases against the simulated device and checks which requests reach it, how many
 * count as done and what the device reports inside the completion. start() has the completion fill
 * a Result and set done last, so a test waits for done before it reads the rest. The first test
 * measures the pauses on the fixture's clock. The second puts in a clock of its own that stops the
 * worker in a pause, so that the cancel lands between two slots.
 */
#include "USBTest.h"

#include <utility>

class USBEraseTest : public USBDeviceTest {
protected:
    struct Result {
        uint8_t erased = 0;
        bool busyInside = false;
        std::atomic<bool> done = false;
    };

    bool start(Result &result, std::vector<uint8_t> slots)
    {
        return device->eraseLoops(std::move(slots), [this, &result](uint8_t erased) {
            result.erased = erased;
            result.busyInside = device->busy();
            result.done = true;
        });
    }

    // The device counts slots from zero: slot 7 goes out as 6.
    std::vector<uint16_t> erasedAddresses() const
    {
        std::vector<uint16_t> values;
        for (const auto &setup : requests(ZVKUSBCommand::Erase))
            values.push_back(setup.value);
        return values;
    }
};

TEST_P(USBEraseTest, ErasesEachListedSlotWithAPauseAfterEachAcceptedErase)
{
    for (uint8_t slot = 1; slot <= 20; ++slot)
        simulated->setLoop(slot, ZVKSimulatedLoop::withAudio(std::vector<uint8_t>(60)));
    simulated->setCommandFault(ZVKUSBCommand::Erase, ZVKSimulatedFault::Refuse, 1);
    connect();
    simulated->clearTransfers();

    const double before = clock->now();
    Result result;
    ASSERT_TRUE(start(result, {7, 3, 3, 0, 21, 20, 5, 6, 8}));
    ASSERT_TRUE(waitFor(result.done));
    ASSERT_TRUE(ZVKWaitForWorkers());

    // 0 and 21 are out of range and send nothing; slot 3, listed twice, is asked for twice.
    EXPECT_EQ(erasedAddresses(), (std::vector<uint16_t>{6, 2, 2, 19, 4, 5, 7}));
    EXPECT_EQ(result.erased, 6); // the first erase was refused
    EXPECT_NEAR(clock->now() - before, 6 * ZVKUSBDevice::ErasePause, 1e-9);
    // Unlike the other batches, an erase is still busy inside its completion.
    EXPECT_TRUE(result.busyInside);
    EXPECT_EQ(device->operation(), ZVKUSBDevice::NoOperation);
    EXPECT_TRUE(simulated->loop(7));
    EXPECT_FALSE(simulated->loop(20));
    // 60 bytes are 10 frames of 6. Slots 3, 5, 6, 8 and 20 are gone and slot 7 outlived its
    // refused erase, so 15 of the 20 loops stay.
    EXPECT_EQ(simulated->remaining(), ZVKLoopFormat::CapacityFrames - 15 * 10);
}

namespace {
// A clock whose first pause holds the worker until the test lets it go.
class GateClock final : public ZVKClock {
public:
    double now() const override { return 0.0; }
    void sleep(double) override
    {
        // Only the first pause blocks; later ones return at once.
        if (std::exchange(first_, false))
            firstPause.arrive();
    }
    Rendezvous firstPause;

private:
    bool first_ = true;
};
} // namespace

TEST_P(USBEraseTest, CancelStopsBeforeTheNextSlot)
{
    connect();
    simulated->clearTransfers();
    auto gate = std::make_shared<GateClock>();
    ZVKSetClock(gate);

    Result result;
    ASSERT_TRUE(start(result, {1, 2, 3}));
    ASSERT_TRUE(gate->firstPause.waitForArrival());
    device->cancelTransfer();
    gate->firstPause.release();
    ASSERT_TRUE(waitFor(result.done));
    ZVKSetClock(clock);

    EXPECT_EQ(erasedAddresses(), (std::vector<uint16_t>{0}));
    // The erase before the held pause had been accepted, so it counts.
    EXPECT_EQ(result.erased, 1);
    // A cancelled erase is over before its completion runs.
    EXPECT_FALSE(result.busyInside);
    EXPECT_EQ(simulated->commands(), (std::vector<uint8_t>{ZVKUSBCommand::Busy, ZVKUSBCommand::Erase,
                                                           ZVKUSBCommand::Stop, ZVKUSBCommand::Busy}));
}

INSTANTIATE_TEST_SUITE_P(Backends, USBEraseTest, BothBackends(), BackendParamName);
