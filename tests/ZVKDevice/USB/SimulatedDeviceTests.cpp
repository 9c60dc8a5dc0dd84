#include "USBTest.h"

#include <ZVKDevice/ExportInfo.h>
#include <ZVKDevice/ZVKWave.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {
int32_t sample(const std::vector<uint8_t> &audio, size_t index)
{
    const uint8_t *at = audio.data() + 3 * index;
    return static_cast<int32_t>(static_cast<uint32_t>(at[0] | at[1] << 8 | at[2] << 16) << 8) >> 8;
}
} // namespace

TEST_P(USBDeviceTest, DemoLoopsHoldAudibleStereoThatImportsAsPerfectWave)
{
    simulated->preloadDemoLoops();
    connect();
    const auto table = device->loops();
    ASSERT_TRUE(table);
    ASSERT_GE(table->size(), 3u);
    for (const auto &[slot, entry] : *table) {
        SCOPED_TRACE(slot);
        const auto loop = simulated->loop(static_cast<uint8_t>(slot));
        ASSERT_TRUE(loop);
        EXPECT_EQ(loop->audio.size(), size_t{entry.samples} * 6);
        int32_t loudest = 0;
        bool channelsDiffer = false;
        for (size_t frame = 0; frame < entry.samples; ++frame) {
            const int32_t left = sample(loop->audio, 2 * frame), right = sample(loop->audio, 2 * frame + 1);
            loudest = std::max({loudest, std::abs(left), std::abs(right)});
            channelsDiffer = channelsDiffer || left != right;
        }
        EXPECT_GT(loudest, 1 << 20);       // well above silence
        EXPECT_LT(loudest, (1 << 23) - 1); // and not clipping
        EXPECT_TRUE(channelsDiffer);

        const auto wave = device->importLoop(static_cast<uint8_t>(slot), [](uint32_t, uint8_t) {});
        ASSERT_TRUE(wave);
        EXPECT_TRUE(ZVKWave::isPerfectWave(*wave, 2));
    }
}

TEST_P(USBDeviceTest, DeviceRefusesAudioBeyondItsCapacity)
{
    constexpr uint32_t Frames = ZVKLoopFormat::CapacityFrames;
    simulated->setLoop(1, ZVKSimulatedLoop{Frames - 100, 120, 1, {}});
    connect();
    const auto path = std::filesystem::temp_directory_path() / ("zvk-usb-capacity-" + std::to_string(::getpid()));
    const std::vector<uint8_t> audio(6 * 101, 1);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(audio.data()), 606);
    const auto chunk = [](uint32_t, uint8_t) {};

    EXPECT_EQ(device->exportLoop(*ExportInfo::exportInfoForLoop(2, 0, path, 606), chunk), 0u);
    EXPECT_EQ(simulated->remaining(), 100u);
    // Replacing the loop frees its frames first.
    EXPECT_EQ(device->exportLoop(*ExportInfo::exportInfoForLoop(1, 1, path, 606), chunk), 606u);
    EXPECT_EQ(device->remaining(), Frames - 101);
    std::filesystem::remove(path);
}

// The bus timing model, through a connection of its own: each run starts the loop of
// slot 1 on pipe 1 and the host queues rounds of transfers, reaping each round before it
// submits the next.
class SimulatedBusTimingTest : public USBTest {
protected:
    // The model itself is under test, not a backend.
    Backend backendUnderTest() const override { return Backend::Simulated; }

