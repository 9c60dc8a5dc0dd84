// What only the Linux backend meets: the kernel refuses a loop import whose channel byte
// names an interface the device does not have. These tests run only with the librarian on
// the Linux backend.
#include "TransferTest.h"
#include "WaitUntil.h"

#include "Views/ArtworkButton.h"

#include <ZVKDevice/ZVKLog.h>
#include <ZVKDevice/ZVKUSBDevice.h>

#include <mutex>

namespace {

struct LayoutCase {
    const char *name;
    UsbfsLayout layout;
    std::set<std::string> imported;
    const char *headline;
    const char *finePrint;
    // Every line the backend logs about the refused imports: one for each loop.
    std::vector<std::string> refusals;
};

void PrintTo(const LayoutCase &c, std::ostream *out)
{
    *out << c.name;
}

std::string refusal(unsigned interface)
{
    return "USB request 0xE1 not sent: the device has no interface " + std::to_string(interface)
           + " (recipient interface, index 0x000" + std::to_string(interface) + ")";
}

class LinuxBackendImportLimit : public TransferTest, public ::testing::WithParamInterface<LayoutCase> {
protected:
    UsbfsLayout deviceLayout() const override { return GetParam().layout; }
};

} // namespace

// Slots 2 and 6 hold loops of channel 1, slot 4 one of channel 2. Interface 0 alone lets
// no loop through; with an interface 1 beside it, only the loop of channel 2 stays behind.
TEST_P(LinuxBackendImportLimit, ALoopWhoseChannelHasNoInterfaceIsLoggedOnceAndNamedTheOthersImport)
{
    const LayoutCase &c = GetParam();
    ASSERT_TRUE(app().onLinux());
    for (const auto &[slot, channel] : {std::pair<uint8_t, uint8_t>{2, 1}, {4, 2}, {6, 1}})
        device().setLoop(slot, ZVKSimulatedLoop::withAudio(
                                   ZVKSimulatedLoopDevice::generateAudio(5'000, 110.0 * slot, slot), 120, channel));
    ZVKDevice::device(ZVKDevice::USBModel)->refresh();
    letFlowsFinish();
    std::mutex mutex;
    std::vector<std::string> lines;
    ZVKSetLogSink([&](const std::string &line) {
        std::lock_guard guard(mutex);
        lines.push_back(line);
    });

    tick({2, 4, 6});
    window().importButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !questions_.headlines().isEmpty() && !shielded(); }));
    ZVKSetLogSink(nullptr);

    EXPECT_EQ(fileNames(importFolder_), c.imported);
    EXPECT_EQ(questions_.headlines(), QStringList{c.headline});
    EXPECT_EQ(questions_.finePrints(), QStringList{c.finePrint});
    std::vector<std::string> refused;
    for (const std::string &line : lines)
        if (line.find("0xE1") != std::string::npos)
            refused.push_back(line);
    EXPECT_EQ(refused, c.refusals);
    // The device heard only the imports that the kernel let through.
    EXPECT_EQ(commandValues(ZVKUSBCommand::ImportLoop).size(), c.imported.size());
}

INSTANTIATE_TEST_SUITE_P(Layouts, LinuxBackendImportLimit,
                         ::testing::Values(LayoutCase{"SingleInterface",
                                                      UsbfsLayout::SingleInterface,
                                                      {},
                                                      "Some loops were not imported.",
                                                      "Loops 2, 4 and 6 could not be read from the 7210.",
                                                      {refusal(1), refusal(2), refusal(1)}},
                                           LayoutCase{"SecondEmptyInterface",
                                                      UsbfsLayout::SecondEmptyInterface,
                                                      {"Loop 2.wav", "Loop 6.wav"},
                                                      "One loop was not imported.",
                                                      "Loop 4 could not be read from the 7210.",
                                                      {refusal(2)}}),
                         [](const ::testing::TestParamInfo<LayoutCase> &info) { return std::string(info.param.name); });
