/*
 * Chains the steps of a backup and of a restore across dialogs, worker threads and the device's
 * callbacks. A backup goes from backUp() through runBackup() to endBackup(); a restore goes from
 * restore() through confirmRestore(), runRestore() and writeLoops() to endRestore(), with the
 * erases ahead of the writes when the plan has them. The callbacks hold the flow weakly and post
 * the next step back to it. One TransferJob travels with each transfer and gathers the slots that
 * failed, and the last step decides from it what the user is told.
 */
#include "BackupFlow.h"

#include "DeviceFlows.h"
#include "ReadBackPhase.h"
#include "RestoreQuestion.h"
#include "TransferWindows.h"

#include "Misc/ModalQuestions.h"
#include "Misc/PostBack.h"
#include "Progress/TransferJob.h"
#include "Slot/Slot.h"
#include "Slot/SlotTable.h"

#include <ZVKDevice/ExportInfo.h>
#include <ZVKDevice/ZVKDispatch.h>
#include <ZVKDevice/ZVKFirmwareVersion.h>
#include <ZVKDevice/ZVKUSBDevice.h>

#include <QDateTime>
#include <QFile>
#include <QStringList>

#include <thread>

namespace {

// The finished job stays on screen a moment before the window closes.
constexpr double EndDelay = 0.5;

} // namespace

// The table and the windows are held by reference, so both must outlive the flow.
BackupFlow::BackupFlow(SlotTable &table, TransferWindows &windows, QWidget *window)
    : table_(table), windows_(windows), window_(window)
{
}

std::filesystem::path BackupFlow::chosenFolder(bool restoring) const
{
    using Purpose = ModalQuestions::Chooser::Purpose;
    ModalQuestions::Chooser chooser{restoring ? Purpose::RestoreFolder : Purpose::BackupFolder};
    chooser.folder = true;
    chooser.title = restoring ? tr("Choose the backup to restore") : tr("Choose where the backup goes");
    const QString folder = ModalQuestions::choose(window_, chooser);
    // encodeName() gives the bytes the file system uses for the name. An empty string becomes an
    // empty path, which both callers take as a cancelled choice.
    return std::filesystem::path(QFile::encodeName(folder).toStdString());
}

void BackupFlow::backUp()
{
    ZVKUSBDevice *device = DeviceFlows::freeLoopDevice();
    if (!device)
        return;
    const std::filesystem::path parent = chosenFolder(false);
    if (parent.empty())
        return;
    // The loop table is read afresh: the backup records each loop as the device describes it.
    const std::weak_ptr<BackupFlow> weakSelf = weak_from_this();
    // Two failures are told apart: a request the device does not take shows the busy message at
    // once, while a read that started but brought no table reaches the callback as an empty
    // optional.
    if (!device->loops([weakSelf, parent](std::optional<ZVKLoopTable> loops) {
            postWhileAlive(weakSelf, [parent, loops](BackupFlow &self) {
                if (!loops)
                    DeviceFlows::alert(tr("The 7210 did not tell which loops it holds."));
                else
                    self.runBackup(parent, *loops);
            });
        }))
        DeviceFlows::alertBusy();
}

