// The device's notices: rows from the loop table, kept selections, the overwrite warning,
// the planned-write accounting and the space meter.
#include "ModalAnswerer.h"
#include "ConnectedAppTest.h"
#include "WaitUntil.h"

#include "Views/ArtworkButton.h"
#include "Views/ImageView.h"
#include "Slot/SlotButton.h"
#include "Slot/SlotField.h"
#include "Slot/SlotView.h"

#include <ZVKDevice/ZVKUSBDevice.h>

#include <QCoreApplication>
#include <QLabel>
#include <QMimeData>
#include <QTemporaryFile>

namespace {

// Changes only the simulated device. The librarian learns of the loop when it next connects or
// refreshes.
void fillSlot(ZVKSimulatedLoopDevice &device, uint8_t slot, uint32_t frames)
{
    ZVKSimulatedLoop loop;
    loop.samples = frames;
    device.setLoop(slot, loop);
}

} // namespace

// Checks the meter on both sides of each colour change, and when it is empty, full and overfull.
TEST_F(ConnectedAppTest, MeterShowsWidthColourAndTimeLeft)
{
    struct Case {
        uint64_t used;
        int width;
        const char *bar;
        const char *caption;
    };
    // The 24 minutes are 63,504,000 frames, drawn 240 wide, so one unit of width is 264,600
    // frames. 52,875,900 used frames leave exactly 241 seconds and a green bar; one frame more
    // leaves just under 241, which is cut to 240 and turns the bar orange. Red begins in the same
    // way at 60 seconds. Use beyond the capacity stops at full width and no time left.
    const Case cases[] = {
        {0, 0, "Meter_bar_green", "Space remaining: 24 min, 0 sec"},
        {52'875'900, 200, "Meter_bar_green", "Space remaining: 4 min, 1 sec"},
        {52'875'901, 200, "Meter_bar_orange", "Space remaining: 4 min, 0 sec"},
        {52'920'000, 200, "Meter_bar_orange", "Space remaining: 4 min, 0 sec"},
        {60'813'900, 230, "Meter_bar_orange", "Space remaining: 1 min, 1 sec"},
        {60'813'901, 230, "Meter_bar_red", "Space remaining: 1 min, 0 sec"},
        {63'504'000, 240, "Meter_bar_red", "Space remaining: 0 min, 0 sec"},
        {70'000'000, 240, "Meter_bar_red", "Space remaining: 0 min, 0 sec"},
    };
    // Taken before the first case, because only the width may change from one value to the next.
    const int height = window().meter()->height();
    const QPoint origin = window().meter()->pos();
    for (const Case &meter : cases) {
        controller().setMeterValueAndCaption(meter.used);
        EXPECT_EQ(window().meter()->width(), meter.width) << meter.used;
        EXPECT_EQ(window().meter()->imageName(), meter.bar) << meter.used;
        EXPECT_EQ(window().meterCaption()->text(), meter.caption) << meter.used;
        EXPECT_EQ(window().meter()->height(), height);
        EXPECT_EQ(window().meter()->pos(), origin);
    }
}

