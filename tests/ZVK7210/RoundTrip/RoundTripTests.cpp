// Round trips that prove nothing is lost between a user's audio files and the device.
//
// Twenty sources, each accepted format in turn at its own pitch, length and sample rate,
// are converted as a drop converts them, exported into all 20 slots of the simulated
// ZVK7210 in one batch and imported back in another; every imported loop must hold the
// converted samples byte for byte. The second run pulls the device out and plugs it back
// in between the two halves.
#include "Wave/Wave.h"

#include <ZVKDevice/ExportInfo.h>
#include <ZVKDevice/ZVKDispatch.h>
#include <ZVKDevice/ZVKDispatchTesting.h>
#include <ZVKDevice/ZVKLoopFormat.h>
#include <ZVKDevice/ZVKSimulatedLoopDevice.h>
#include <ZVKDevice/ZVKSimulatedPlatform.h>
#include <ZVKDevice/ZVKUSBDevice.h>
#include <ZVKDevice/ZVKWave.h>

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

namespace fs = std::filesystem;

namespace {
// One kind of source file: a tone is generated at sampleRate and encoded with encoder, whose
// options stand after ffmpeg's input and before the output path and so govern the file written.
struct Format {
    const char *extension;
    int sampleRate;
    QStringList encoder; // ffmpeg's output options
};

// Every extension a drop accepts, with the encoders such files usually come from.
const Format Formats[] = {
    {"wav", 44100, {"-c:a", "pcm_s16le"}},
    {"aif", 48000, {"-f", "aiff", "-c:a", "pcm_s16be"}},
    {"aiff", 44100, {"-f", "aiff", "-c:a", "pcm_s24be"}},
    {"mp3", 44100, {"-c:a", "libmp3lame", "-b:a", "192k"}},
    {"m4a", 48000, {"-c:a", "aac"}},
    {"aac", 44100, {"-c:a", "aac", "-f", "adts"}},
    {"ac3", 48000, {"-c:a", "ac3"}},
    {"flac", 96000, {"-c:a", "flac"}},
};

// A file that cannot be opened gives an empty vector and no error, so a caller has to check the
// size it gets.
std::vector<uint8_t> readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Returns a copy, so the result outlives a wave that is only a temporary, as in
// samplesOf(readFile(...)). When lpcm finds no samples the result is empty; two such results would
// compare equal, which is why the test checks the expected size first.
std::vector<uint8_t> samplesOf(std::span<const uint8_t> wave)
{
    const auto samples = ZVKWave::lpcm(wave);
    return samples ? std::vector<uint8_t>(samples->begin(), samples->end()) : std::vector<uint8_t>{};
}
} // namespace

// The parameter says whether the device is pulled out between export and import. The encoded
// sources are shared by the suite, while each test gets its own clock, loop, platform and
// simulated device.
class RoundTrip : public ::testing::TestWithParam<bool> {
protected:
    // Encodes the sources once for both runs. A failed assertion here leaves the function, and
    // sourcePaths then holds just the slots encoded so far.
    static void SetUpTestSuite()
    {
        sources = new QTemporaryDir;
        ASSERT_TRUE(sources->isValid());
        for (uint8_t slot = ZVKLoopFormat::FirstSlot; slot <= ZVKLoopFormat::SlotCount; ++slot) {
            // Slots count from 1 and the table from 0. With eight formats, slot 8 takes index 7
            // (flac), slot 9 starts again at index 0 (wav) and slot 20 takes 19 % 8 = 3 (mp3).
            const Format &format = Formats[(slot - 1) % std::size(Formats)];
            const QString path = sources->filePath(QString("slot%1.%2").arg(slot).arg(format.extension));
            // A tone of its own per slot, in stereo, of a length that is no multiple of a chunk.
            const QString tone = QString("sine=frequency=%1:sample_rate=%2:duration=%3")
                                     .arg(180 + 37 * slot)
                                     .arg(format.sampleRate)
                                     .arg(0.3 + 0.041 * slot);
            QProcess ffmpeg;
            // ffmpeg reports errors on its error stream; merged, they are part of what readAll()
            // puts in the failure message below.
            ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
            ffmpeg.start("ffmpeg",
                         QStringList{"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", tone, "-ac", "2"}
                             + format.encoder + QStringList{path});
            // Also false when ffmpeg could not be started at all, so a machine without it fails
            // here, before the exit code is looked at.
            ASSERT_TRUE(ffmpeg.waitForFinished(120000));
            ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAll().toStdString();
            sourcePaths[slot] = path.toStdString();
        }
    }

    static void TearDownTestSuite()
    {
        delete sources;
        sources = nullptr;
    }

    // The clock, main loop and platform go in first, because the subscriptions are made on that
    // platform. Both subscriptions stand before plugIn, so the arrival reaches device.plugged
    // through its callback once the loop runs.
    void SetUp() override
    {
        ZVKSetClock(clock);
        ZVKSetMainLoop(loop);
        ZVKSetPlatform(platform);
        const ZVKMatching matching{device.uart(), device.vendor(), device.product()};
        arrivals = platform->subscribe(ZVKNotice::Publish, matching,
                                       [this](ZVKServiceIterator &iterator) { device.plugged(iterator); });
        device.plugged(*arrivals);
        removals = platform->subscribe(ZVKNotice::Terminate, matching,
                                       [this](ZVKServiceIterator &iterator) { device.unplugged(iterator); });
        simulated->plugIn(platform);
        loop->runUntilIdle();
        ASSERT_EQ(device.stage(), ZVKUSBStageNormal);
    }