void BackupFlow::runBackup(const std::filesystem::path &parent, const ZVKLoopTable &loops)
{
    QString error;
    std::optional<Backup::Writer> made = Backup::Writer::create(parent, QDateTime::currentDateTime(), error);
    if (!made) {
        DeviceFlows::alert(tr("The backup could not be made."), error);
        return;
    }
    // Shared, so that the per-loop callback and the completion can both hold the writer and it
    // lives on after this function has returned, until endBackup() is through with it.
    const auto writer = std::make_shared<Backup::Writer>(std::move(*made));
    std::vector<uint8_t> slotNumbers;
    uint64_t total = 0;
    for (const auto &[slot, loop] : loops) {
        slotNumbers.push_back(static_cast<uint8_t>(slot));
        total += loop.alignedBytes;
    }
    ZVKUSBDevice *device = DeviceFlows::loopDevice();
    if (slotNumbers.empty() || !device) {
        endBackup(writer, nullptr, false);
        return;
    }
    const std::shared_ptr<TransferJob> job =
        windows_.start(total, tr("7210 Backup"),
                       tr("Backing up %n loop(s) from the 7210...", nullptr, static_cast<int>(loops.size())));
    const std::weak_ptr<BackupFlow> weakSelf = weak_from_this();
    // The writer is the worker's until the batch's completion hands it back.
    const auto partialCompletion = [job, writer, loops, device](std::optional<std::vector<uint8_t>> wave,
                                                                uint8_t slot) {
        // After a cancel the wave is dropped without noting a shortfall: endBackup() reports the
        // stop before it looks at the job.
        if (device->cancel())
            return;
        // A loop that never came and a loop that came but could not be stored are noted as
        // different shortfalls. The lookup with at() relies on the slots asked for having been
        // taken from this same table.
        if (!wave)
            job->noteShortfall(slot, TransferJob::Shortfall::NotDelivered);
        else if (!writer->addLoop(slot, loops.at(slot), *wave))
            job->noteShortfall(slot, TransferJob::Shortfall::NotSaved);
    };
    const auto completion = [weakSelf, writer, job, device](uint8_t) {
        // Read before the half-second delay and carried along as a value, so that nothing the
        // device does in the meantime changes how this backup is reported.
        const bool cancelled = device->cancel();
        postWhileAliveAfter(EndDelay, weakSelf,
                            [writer, job, cancelled](BackupFlow &self) { self.endBackup(writer, job, cancelled); });
    };
    if (!device->importLoops(
            slotNumbers, [job](uint32_t received, uint8_t) { job->showBytes(received); }, partialCompletion,
            completion))
        windows_.refused();
}

// A backup without every loop never gets its backup.json: its folder tells it is incomplete.
void BackupFlow::endBackup(const std::shared_ptr<Backup::Writer> &writer, const std::shared_ptr<TransferJob> &job,
                           bool cancelled)
{
    // The progress window and the shield go first, because each message below is modal and would
    // hold them on screen until it is answered.
    windows_.closeProgress();
    windows_.liftShield();
    const QString folder = QFile::decodeName(QByteArray::fromStdString(writer->folder().string()));
    if (cancelled) {
        DeviceFlows::alert(tr("The backup was stopped."), tr("%1 holds an incomplete backup.").arg(folder));
        return;
    }
    if (job && !job->complete()) {
        DeviceFlows::alert(tr("The backup is incomplete."), job->shortfallText());
        return;
    }
    ZVKUSBDevice *device = DeviceFlows::loopDevice();
    // A device that is gone by now, or has no version, does not spoil the backup: finish() then
    // gets an empty string for the version.
    const std::shared_ptr<const ZVKFirmwareVersion> version = device ? device->version() : nullptr;
    if (!writer->finish(version ? QString::fromStdString(version->description()) : QString()))
        DeviceFlows::alert(tr("The backup is incomplete."),
                           tr("backup.json could not be written into %1.").arg(folder));
}

void BackupFlow::restore()
{
    // Only an early test, so that the user does not pick a folder in vain. The device may become
    // busy while the dialogs are open, so runRestore() asks for it again.
    if (!DeviceFlows::freeLoopDevice())
        return;
    const std::filesystem::path folder = chosenFolder(true);
    if (folder.empty())
        return;
    // Every file is read and checked against its digest before anything is written; that
    // takes a moment for a full device, so it runs on a worker behind the shield.
    windows_.layShield();
    const std::weak_ptr<BackupFlow> weakSelf = weak_from_this();
    ZVKDispatchAsync(ZVKQueue::HighPriority, [weakSelf, folder] {
        QString error;
        std::optional<Backup::Manifest> manifest = Backup::read(folder, error);
        ZVKUSBDevice *device = DeviceFlows::loopDevice();
        // The device is asked for its table only once the backup has passed its checks, so a bad
        // backup is reported without any request to the device.
        std::optional<ZVKLoopTable> loops = manifest && device ? device->loops() : std::nullopt;
        postWhileAlive(weakSelf, [folder, manifest, loops, error](BackupFlow &self) {
            self.windows_.liftShield();
            // The manifest is tested first: when it failed, the table is empty too, and testing
            // that first would blame the device for a bad backup.
            if (!manifest)
                DeviceFlows::alert(tr("This backup cannot be restored."), error);
            else if (!loops)
                DeviceFlows::alert(tr("The 7210 did not tell which loops it holds."));
            else
                self.confirmRestore(folder, *manifest, *loops);
        });
    });
}