// Existing loops count in frames and plans in bytes, at 6 bytes a frame: the 600,000 bytes planned
// for slot 2 count as 100,000 frames in place of its 1,000,000.
TEST_F(ConnectedAppTest, PlannedWriteReplacesTheLoopOfItsSlotInTheAccounting)
{
    announce({{2, loopOf(1'000'000)}, {7, loopOf(50'000)}});
    plan(2, 600'000);
    EXPECT_EQ(controller().existingAndTeedUpExportSamples(), 100'000u + 50'000u);
    plan(9, 6 * 1'000 + 5); // bytes that are not whole frames count down to whole frames
    EXPECT_EQ(controller().existingAndTeedUpExportSamples(), 100'000u + 50'000u + 1'000u);
    // A proposed write is counted without being stored. For slot 7 its 3,000 frames replace the
    // 50,000 there; in the next call, for the empty slot 12, the 50,000 are back and the 3,000 are
    // added.
    EXPECT_EQ(controller().existingAndTeedUpExportSamplesWithProposedExport(3'000, 7), 100'000u + 3'000u + 1'000u);
    EXPECT_EQ(controller().existingAndTeedUpExportSamplesWithProposedExport(3'000, 12),
              100'000u + 50'000u + 1'000u + 3'000u);
}

TEST_F(ConnectedAppTest, ConnectingReadsTheLoopTableIntoBothTabs)
{
    // SetUp has already connected an empty device, so it is pulled out first and the loops go in
    // while it is away. The table can then only come from the new connection.
    unplug();
    EXPECT_TRUE(window().meter()->isHidden());
    EXPECT_TRUE(window().meterCaption()->isHidden());
    fillSlot(*app().device, 1, 44'100 * 90);
    fillSlot(*app().device, 3, 44'100 * 30);
    app().device->plugIn(app().platform);
    settle();

    EXPECT_FALSE(window().meter()->isHidden());
    EXPECT_FALSE(window().meterTrack()->isHidden());
    EXPECT_FALSE(window().meterCaption()->isHidden());
    EXPECT_TRUE(window().selectAllButton()->isEnabled());
    EXPECT_TRUE(window().deselectAllButton()->isEnabled());
    // Import and erase act on ticked rows, and nothing is ticked yet.
    EXPECT_FALSE(window().importButton()->isEnabled());
    EXPECT_FALSE(window().eraseButton()->isEnabled());
    for (Slot *slot : {&importSlot(1), &exportSlot(1)}) {
        EXPECT_TRUE(slot->occupied());
        EXPECT_EQ(slot->samples(), 44'100u * 90);
        EXPECT_EQ(slot->bytes(), 44'100u * 90 * 6);
        // Rounds up to whole blocks of 64 bytes: 23,814,000 bytes become 23,814,016.
        EXPECT_EQ(slot->alignedBytes(), (44'100u * 90 * 6 + 63) / 64 * 64);
        EXPECT_EQ(slot->field()->text(), "Loop 1");
        EXPECT_EQ(slot->lengthLabel()->text(), "1:30");
    }
    EXPECT_TRUE(importSlot(3).button()->isEnabled());
    EXPECT_FALSE(importSlot(2).occupied());
    EXPECT_FALSE(importSlot(2).button()->isEnabled());
    // The loops of 90 and 30 seconds use 2 of the 24 minutes, and 2/24 of the meter's 240 is a
    // width of 20.
    EXPECT_EQ(window().meterCaption()->text(), "Space remaining: 22 min, 0 sec");
    EXPECT_EQ(window().meter()->width(), 20);
}

// A write planned before the device came was never measured against its loops: the
// connection drops it everywhere, its temporary file too.
TEST_F(ConnectedAppTest, PlansMadeWithoutADeviceAreDroppedWhenItConnects)
{
    unplug();
    plan(4, 600'000, "/music/Drum Groove.aif");
    // Enabled by hand, so that the last check shows the connection turning it off.
    window().exportButton()->setEnabled(true);
    ASSERT_EQ(exportSlot(4).field()->text(), "Drum Groove");
    plugIn();

    EXPECT_TRUE(controller().selectedExportSlots().empty());
    EXPECT_FALSE(std::filesystem::exists(temporaryFile(4)));
    EXPECT_TRUE(exportSlot(4).exporting().isEmpty());
    EXPECT_EQ(exportSlot(4).field()->text(), QString());
    EXPECT_FALSE(window().exportButton()->isEnabled());
}

// A selection belongs to the slot number and not to the loop in it: slot 2 stays selected although
// its loop has changed, slot 5 loses its tick with its loop, and the newly filled slot 4 does not
// gain one.
TEST_F(ConnectedAppTest, SelectionSurvivesANewTableOnlyOnRowsStillOccupied)
{
    announce({{2, loopOf(1'000)}, {5, loopOf(1'000)}});
    for (uint8_t number : {2, 5}) {
        // A selection is held twice, as the row's tick and in the controller's set, so the test
        // sets both and later checks both.
        importSlot(number).setSelected(true);
        controller().selectedImportSlots().insert(number);
    }

    announce({{2, loopOf(2'000)}, {4, loopOf(1'000)}});
    EXPECT_EQ(controller().selectedImportSlots(), std::set<uint8_t>{2});
    EXPECT_TRUE(importSlot(2).selected());
    EXPECT_EQ(importSlot(2).samples(), 2'000u);
    EXPECT_FALSE(importSlot(5).selected());
    EXPECT_FALSE(importSlot(5).occupied());
    EXPECT_FALSE(importSlot(4).selected());
    EXPECT_TRUE(window().importButton()->isEnabled());
    EXPECT_TRUE(window().eraseButton()->isEnabled());

    // With the last selected loop gone, import and erase have nothing to act on and go off again.
    announce({{4, loopOf(1'000)}});
    EXPECT_TRUE(controller().selectedImportSlots().empty());
    EXPECT_FALSE(importSlot(2).selected());
    EXPECT_FALSE(window().importButton()->isEnabled());
    EXPECT_FALSE(window().eraseButton()->isEnabled());
}

// Each plan carries its own occupied mark, 0 here because the slots were empty when it was made. A
// new table has to bring that mark up to date, along with the row's pictures and the warning.
TEST_F(ConnectedAppTest, WarningShowsWhileAPlanTargetsAnOccupiedSlot)
{
    plan(4, 6'000);
    plan(6, 6'000);
    ASSERT_EQ(controller().selectedExportSlots().at(4).occupied(), 0);

    announce({{4, loopOf(1'000)}});
    EXPECT_FALSE(window().warning()->isHidden());
    EXPECT_EQ(controller().selectedExportSlots().at(4).occupied(), 1);
    EXPECT_EQ(controller().selectedExportSlots().at(6).occupied(), 0);
    EXPECT_EQ(exportSlot(4).button()->imageName(), "Export_Add_Overwrite");
    EXPECT_EQ(exportSlot(4).background()->imageName(), "Export_field_overwrite");

    // A table replaces the one before it, so leaving slot 4 out empties it and the warning goes
    // away, while the plan itself stays.
    announce({{5, loopOf(1'000)}});
    EXPECT_TRUE(window().warning()->isHidden());
    EXPECT_EQ(controller().selectedExportSlots().at(4).occupied(), 0);
    EXPECT_EQ(exportSlot(4).button()->imageName(), "Export_Add_On");
    // Used: loop 5 plus both plans.
    EXPECT_EQ(controller().existingAndTeedUpExportSamples(), 3'000u);
}

TEST_F(ConnectedAppTest, OddTablesAndOtherDevicesNeverUpsetTheRows)
{
    // Only keys 1 to 20 have rows. The total checked below is slot 20's 44,100 frames alone, so
    // the stray entries must not be counted either.
    announce({{0, loopOf(1'000)}, {21, loopOf(1'000)}, {-3, loopOf(1'000)}, {20, loopOf(44'100)}});
    EXPECT_TRUE(importSlot(20).occupied());
    for (uint8_t number = 1; number < 20; ++number)
        EXPECT_FALSE(importSlot(number).occupied()) << int(number);
    EXPECT_EQ(controller().existingAndTeedUpExportSamples(), 44'100u);

    importSlot(20).setSelected(true);
    controller().selectedImportSlots().insert(20);
    // A status that carries no loops empties the rows and drops the selection, as an empty table
    // would.
    ZVKStatus withoutLoops;
    controller().deviceInternalStateChanged(*ZVKDevice::device(ZVKDevice::USBModel), withoutLoops);
    EXPECT_FALSE(importSlot(20).occupied());
    EXPECT_TRUE(controller().selectedImportSlots().empty());

    announce({{3, loopOf(1'000)}});
    // The same notices now come from the other device model. Neither its table nor its
    // disconnection may touch the rows, which still show slot 3 of the USB device.
    ZVKDevice *serial = ZVKDevice::device(ZVKDevice::UARTModel);
    ASSERT_TRUE(serial);
    ZVKStatus full;
    full.loops = {{7, loopOf(1'000)}};
    controller().deviceInternalStateChanged(*serial, full);
    controller().deviceHasBeenDisconnected(*serial);
    controller().deviceIsConnected(*serial);
    settle();
    EXPECT_TRUE(importSlot(3).occupied());
    EXPECT_FALSE(importSlot(7).occupied());
    EXPECT_FALSE(window().meter()->isHidden());
}

// Fills every place where a row keeps something of its own, a custom name, an open edit, a plan
// and a selection, so that the removal has to clear each of them.
TEST_F(ConnectedAppTest, DisconnectingEmptiesEveryRowAndHidesTheMeter)
{
    announce({{1, loopOf(44'100)}, {2, loopOf(44'100)}});
    importSlot(1).setCustomImportName("Intro");
    importSlot(2).field()->setEditable(true);
    importSlot(2).field()->setText("Half typed");
    plan(2, 6'000);
    controller().selectedImportSlots().insert(1);
    window().importButton()->setEnabled(true);

    unplug();
    EXPECT_TRUE(window().meter()->isHidden());
    EXPECT_TRUE(window().meterTrack()->isHidden());
    EXPECT_TRUE(window().meterCaption()->isHidden());
    // The meter is reset as well as hidden, so old figures cannot show when it next appears.
    EXPECT_EQ(window().meter()->width(), 0);
    EXPECT_EQ(window().meterCaption()->text(), "Space remaining: 24 min, 0 sec");
    for (QWidget *button : std::initializer_list<QWidget *>{window().importButton(), window().eraseButton(),
                                                            window().selectAllButton(), window().deselectAllButton()})
        EXPECT_FALSE(button->isEnabled());
    EXPECT_TRUE(controller().selectedImportSlots().empty());
    EXPECT_TRUE(controller().selectedExportSlots().empty());
    // Dropping a plan includes deleting its temporary file.
    EXPECT_FALSE(std::filesystem::exists(temporaryFile(2)));
    for (Slot *slot : {&importSlot(1), &importSlot(2), &exportSlot(2)}) {
        EXPECT_FALSE(slot->occupied());
        EXPECT_EQ(slot->samples(), 0u);
        EXPECT_EQ(slot->bytes(), 0u);
        EXPECT_EQ(slot->alignedBytes(), 0u);
        EXPECT_EQ(slot->field()->text(), QString());
        EXPECT_FALSE(slot->field()->isEditable());
        EXPECT_EQ(slot->lengthLabel()->text(), QString());
    }
    EXPECT_TRUE(importSlot(1).customImportName().isEmpty());
    EXPECT_TRUE(importSlot(2).customImportName().isEmpty());
    EXPECT_TRUE(exportSlot(2).exporting().isEmpty());
    EXPECT_TRUE(exportSlot(2).x()->isHidden());
}

// The whole road: the device's own status read brings the new table to the rows.
TEST_F(ConnectedAppTest, RefreshedStatusFromTheDeviceReachesTheRows)
{
    fillSlot(*app().device, 6, 44'100 * 61);
    // Asks the device itself, unlike announce(), so the table passes through the real status read.
    // The loop of 61 seconds shows as 1:01 and leaves 22:59 of the 24 minutes.
    ZVKDevice::device(ZVKDevice::USBModel)->refresh();
    settle();
    EXPECT_TRUE(importSlot(6).occupied());
    EXPECT_TRUE(exportSlot(6).occupied());
    EXPECT_EQ(importSlot(6).lengthLabel()->text(), "1:01");
    EXPECT_EQ(window().meterCaption()->text(), "Space remaining: 22 min, 59 sec");
}

// A device in its update mode holds no loops the librarian can see: its rows say they are
// unavailable and take nothing, and the meter says why instead of showing 24 empty minutes.
TEST_F(ConnectedAppTest, RowsAreUnavailableWhileTheDeviceIsInUpdateMode)
{
    announce({{1, loopOf(44'100)}});
    plan(2, 6'000);
    unplug();
    // Set while the device is out, so it is already in update mode when it connects.
    app().device->setStage(ZVKUSBStageUpdate);
    plugIn();
    // Used twice, after the connection and after an empty table, because the second must not bring
    // the rows back. Export slot 2 is among the rows since it held a plan before the device left.
    const auto expectUnavailable = [this] {
        EXPECT_TRUE(window().meter()->isHidden());
        EXPECT_TRUE(window().meterTrack()->isHidden());
        EXPECT_FALSE(window().meterCaption()->isHidden());
        EXPECT_EQ(window().meterCaption()->text(), "Loops unavailable: the 7210 is in update mode");
        for (QWidget *button : std::initializer_list<QWidget *>{window().importButton(), window().eraseButton(),
                                                                window().selectAllButton(),
                                                                window().deselectAllButton(), window().exportButton()})
            EXPECT_FALSE(button->isEnabled());
        for (Slot *slot : {&importSlot(1), &exportSlot(1), &exportSlot(2)}) {
            EXPECT_FALSE(slot->available());
            EXPECT_EQ(slot->field()->text(), "unavailable");
            EXPECT_FALSE(slot->button()->isEnabled());
            EXPECT_FALSE(slot->field()->isEnabled());
        }
        EXPECT_TRUE(controller().selectedExportSlots().empty());
    };
    expectUnavailable();

    // Its status reads bring empty tables; they are not taken for an empty device.
    announce({});
    expectUnavailable();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/music/take.wav")});
    // Both ends of a drag are tried: the row neither offers to take the file nor accepts it when
    // it is dropped.
    EXPECT_EQ(exportSlot(3).view()->draggingEntered(&data, Qt::CopyAction), Qt::IgnoreAction);
    EXPECT_FALSE(exportSlot(3).view()->performDragOperation(&data, nullptr));

    unplug();
    app().device->setStage(ZVKUSBStageNormal);
    plugIn();
    // All 24 minutes are free, because the loop in slot 1 was only announced to the controller and
    // never put into the device.
    EXPECT_EQ(window().meterCaption()->text(), "Space remaining: 24 min, 0 sec");
    EXPECT_FALSE(window().meterTrack()->isHidden());
    EXPECT_TRUE(window().selectAllButton()->isEnabled());
    for (Slot *slot : {&importSlot(1), &exportSlot(1)}) {
        EXPECT_TRUE(slot->available());
        EXPECT_EQ(slot->field()->text(), "");
    }
    EXPECT_TRUE(exportSlot(1).button()->isEnabled());
}

// Through a whole flash: the rows are unavailable while the device is in its update stage,
// and once it is back the user hears which version it now runs.
TEST_F(ConnectedAppTest, AFinishedFlashTellsTheVersionTheDeviceNowRuns)
{
    // Declared before the installation starts, so that it is there to answer the first question.
    ModalAnswerer alerts; // "Yes" to installing the picked file, "OK" to the rest
    app().device->setVersionAfterUpdate("1.30");
    QTemporaryFile image;
    ASSERT_TRUE(image.open());
    image.write(QByteArray(20'000, '\x5A'));
    // The image is read again through its file name, so the bytes must have left this object's
    // buffer first.
    image.flush();
    ZVKDevice *device = ZVKDevice::device(ZVKDevice::USBModel);
    // The test looks at the difference, so updates the device counted earlier do not matter.
    const unsigned updatesBefore = app().device->firmwareUpdates();

    controller().installFirmware(QUrl::fromLocalFile(image.fileName()));
    // The first half leaves the device re-entering in update mode, its notices waiting on the
    // main loop; with the device held, the second half cannot start before the rows have been
    // looked at.
    ZVKWaitForWorkers();
    EXPECT_EQ(app().device->stage(), ZVKUSBStageUpdate);
    {
        std::unique_lock hold(device->lock());
        // Two queues have to be emptied: the simulated main loop, where the device's notices wait,
        // and Qt's own events.
        app().loop->runUntilIdle();
        QCoreApplication::processEvents();
        EXPECT_TRUE(device->factoryBlank());
        EXPECT_FALSE(importSlot(1).available());
        EXPECT_EQ(exportSlot(5).field()->text(), "unavailable");
        EXPECT_EQ(window().meterCaption()->text(), "Loops unavailable: the 7210 is in update mode");
    }
    // The hold on the device ended with the block above, so the second half of the flash can now
    // run.
    ASSERT_TRUE(waitUntil([&] { return alerts.headlines().contains("The firmware was installed"); }));
    EXPECT_EQ(alerts.finePrints().back(), "Your ZVK7210 now runs firmware version 1.30.");
    EXPECT_EQ(app().device->firmwareUpdates(), updatesBefore + 1);
    EXPECT_TRUE(importSlot(1).available());
    EXPECT_EQ(window().meterCaption()->text(), "Space remaining: 24 min, 0 sec");
    // The news must come once, however many notices the returning device causes.
    EXPECT_EQ(alerts.headlines().count("The firmware was installed"), 1);
    // Lets work still posted finish while alerts is there to answer a dialog.
    settle();
}
