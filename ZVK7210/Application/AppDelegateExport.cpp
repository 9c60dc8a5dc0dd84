// AppDelegate: planned writes of dropped or chosen audio files into export slots, their
// converted temporary files, and the export that carries them out.

#include "AppDelegate.h"

#include "Views/ArtworkButton.h"
#include "Application/DeviceFlows.h"
#include "Application/Window.h"
#include "Misc/PostBack.h"
#include "Progress/Progress.h"
#include "Progress/TransferJob.h"

#include <ZVKDevice/ZVKDispatch.h>
#include <ZVKDevice/ZVKUSBDevice.h>
#include <ZVKDevice/ZVKWave.h>

#include <QFile>
#include <QFileDialog>
#include <QPointer>

#include <system_error>

namespace {

// The finished job stays on screen a moment before the window closes.
constexpr double EndDelay = 0.5;
// How often a conversion that finished during an export looks again whether it has ended.
constexpr double PlanRetryDelay = 0.25;

// Limits only what the chooser lists; a file dropped on a row does not pass through this filter.
const QString ChooserFilter = QStringLiteral("Audio files (*.wav *.aif *.aiff *.mp3 *.m4a *.aac *.ac3 *.flac)");

} // namespace

void AppDelegate::buttonClickedForExportSlot(Slot &slot)
{
    const QUrl file =
        QFileDialog::getOpenFileUrl(window_, QStringLiteral("Choose an audio file"), QUrl(), ChooserFilter);
    if (file.isEmpty() || !file.isLocalFile())
        return;
    // The row is held by a QPointer, which turns null if the row is destroyed during the delay;
    // the choice is then dropped.
    postWhileAliveAfter(DeviceFlows::StartDelay, weak_from_this(),
                        [target = QPointer<Slot>(&slot), file](AppDelegate &self) {
                            if (target)
                                self.slotReceivedDroppedURLs(*target, {file});
                        });
}

// A row takes one file: the first URL counts and the others are ignored.
void AppDelegate::slotReceivedDroppedURLs(Slot &slot, const QList<QUrl> &urls)
{
    if (urls.isEmpty() || !urls.first().isLocalFile())
        return;
    const QUrl file = urls.first();
    const std::filesystem::path source(QFile::encodeName(file.toLocalFile()).toStdString());
    const uint8_t number = slot.number();
    const std::weak_ptr<AppDelegate> weakSelf = weak_from_this();
    // The conversion runs on a queue of its own, so the task carries the number of the row instead
    // of the row itself, and planExport() looks the row up again.
    ZVKDispatchAsync(ZVKQueue::HighPriority, [weakSelf, conversions = conversions_, number, file, source] {
        const std::optional<Wave::Conversion> conversion = conversions->convert(source);
        if (!conversion)
            return;
        // The last function covers a controller that is gone by then: no plan can take the
        // converted file, so it is deleted.
        postWhileAlive(
            weakSelf,
            [number, file, converted = *conversion](AppDelegate &self) { self.planExport(number, file, converted); },
            [path = conversion->path] { DeviceFlows::removeConverted(path); });
    });
}

// Every way out of here without a plan deletes the converted file: nobody else knows it.
void AppDelegate::planExport(uint8_t number, const QUrl &file, const Wave::Conversion &conversion)
{
    // endExport() drops the planned writes, so a plan added during an export would be lost with
    // them. The conversion comes back every 0.25 seconds until the flag is down; an export with
    // one more second to run means about four rounds.
    if (exportRunning_) {
        postWhileAliveAfter(
            PlanRetryDelay, weak_from_this(),
            [number, file, conversion](AppDelegate &self) { self.planExport(number, file, conversion); },
            [path = conversion.path] { DeviceFlows::removeConverted(path); });
        return;
    }
    conversions_->take(conversion.path);
    Slot *slot = slotNumber(number, ExportContext);
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(conversion.path, error);
    // The error has to be tested as well as the size: on failure file_size() returns the largest
    // value of its type, which would pass the size test. A file shorter than the header would make
    // the unsigned subtraction below wrap around.
    if (!slot || error || size < ZVKWave::HeaderSize) {
        DeviceFlows::removeConverted(conversion.path);
        return;
    }
    const uint64_t bytes = size - ZVKWave::HeaderSize;
    const std::optional<ExportInfo> info =
        ExportInfo::exportInfoForLoop(number, slot->occupied(), conversion.path, bytes);
    if (!info) {
        DeviceFlows::removeConverted(conversion.path);
        return;
    }
    // The division drops an incomplete last frame.
    const uint64_t used = existingAndTeedUpExportSamplesWithProposedExport(bytes / PlannedWriteFrameBytes, number);
    // A total that equals the capacity is refused too, not only one above it.
    if (used >= CapacityFrames) {
        DeviceFlows::removeConverted(conversion.path);
        DeviceFlows::alert(QStringLiteral("This file is too large for the available space on your 7210."));
        return;
    }
    setMeterValueAndCaption(used);
    slot->setExporting(file);
    slot->setExported(false);
    // The plan being replaced holds the path of its own converted file, which has to be deleted
    // before the entry is overwritten.
    if (const auto replaced = selectedExportSlots_.find(number); replaced != selectedExportSlots_.end())
        DeviceFlows::removeConverted(replaced->second.source());
    selectedExportSlots_.insert_or_assign(number, *info);
    window_->exportButton()->setEnabled(true);
    // The warning is only switched on here; exportRemoved() works out whether it can go.
    if (slot->occupied())
        window_->warning()->show();
}