    // Runs after a failed assertion too, so the conversions' temporary files are removed however
    // far the test came.
    void TearDown() override
    {
        for (const auto &[slot, conversion] : converted)
            fs::remove(conversion.path);
        // Workers have to end before the platform is taken away and the fixture's members are
        // destroyed.
        EXPECT_TRUE(ZVKWaitForWorkers());
        ZVKSetPlatform(nullptr);
    }

    // Each step is followed by a run of the loop that brings the device its notices; without the
    // first run, disconnected() would be asked before the removal had been handled.
    void replug()
    {
        simulated->unplug();
        loop->runUntilIdle();
        ASSERT_TRUE(device.disconnected());
        simulated->plugIn(platform);
        loop->runUntilIdle();
        ASSERT_EQ(device.stage(), ZVKUSBStageNormal);
    }

    static inline QTemporaryDir *sources = nullptr;
    static inline std::map<uint8_t, fs::path> sourcePaths;

    // Members are initialised in the order they are declared, and loop is built from clock, so
    // clock must stay above it.
    std::shared_ptr<ZVKManualClock> clock = std::make_shared<ZVKManualClock>();
    std::shared_ptr<ZVKManualMainLoop> loop = std::make_shared<ZVKManualMainLoop>(clock);
    std::shared_ptr<ZVKSimulatedPlatform> platform = std::make_shared<ZVKSimulatedPlatform>();
    std::shared_ptr<ZVKSimulatedLoopDevice> simulated = std::make_shared<ZVKSimulatedLoopDevice>();
    ZVKUSBDevice device;
    std::unique_ptr<ZVKServiceIterator> arrivals, removals;
    std::map<uint8_t, Wave::Conversion> converted;
};

TEST_P(RoundTrip, EverySlotGivesBackTheConvertedSamples)
{
    std::map<uint8_t, ExportInfo> plans;
    for (const auto &[slot, source] : sourcePaths) {
        auto conversion = Wave::convertAudioFile(source);
        ASSERT_TRUE(conversion) << source;
        // The 0 says that the slot holds no loop yet. The plan is built before the next line moves
        // the conversion away.
        plans.emplace(slot, *ExportInfo::exportInfoForLoop(slot, 0, conversion->path, conversion->bytes));
        converted.emplace(slot, std::move(*conversion));
    }

    // The mutex guards both maps and the two end flags are atomic, so the callbacks need not come
    // on this thread.
    std::mutex mutex;
    std::map<uint8_t, uint32_t> written;
    std::atomic<bool> exported = false;
    uint8_t exportCount = 0;
    ASSERT_TRUE(device.exportLoops(
        plans, [](uint32_t, uint8_t) {},
        [&](uint32_t bytes, uint8_t slot) {
            std::lock_guard guard(mutex);
            written[slot] = bytes;
        },
        [&](uint8_t count) {
            // The count is stored before the flag is raised, so whoever sees exported set also
            // sees the final count.
            exportCount = count;
            exported = true;
        }));
    ASSERT_TRUE(loop->runUntil([&] { return exported.load(); }, 120.0));
    EXPECT_EQ(exportCount, 20);
    for (const auto &[slot, conversion] : converted)
        EXPECT_EQ(written[slot], conversion.bytes) << "slot " << int(slot);

    if (GetParam()) {
        // A failed ASSERT inside replug() leaves only replug(); this wrapper stops the test as
        // well.
        ASSERT_NO_FATAL_FAILURE(replug());
    }

    std::vector<uint8_t> everySlot;
    for (uint8_t slot = ZVKLoopFormat::FirstSlot; slot <= ZVKLoopFormat::SlotCount; ++slot)
        everySlot.push_back(slot);
    std::map<uint8_t, std::optional<std::vector<uint8_t>>> imported;
    std::atomic<bool> done = false;
    ASSERT_TRUE(device.importLoops(
        everySlot, [](uint32_t, uint8_t) {},
        [&](std::optional<std::vector<uint8_t>> wave, uint8_t slot) {
            std::lock_guard guard(mutex);
            imported[slot] = std::move(wave);
        },
        [&](uint8_t) { done = true; }));
    ASSERT_TRUE(loop->runUntil([&] { return done.load(); }, 120.0));

    // Checked before the loop below, whose imported[slot] would quietly add an empty entry for a
    // slot that never reported.
    ASSERT_EQ(imported.size(), 20u);
    for (const auto &[slot, conversion] : converted) {
        const auto &wave = imported[slot];
        ASSERT_TRUE(wave) << "slot " << int(slot);
        EXPECT_TRUE(ZVKWave::isPerfectWave(*wave, 2)) << "slot " << int(slot);
        const std::vector<uint8_t> expected = samplesOf(readFile(conversion.path));
        // Rules out an empty expected vector, which would equal an import without samples.
        ASSERT_EQ(expected.size(), conversion.bytes) << "slot " << int(slot);
        EXPECT_TRUE(samplesOf(*wave) == expected) << "slot " << int(slot) << " (" << sourcePaths[slot] << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(Device, RoundTrip, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "UnpluggedBetweenHalves" : "StaysPluggedIn";
                         });
