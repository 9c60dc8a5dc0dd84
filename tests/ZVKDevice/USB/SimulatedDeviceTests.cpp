#include "USBTestFixture.h"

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

TEST_F(USBDeviceTest, DemoLoopsHoldAudibleStereoThatImportsAsPerfectWave)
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

TEST_F(USBDeviceTest, DeviceRefusesAudioBeyondItsCapacity)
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