// First half of taking a plan away. The entry stays in the map until exportRemoved(), because the
// path of the converted file is read from it.
void AppDelegate::exportAboutToBeRemoved(Slot &slot)
{
    if (const auto plan = selectedExportSlots_.find(slot.number()); plan != selectedExportSlots_.end())
        DeviceFlows::removeConverted(plan->second.source());
}

// Second half: the row must have let go of its file by now, or an occupied row would still count
// as an overwrite below.
void AppDelegate::exportRemoved(Slot &slot)
{
    slot.setExported(false);
    selectedExportSlots_.erase(slot.number());
    window_->exportButton()->setEnabled(!selectedExportSlots_.empty());
    bool overwrite = false;
    // Other rows may still overwrite a loop, so all are asked again before the warning is hidden.
    for (const SlotPlace &place : exportSlots_) {
        const Slot *row = slotIn(place);
        overwrite = overwrite || (row && row->occupied() && !row->exporting().isEmpty());
    }
    window_->warning()->setVisible(overwrite);
    setMeterValueAndCaption(existingAndTeedUpExportSamples());
}

void AppDelegate::deselectAllExportSlots()
{
    dropPlannedWrites();
    window_->exportButton()->setEnabled(false);
    for (const SlotPlace &place : exportSlots_) {
        if (Slot *slot = slotIn(place)) {
            slot->setExporting(QUrl());
            slot->setExported(false);
        }
    }
    window_->warning()->hide();
}

// Only checks that a device is free; runExport() fetches it again after the delay, as it may be
// gone by then.
void AppDelegate::exportButtonClicked()
{
    if (!DeviceFlows::freeLoopDevice())
        return;
    postWhileAliveAfter(DeviceFlows::StartDelay, weak_from_this(), [](AppDelegate &self) { self.runExport(); });
}

// The total is the audio the device will take, the same bytes its progress counts, so the
// bar ends exactly at its end.
void AppDelegate::runExport()
{
    // A copy, because endExport() needs the paths of the converted files after the planned writes
    // have been dropped.
    const std::map<uint8_t, ExportInfo> plans = selectedExportSlots_;
    if (plans.empty())
        return;
    uint64_t total = 0;
    bool overwrites = false;
    for (const auto &[number, plan] : plans) {
        total += plan.bytes();
        overwrites = overwrites || plan.occupied();
    }
    // Asked before the progress window and the shield are up, so a refusal leaves nothing to undo
    // and the plans stay.
    if (overwrites
        && !DeviceFlows::confirmed(QStringLiteral("Overwriting loop slots will erase audio on the 7210. Erased audio "
                                                  "cannot be restored. Would you like to continue?")))
        return;

    const std::shared_ptr<TransferJob> job = startTransferJob(total, ExportContext);
    // Raised before the device starts, so that a conversion ending from here on is held back in
    // planExport().
    exportRunning_ = true;
    const std::weak_ptr<AppDelegate> weakSelf = weak_from_this();

    ZVKUSBDevice *device = DeviceFlows::loopDevice();
    const auto progress = [job](uint32_t sent, uint8_t) { job->showBytes(sent); };
    const auto partialCompletion = [job, weakSelf, device](uint32_t written, uint8_t number) {
        job->addBytes(written);
        // Zero bytes written means that this slot got no audio.
        if (written == 0) {
            // A write cut short by Cancel is what the user asked for, not a loss.
            if (!device->cancel())
                job->noteShortfall(number, TransferJob::Shortfall::NotWritten);
            return;
        }
        postWhileAlive(weakSelf, [number](AppDelegate &self) {
            if (Slot *slot = self.slotNumber(number, ExportContext)) {
                slot->setExported(true);
                slot->refresh(); // the row now reads "complete"
            }
        });
    };
    const auto completion = [job, weakSelf, plans](uint8_t) {
        postWhileAliveAfter(EndDelay, weakSelf, [job, plans](AppDelegate &self) { self.endExport(plans, job); });
    };
    // With no device the call is never made, so the callbacks holding the null pointer do not run.
    // The plans stay in their rows for another try.
    if (!device || !device->exportLoops(plans, progress, partialCompletion, completion)) {
        // Left up, the flag would keep planExport() putting off every later conversion.
        exportRunning_ = false;
        transferRefused();
    }
}

void AppDelegate::endExport(const std::map<uint8_t, ExportInfo> &written, const std::shared_ptr<TransferJob> &job)
{
    closeProgress();
    deselectAllExportSlots();
    if (ZVKDevice *device = DeviceFlows::loopDevice())
        device->refresh();
    liftShield();
    // The converted files go only now, when the device has finished with them.
    for (const auto &[number, plan] : written)
        DeviceFlows::removeConverted(plan.source());
    // Lowered after the plans are gone; conversions held back meanwhile are planned at their next
    // look.
    exportRunning_ = false;
    if (!job->complete())
        DeviceFlows::alert(QStringLiteral("Some files were not exported."), job->shortfallText());
}