void BackupFlow::confirmRestore(const std::filesystem::path &folder, const Backup::Manifest &manifest,
                                const ZVKLoopTable &loops)
{
    // Both plans are worked out before the question. Say the backup has slots 1 and 2 and the
    // device holds 2 and 5: both plans write 1 and 2 and replace the loop in 2, but the first
    // leaves 5 alone and the second erases it.
    const Backup::RestorePlan kept = Backup::planRestore(manifest, loops, false);
    const Backup::RestorePlan exact = Backup::planRestore(manifest, loops, true);
    if (kept.writes.empty()) {
        DeviceFlows::alert(tr("This backup holds no loop."));
        return;
    }
    // An exact copy leaves nothing else in place: when even that does not fit, nothing does.
    if (!exact.fits()) {
        DeviceFlows::alert(tr("This backup does not fit on your 7210."),
                           tr("It holds more audio than the 7210 can take. Nothing was written."));
        return;
    }
    // Nothing has been written up to this point, so a restore without an answer ends here with the
    // device as it was.
    if (const std::optional<Backup::RestorePlan> plan = RestoreQuestion::ask(kept, exact))
        runRestore(folder, manifest, *plan);
}

void BackupFlow::runRestore(const std::filesystem::path &folder, const Backup::Manifest &manifest,
                            const Backup::RestorePlan &plan)
{
    ZVKUSBDevice *device = DeviceFlows::freeLoopDevice();
    if (!device)
        return;
    // The total counts the samples to be written; the erases add nothing to it.
    uint64_t total = 0;
    for (const Backup::Loop &loop : manifest.loops)
        total += loop.sampleBytes();
    const std::shared_ptr<TransferJob> job =
        windows_.start(total, tr("7210 Restore"),
                       tr("Restoring %n loop(s) to the 7210...", nullptr, static_cast<int>(manifest.loops.size())));
    if (plan.erases.empty()) {
        writeLoops(folder, manifest, plan, job);
        return;
    }
    // The erases come first, so that the room they free is there for the writes.
    const std::weak_ptr<BackupFlow> weakSelf = weak_from_this();
    const auto erased = [weakSelf, folder, manifest, plan, job, device](uint8_t count) {
        // The batch tells how many it erased, not which: any short count names them all.
        if (count != plan.erases.size())
            for (const uint8_t slot : plan.erases)
                job->noteShortfall(slot, TransferJob::Shortfall::NotErased);
        // The cancel is read while the erase is still the device's current operation, then handed
        // on as a value to the steps that come after it.
        const bool cancelled = device->cancel();
        // An erase is busy until its completion has returned; the writes wait for its end.
        ZVKDispatchAsync(ZVKQueue::HighPriority, [weakSelf, folder, manifest, plan, job, device, cancelled] {
            // This wait must stay out of the completion itself: the operation ends only after the
            // completion has returned, so waiting there would never finish. Hence the separate
            // worker.
            while (device->operation() != ZVKUSBDevice::NoOperation)
                std::this_thread::yield();
            postWhileAlive(weakSelf, [folder, manifest, plan, job, cancelled](BackupFlow &self) {
                if (cancelled)
                    self.endRestore(job);
                else
                    self.writeLoops(folder, manifest, plan, job);
            });
        });
    };
    if (!device->eraseLoops(plan.erases, erased))
        windows_.refused();
}

