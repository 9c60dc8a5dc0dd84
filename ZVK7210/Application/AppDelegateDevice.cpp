// AppDelegate: the calls from the device framework and from the rows, and the entry points
// of the three flows and of the space accounting, each handed to the part that owns it.

#include "AppDelegate.h"

#include "About/About.h"
#include "Application/Window.h"
#include "Flows/EraseFlow.h"
#include "Flows/ExportFlow.h"
#include "Flows/ImportFlow.h"
#include "Flows/ListeningFlow.h"
#include "FirmwareUpdater/FirmwareInstaller.h"
#include "Misc/PostBack.h"
#include "Slot/SlotView.h"
#include "Views/Shield.h"

#include <ZVKDevice/ZVKLog.h>
#include <ZVKDevice/ZVKLoopFormat.h>
#include <ZVKDevice/ZVKUSBDevice.h>

// The gate the connect, state change and disconnect calls pass first. Other models, and calls that
// come while there is no window, are turned away before they touch any state. A heeded call also
// asks an open About window to repaint.
bool AppDelegate::heedsDevice(const ZVKDevice &device)
{
    if (device.model() != ZVKDevice::USBModel || !window_)
        return false;
    if (about_)
        about_->window()->update();
    return true;
}

// Works in two steps: the firmware check and the rows hear of the device at once, while the loop
// table is asked for and arrives later in a callback. Waiting files are planned only in that
// second step.
void AppDelegate::deviceIsConnected(ZVKDevice &device)
{
    if (!heedsDevice(device))
        return;
    firmwareCheck_.connected(device.factoryBlank());
    slots_->connected(device.factoryBlank());
    auto *loopDevice = dynamic_cast<ZVKUSBDevice *>(&device);
    // The rows already show the device as connected here, but without a table loopsKnown_ is not
    // set by this call.
    if (!loopDevice)
        return;
    // The loop table comes with a status read, which also brings the firmware version.
    loopDevice->loops([weakSelf = weak_from_this(), loopDevice](std::optional<ZVKLoopTable> table) {
        postWhileAlive(weakSelf, [table = std::move(table), loopDevice](AppDelegate &self) {
            // A read that brought no table counts as an empty one, so the steps after it still
            // run. The rows take the table before loopsShown(), because planning asks each row
            // whether it is occupied.
            self.slots_->applyLoopTable(table.value_or(ZVKLoopTable()));
            self.statusRead(*loopDevice, loopDevice->version().get());
            self.loopsShown();
        });
    });
}

// Here the table and the version come inside the status, so the steps of the connect callback run
// directly, in the same order.
void AppDelegate::deviceInternalStateChanged(ZVKDevice &device, const ZVKStatus &status)
{
    if (!heedsDevice(device))
        return;
    slots_->applyLoopTable(status.loops);
    statusRead(device, status.version.get());
    loopsShown();
}

// The version is only borrowed from the smart pointer of the caller.
void AppDelegate::statusRead(ZVKDevice &device, const ZVKFirmwareVersion *version)
{
    firmwareCheck_.statusRead(version);
    if (firmwareInstaller_)
        firmwareInstaller_->statusRead(version, device.factoryBlank());
}

void AppDelegate::deviceHasBeenDisconnected(ZVKDevice &device)
{
    if (!heedsDevice(device))
        return;
    firmwareCheck_.disconnected();
    if (listening_)
        listening_->deviceWentAway();
    slots_->disconnected();
    // Files opened from now on wait until a new table has been shown; files already waiting stay
    // in the queue.
    loopsKnown_ = false;
}

void AppDelegate::loopsShown()
{
    // A device in its update mode shows no loops: files wait for it to come back.
    if (slots_->inUpdateMode())
        return;
    // Must be set before the call below, which returns at once while it is false.
    loopsKnown_ = true;
    planWaitingFiles();
}

