/*
 * Drives the librarian through a simulated loop device. SetUp launches it, plugs the device in and
 * gives the test a fresh folder. plugIn and unplug go over the simulated bus, whereas announce
 * hands a table straight to the controller and leaves the device's own loops as they were.
 */
#include "ConnectedAppTest.h"

#include <ZVKDevice/ZVKLoopFormat.h>
#include <ZVKDevice/ZVKUSBDevice.h>

#include <QDir>

#include <fstream>

LaunchedApp &ConnectedAppTest::app()
{
    return LaunchedApp::forRunningTest(QStringLiteral("Slots"), LaunchedApp::Look::Styled, [](LaunchedApp &made) {
        EXPECT_TRUE(made.launched);
        made.settle();
        // The splash closes and hands the keys to the main window before the test goes on
        // (the first status poll is still seconds away).
        made.loop->advance(2.0);
        made.settle();
    });
}

void ConnectedAppTest::SetUp()
{
    app();
    plugIn();
    folder_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/zvk-slots-XXXXXX"));
    ASSERT_TRUE(folder_->isValid());
}

void ConnectedAppTest::plugIn()
{
    // Skipped when the device is already there, so a test may call this in either state.
    if (!app().device->isPluggedIn())
        app().device->plugIn(app().platform);
    settle();
}

void ConnectedAppTest::unplug()
{
    if (app().device->isPluggedIn())
        app().device->unplug();
    settle();
}

void ConnectedAppTest::announce(const ZVKLoopTable &table)
{
    ZVKStatus status;
    status.loops = table;
    app().controller->deviceInternalStateChanged(*ZVKDevice::device(ZVKDevice::USBModel), status);
}

// Builds a loop whose sizes agree: 1,000 frames of 6 bytes make 6,000 bytes, or 6,016 when aligned
// to 64.
ZVKLoop ConnectedAppTest::loopOf(uint32_t frames)
{
    ZVKLoop loop;
    loop.samples = frames;
    loop.tempo = 120;
    loop.channel = 1;
    loop.bytes = frames * ZVKLoopFormat::FrameBytes;
    loop.alignedBytes = static_cast<uint32_t>(ZVKLoopFormat::alignedBytes(loop.bytes));
    return loop;
}

std::filesystem::path ConnectedAppTest::temporaryFile(uint8_t slot) const
{
    return std::filesystem::path(folder_->path().toStdString()) / ("plan-" + std::to_string(slot) + ".wav");
}

void ConnectedAppTest::plan(uint8_t slot, uint64_t bytes, const QString &shownFile)
{
    // The file's content has nothing to do with bytes, which alone sets the planned size.
    std::ofstream(temporaryFile(slot)) << "converted audio";
    Slot &row = exportSlot(slot);
    std::optional<ExportInfo> info = ExportInfo::exportInfoForLoop(slot, row.occupied(), temporaryFile(slot), bytes);
    ASSERT_TRUE(info);
    controller().selectedExportSlots().insert_or_assign(slot, *info);
    row.setExporting(QUrl::fromLocalFile(shownFile));
    row.setExported(false);
}
