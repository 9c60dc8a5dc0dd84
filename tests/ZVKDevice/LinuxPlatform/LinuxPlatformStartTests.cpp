// The Linux backend on a machine without a USB bus or a udev daemon (a build container,
// a CI runner): it must start, find nothing, say why in the log, and never hang.

#include <ZVKDevice/ZVKLog.h>
#include <ZVKDevice/ZVKPlatform.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

namespace {
TEST(LinuxPlatform, StartsAndFindsNothingWithoutHardware)
{
    if (std::filesystem::exists("/dev/bus/usb"))
        GTEST_SKIP() << "this machine has a USB bus";
    std::mutex mutex;
    std::vector<std::string> lines;
    ZVKSetLogSink([&](const std::string &line) {
        std::lock_guard guard(mutex);
        lines.push_back(line);
    });
    {
        auto platform = ZVKMakeLinuxPlatform();
        const ZVKMatching loopDevice{false, 0x308A, 0x0104};
        auto arrivals = platform->subscribe(ZVKNotice::Publish, loopDevice, [](ZVKServiceIterator &) {});
        auto removals = platform->subscribe(ZVKNotice::Terminate, loopDevice, [](ZVKServiceIterator &) {});
        ASSERT_TRUE(arrivals && removals);
        EXPECT_FALSE(arrivals->next());
        EXPECT_FALSE(removals->next());

        const ZVKMatching bridge{true, 0x0403, 0x6015};
        auto ports = platform->subscribe(ZVKNotice::Publish, bridge, [](ZVKServiceIterator &) {});
        ASSERT_TRUE(ports);
        EXPECT_FALSE(ports->next());
        platform->waitQuiet(0.5);
    } // destroying the platform stops its threads
    ZVKSetLogSink(nullptr);

    // Either "not available on this system" or "none attached": the log says which.
    std::lock_guard guard(mutex);
    const auto mentions = [&](const char *word) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string &line) { return line.find(word) != std::string::npos; });
    };
    EXPECT_TRUE(mentions("USB"));
    EXPECT_TRUE(mentions("Serial"));
}
} // namespace