// Builds two maps by slot number from the manifest: what is sent to the device, and the frame
// count and digest each slot must show when it is read back. The result is thus held against the
// backup's own record.
void BackupFlow::writeLoops(const std::filesystem::path &folder, const Backup::Manifest &manifest,
                            const Backup::RestorePlan &plan, const std::shared_ptr<TransferJob> &job)
{
    ZVKUSBDevice *device = DeviceFlows::loopDevice();
    std::map<uint8_t, ExportInfo> writes;
    ReadBack::Expectations expected;
    for (const Backup::Loop &loop : manifest.loops) {
        // The export has to know whether a slot already holds a loop. If the plan replaces slot 2
        // but not slot 1, the loop for 2 goes out as occupied and the one for 1 does not.
        const bool occupied = std::find(plan.replaced.begin(), plan.replaced.end(), loop.number) != plan.replaced.end();
        writes.emplace(loop.number, *ExportInfo::exportInfoForLoop(loop.number, occupied,
                                                                   folder / QFile::encodeName(loop.file).toStdString(),
                                                                   loop.sampleBytes()));
        expected[loop.number] = {loop.frames, loop.samplesDigest};
    }
    const std::weak_ptr<BackupFlow> weakSelf = weak_from_this();
    // The slots the device took, filled and read on the batch's worker thread only.
    const auto written = std::make_shared<std::vector<uint8_t>>();
    const auto partialCompletion = [job, written](uint32_t bytes, uint8_t slot) {
        job->addBytes(bytes);
        // Also when cut short by Cancel: the slot may have lost its old loop already.
        if (bytes == 0)
            job->noteShortfall(slot, TransferJob::Shortfall::NotWritten);
        else
            written->push_back(slot);
    };
    const auto completion = [weakSelf, job, written, expected](uint8_t) {
        // Slots that were not written already have their shortfall and are not read back. The
        // selection is made here, before the next step is posted, so that the shared list stays on
        // the worker's thread.
        ReadBack::Expectations toRead;
        for (const uint8_t slot : *written)
            toRead[slot] = expected.at(slot);
        postWhileAlive(weakSelf, [job, toRead](BackupFlow &self) {
            // The read-back outlasts this posted step, so its callback takes a new weak pointer
            // instead of holding on to self.
            ReadBackPhase::run(self.windows_, job, toRead, [weakSelf = self.weak_from_this(), job] {
                postWhileAliveAfter(EndDelay, weakSelf, [job](BackupFlow &flow) { flow.endRestore(job); });
            });
        });
    };
    if (!device
        || !device->exportLoops(
            writes, [job](uint32_t sent, uint8_t) { job->showBytes(sent); }, partialCompletion, completion))
        windows_.refused();
}

// Only the slots that read back equal count as restored; the others stay ticked on the
// import tab, where the user finds them to look at, import or erase.
void BackupFlow::endRestore(const std::shared_ptr<TransferJob> &job)
{
    windows_.closeProgress();
    // Refreshed whatever the outcome, since a restore that fell short may still have changed
    // slots.
    if (ZVKDevice *device = DeviceFlows::loopDevice())
        device->refresh();
    windows_.liftShield();
    if (job->complete())
        return;
    for (const uint8_t number : job->shortfallSlots()) {
        // The slot's own tick and the set of selected numbers record the same choice and must
        // change together. A number without a slot on the tab is passed over.
        if (Slot *slot = table_.slotNumber(number, SlotTab::Import)) {
            slot->setSelected(true);
            table_.selectedImportSlots().insert(number);
        }
    }
    // Called once the ticks are final, so that the buttons match the new selection.
    table_.enableSelectionButtons();
    DeviceFlows::alert(tr("The backup was not completely restored."), job->shortfallText());
}