void AppDelegate::openFiles(const QList<QUrl> &files)
{
    openMainWindow();
    // No more files can be planned than there are rows, so no more wait for a device.
    size_t dropped = 0;
    for (const QUrl &file : files) {
        // Files of a kind the rows refuse are passed over and do not count as dropped.
        if (!SlotView::acceptsFile(file))
            continue;
        if (waitingFiles_.size() < ZVKLoopFormat::SlotCount)
            waitingFiles_.append(file);
        else
            ++dropped;
    }
    // Plans at once if a table is already shown; otherwise the files stay queued until
    // loopsShown() calls again.
    planWaitingFiles();
    if (dropped > 0)
        ZVKLog("NO EMPTY ROW FOR :: " + std::to_string(dropped) + " more files");
}

// A row is empty when it has no loop, no plan and no file converting for it.
void AppDelegate::planWaitingFiles()
{
    // While one of these holds, the queue is kept untouched for a later call.
    if (waitingFiles_.isEmpty() || !loopsKnown_ || !exportFlow_ || !window_ || window_->shield()->isVisible())
        return;
    selectExportTab();
    for (const SlotTable::Place &place : exportSlots()) {
        if (waitingFiles_.isEmpty())
            break;
        Slot *slot = slotNumber(place.number, SlotTab::Export);
        // The converting() test matters because a row gets its plan only after its conversion
        // ends; without it a second file could go to the same row. With three files and two empty
        // rows, two are handed over and the third is logged below.
        if (slot && !slot->occupied() && slot->exporting().isEmpty() && !slot->converting())
            exportFlow_->slotReceivedDroppedURLs(*slot, {waitingFiles_.takeFirst()});
    }
    for (const QUrl &file : std::as_const(waitingFiles_))
        ZVKLog("NO EMPTY ROW FOR :: " + file.fileName().toStdString());
    waitingFiles_.clear();
}

Slot *AppDelegate::slotNumber(uint8_t number, SlotTab tab)
{
    return slots_->slotNumber(number, tab);
}

void AppDelegate::checkboxStateChangedForImportSlot(Slot &slot)
{
    slots_->checkboxStateChanged(slot);
}

void AppDelegate::buttonClickedForExportSlot(Slot &slot)
{
    if (exportFlow_)
        exportFlow_->chooseFileForSlot(slot);
}

void AppDelegate::nameEditingBeganForSlot(Slot &) {}

void AppDelegate::exportAboutToBeRemoved(Slot &slot)
{
    slots_->exportAboutToBeRemoved(slot);
}

void AppDelegate::exportRemoved(Slot &slot)
{
    slots_->exportRemoved(slot);
}

void AppDelegate::slotReceivedDroppedURLs(Slot &slot, const QList<QUrl> &urls)
{
    if (exportFlow_)
        exportFlow_->slotReceivedDroppedURLs(slot, urls);
}

void AppDelegate::selectAll()
{
    slots_->selectAll();
}

void AppDelegate::deselectAll()
{
    slots_->deselectAll();
}

void AppDelegate::importButtonClicked()
{
    if (importFlow_)
        importFlow_->importButtonClicked();
}

void AppDelegate::endEditing()
{
    slots_->endEditing();
}

void AppDelegate::exportButtonClicked()
{
    if (exportFlow_)
        exportFlow_->exportButtonClicked();
}

void AppDelegate::deselectAllExportSlots()
{
    slots_->deselectAllExportSlots();
}

void AppDelegate::eraseButtonClicked()
{
    if (eraseFlow_)
        eraseFlow_->eraseButtonClicked();
}

uint64_t AppDelegate::existingAndTeedUpExportSamples() const
{
    return slots_->existingAndTeedUpExportSamples();
}

// Takes frames, not bytes: planExport() divides the audio bytes by PlannedWriteFrameBytes before
// it asks.
uint64_t AppDelegate::existingAndTeedUpExportSamplesWithProposedExport(uint64_t frames, uint8_t slot) const
{
    return slots_->existingAndTeedUpExportSamplesWithProposedExport(frames, slot);
}

void AppDelegate::setMeterValueAndCaption(uint64_t usedFrames)
{
    slots_->setMeterValueAndCaption(usedFrames);
}