    void SetUp() override
    {
        USBTest::SetUp();
        simulated->setLoop(1, ZVKSimulatedLoop::withAudio(ZVKSimulatedLoopDevice::generateAudio(10'000, 0.0)));
        simulated->plugIn(platform);
        usb = simulated->openUSB();
        ASSERT_TRUE(usb);
    }

    // Starts the loop and the model's clock.
    void startLoop(const ZVKSimulatedBusTiming &timing)
    {
        std::array<uint8_t, 8> answer{};
        size_t received = 0;
        ASSERT_EQ(usb->control({ZVKUSBCommand::ImportLoop, ZVKUSBRequest, 0, 1, 8}, answer, received),
                  ZVKTransferResult::Success);
        simulated->setBusTiming(timing);
    }

    std::span<uint8_t> into(size_t offset, size_t length) { return std::span<uint8_t>(buffer).subspan(offset, length); }
    bool holdsTheLoop(size_t offset, size_t length) const
    {
        // The simulator hands out a copy of the loop: keep it alive while it is compared.
        const std::optional<ZVKSimulatedLoop> loop = simulated->loop(1);
        const auto audio = std::span<const uint8_t>(loop->audio).subspan(offset, length);
        return std::ranges::equal(std::span<const uint8_t>(buffer).subspan(offset, length), audio);
    }

    std::unique_ptr<ZVKUSBConnection> usb;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(60'000);
};

TEST_F(SimulatedBusTimingTest, TransfersWaitForTheNextFrameAndShareItsPackets)
{
    using Timing = ZVKSimulatedBusTiming;
    struct Case {
        const char *what;
        Timing timing;
        std::vector<std::vector<size_t>> rounds; // lengths queued together
        double microseconds;                     // when the host has reaped the last
    };
    const double packet = 125.0 / 13; // one high-speed packet's share of a microframe
    const Case cases[] = {
        {"two packets in the next microframe", Timing::highSpeed(), {{1024}}, 125 + 2 * packet + 50},
        {"a short packet counts whole", Timing::highSpeed(), {{100}}, 125 + packet + 50},
        {"13 packets fill a microframe", Timing::highSpeed(), {{6656}}, 250 + 50},
        {"the 14th spills into the next", Timing::highSpeed(), {{7168}}, 250 + packet + 50},
        {"a queued transfer follows at once", Timing::highSpeed(), {{6656, 6656}}, 375 + 50},
        {"one at a time waits a microframe each", Timing::highSpeed(), {{1024}, {1024}}, 250 + 2 * packet + 50},
        {"no completion cost", Timing::highSpeed(0), {{1024}}, 125 + 2 * packet},
        {"full speed: 16 of 19 packets of a 1 ms frame", Timing::fullSpeed(), {{1024}}, 1000 + 16 * 1000.0 / 19 + 50},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        startLoop(c.timing);
        size_t offset = 0;
        for (const auto &round : c.rounds) {
            for (const size_t length : round) {
                ASSERT_TRUE(usb->submitRead(ZVKUSBReadPipe, into(offset, length)));
                offset += length;
            }
            for (const size_t length : round) {
                const ZVKBulkCompletion completion = usb->reapPipe(ZVKUSBReadPipe);
                EXPECT_EQ(completion.result, ZVKTransferResult::Success);
                EXPECT_EQ(completion.transferred, length);
            }
        }
        EXPECT_TRUE(holdsTheLoop(0, offset));
        EXPECT_NEAR(simulated->busSeconds() * 1e6, c.microseconds, 0.01);
    }
}

// An abort ends what the bus has not finished; what it had finished keeps its bytes, and
// the device goes on from there.
TEST_F(SimulatedBusTimingTest, AbortKeepsWhatTheBusFinishedAndDropsTheRest)
{
    startLoop(ZVKSimulatedBusTiming::highSpeed());
    // Ends at 250 us, at 259.6 us and at 384.6 us on the bus.
    ASSERT_TRUE(usb->submitRead(ZVKUSBReadPipe, into(0, 6656)));
    ASSERT_TRUE(usb->submitRead(ZVKUSBReadPipe, into(6656, 512)));
    ASSERT_TRUE(usb->submitRead(ZVKUSBReadPipe, into(7168, 6656)));
    EXPECT_EQ(usb->reapPipe(ZVKUSBReadPipe).transferred, 6656u); // the host is at 300 us
    usb->abortPipe(ZVKUSBReadPipe);
    const ZVKBulkCompletion finished = usb->reapPipe(ZVKUSBReadPipe);
    const ZVKBulkCompletion cutOff = usb->reapPipe(ZVKUSBReadPipe);
    EXPECT_EQ(finished.result, ZVKTransferResult::Success);
    EXPECT_EQ(finished.transferred, 512u);
    EXPECT_EQ(cutOff.result, ZVKTransferResult::Timeout);
    EXPECT_EQ(cutOff.transferred, 0u);
    EXPECT_TRUE(holdsTheLoop(0, 7168));
    EXPECT_EQ(usb->reapPipe(ZVKUSBReadPipe).result, ZVKTransferResult::Failure); // nothing left to reap

    // The cut-off transfer took nothing from the loop; the next one gets its bytes.
    ASSERT_TRUE(usb->submitRead(ZVKUSBReadPipe, into(7168, 1024)));
    EXPECT_EQ(usb->reapPipe(ZVKUSBReadPipe).transferred, 1024u);
    EXPECT_TRUE(holdsTheLoop(0, 8192));
}
