// AppDelegate: the import selection and the import of the ticked loops into WAV files in
// a folder the user picks; also the wiring of the lower buttons to the three flows.

#include "AppDelegate.h"

#include "Views/ArtworkButton.h"
#include "Application/DeviceFlows.h"
#include "Application/Window.h"
#include "Files/ImportedLoopFile.h"
#include "Misc/PostBack.h"
#include "Progress/Progress.h"
#include "Progress/TransferJob.h"
#include "Slot/SlotButton.h"
#include "Slot/SlotField.h"

#include <ZVKDevice/ZVKUSBDevice.h>

#include <QFile>
#include <QFileDialog>
#include <QSettings>

namespace {

// The folder the loops go to; empty when the user cancelled the chooser.
QString chooseImportFolder(QWidget *parent)
{
    // A folder set under this key is used as it is and no chooser opens.
    const QString testFolder = QSettings().value(QLatin1String(AppDelegate::ImportFolderTestKey)).toString();
    if (!testFolder.isEmpty())
        return testFolder;
    QFileDialog chooser(parent);
    chooser.setFileMode(QFileDialog::Directory);
    chooser.setOption(QFileDialog::ShowDirsOnly);
    chooser.setLabelText(QFileDialog::Accept, QStringLiteral("Save"));
    if (chooser.exec() != QDialog::Accepted)
        return QString();
    const QStringList chosen = chooser.selectedFiles();
    // With nothing selected, the folder the chooser is showing is taken.
    return chosen.isEmpty() ? chooser.directory().absolutePath() : chosen.first();
}

} // namespace

void AppDelegate::connectTransferControls()
{
    connect(window_->importButton(), &QAbstractButton::clicked, this, &AppDelegate::importButtonClicked);
    connect(window_->exportButton(), &QAbstractButton::clicked, this, &AppDelegate::exportButtonClicked);
    connect(window_->eraseButton(), &QAbstractButton::clicked, this, &AppDelegate::eraseButtonClicked);
    connect(window_->selectAllButton(), &QAbstractButton::clicked, this, &AppDelegate::selectAll);
    connect(window_->deselectAllButton(), &QAbstractButton::clicked, this, &AppDelegate::deselectAll);
}

// Opens the progress window and lays the shield. Every job started here has to end in
// closeProgress() and liftShield(), or in transferRefused() when the device does not take it.
std::shared_ptr<TransferJob> AppDelegate::startTransferJob(uint64_t totalBytes, int32_t context)
{
    const std::weak_ptr<AppDelegate> weakSelf = weak_from_this();
    auto job = std::make_shared<TransferJob>(totalBytes, [weakSelf](double fraction) {
        // The job can outlive the controller or the progress window, so both are checked each
        // time; the job itself holds only a weak pointer.
        if (const std::shared_ptr<AppDelegate> self = weakSelf.lock(); self && self->progress_)
            self->progress_->setPercent(fraction);
    });
    openProgress(totalBytes, context);
    layShield();
    return job;
}

// Undoes startTransferJob() when the device is missing or refuses the transfer. The selection is
// left alone, so the user can try again.
void AppDelegate::transferRefused()
{
    if (progress_)
        progress_->close();
    liftShield();
    DeviceFlows::alertBusy();
}

void AppDelegate::closeProgress()
{
    if (!progress_)
        return;
    // The bar is filled before closing, also when some loops fell short; endImport() and
    // endExport() report those separately.
    progress_->setPercent(1.0);
    progress_->close();
}

void AppDelegate::nameEditingBeganForSlot(Slot &) {}

void AppDelegate::checkboxStateChangedForImportSlot(Slot &slot)
{
    // Touching one checkbox ends the editable state of the name fields in all other rows.
    for (const SlotPlace &place : importSlots_) {
        Slot *other = slotIn(place);
        if (other && other != &slot && other->field()->isEditable())
            other->field()->setEditable(false);
    }
    // The number comes from the tag of the button, so the tag must match the slot number that
    // runImport() looks up.
    const auto number = static_cast<uint8_t>(slot.button()->tag());
    if (slot.button()->isChecked())
        selectedImportSlots_.insert(number);
    else
        selectedImportSlots_.erase(number);
    enableSelectionButtons();
}

void AppDelegate::enableSelectionButtons()
{
    const bool anyTicked = !selectedImportSlots_.empty();
    window_->importButton()->setEnabled(anyTicked);
    window_->eraseButton()->setEnabled(anyTicked);
}

// Builds the selection anew from the occupied rows, so a number left from a row that is now empty
// does not survive.
void AppDelegate::selectAll()
{
    selectedImportSlots_.clear();
    for (const SlotPlace &place : importSlots_) {
        Slot *slot = slotIn(place);
        if (!slot || !slot->occupied())
            continue;
        slot->setSelected(true);
        slot->sync();
        selectedImportSlots_.insert(slot->number());
    }
    // With no loop to tick, the buttons stay as they are.
    if (!selectedImportSlots_.empty())
        enableSelectionButtons();
}

void AppDelegate::deselectAll()
{
    for (const SlotPlace &place : importSlots_) {
        Slot *slot = slotIn(place);
        if (!slot || !slot->occupied())
            continue;
        slot->setSelected(false);
        slot->sync();
    }
    // Clears the whole set, including numbers whose rows were skipped above as empty or missing.
    selectedImportSlots_.clear();
    enableSelectionButtons();
}

void AppDelegate::endEditing()
{
    for (const SlotPlace &place : importSlots_) {
        if (Slot *slot = slotIn(place))
            slot->endEditing();
    }
}

void AppDelegate::importButtonClicked()
{
    if (!DeviceFlows::freeLoopDevice())
        return;
    // Done before the chooser opens, so that runImport() does not take a name from a row still
    // being edited.
    endEditing();
    const QString folder = chooseImportFolder(window_);
    if (folder.isEmpty())
        return;
    // encodeName() gives the path in the encoding of the file system, which keeps folder names
    // with non-ASCII letters intact.
    const std::filesystem::path destination(QFile::encodeName(folder).toStdString());
    postWhileAliveAfter(DeviceFlows::StartDelay, weak_from_this(),
                        [destination](AppDelegate &self) { self.runImport(destination); });
}

// The file names are taken now, on the main thread: the transfer thread that writes the
// files never reads the rows.
void AppDelegate::runImport(const std::filesystem::path &folder)
{
    // The selection is read again after the delay and may have become empty.
    if (selectedImportSlots_.empty())
        return;
    // The set yields each number once and in ascending order: ticking 5, 2 and 9 asks the device
    // for 2, 5, 9.
    const std::vector<uint8_t> numbers(selectedImportSlots_.begin(), selectedImportSlots_.end());
    uint64_t total = 0;
    std::map<uint8_t, QString> fileNames;
    for (const uint8_t number : numbers) {
        const Slot *slot = slotNumber(number, ImportContext);
        // Leaves before the progress window and the shield are up, so nothing has to be undone.
        if (!slot)
            return;
        // The total is in bytes, as is the progress: loops of 1000 and 500 bytes make a bar of
        // 1500.
        total += slot->bytes();
        fileNames[number] = slot->name();
    }

    const std::shared_ptr<TransferJob> job = startTransferJob(total, ImportContext);
    const std::weak_ptr<AppDelegate> weakSelf = weak_from_this();

    ZVKUSBDevice *device = DeviceFlows::loopDevice();
    const auto progress = [job](uint32_t received, uint8_t) { job->showBytes(received); };
    const auto partialCompletion = [job, weakSelf, folder, fileNames, device](std::optional<std::vector<uint8_t>> wave,
                                                                              uint8_t number) {
        if (!wave) {
            // A loop cut short by Cancel is what the user asked for, not a loss.
            if (!device->cancel())
                job->noteShortfall(number, TransferJob::Shortfall::NotDelivered);
            return;
        }
        // Counted before the file is written: the bar follows what the device delivered, whether
        // or not saving works.
        job->addBytes(wave->size());
        const auto name = fileNames.find(number);
        if (name == fileNames.end() || name->second.isEmpty())
            return;
        if (!writeImportedLoop(folder, name->second, *wave)) {
            job->noteShortfall(number, TransferJob::Shortfall::NotSaved);
            return;
        }
        // The row is changed in a posted call, since this callback belongs to the transfer thread.
        // It carries the number, and a row that is gone is skipped.
        postWhileAlive(weakSelf, [number](AppDelegate &self) {
            Slot *slot = self.slotNumber(number, ImportContext);
            if (!slot)
                return;
            // Only a saved loop gives up its custom name; after a failed write the row keeps it
            // for another try.
            slot->setCustomImportName(QString());
            slot->field()->setText(slot->defaultName());
        });
    };
    const auto completion = [job, weakSelf](uint8_t) {
        postWhileAlive(weakSelf, [job](AppDelegate &self) { self.endImport(job); });
    };
    // A null device is caught first, so partialCompletion never runs with a null pointer.
    if (!device || !device->importLoops(numbers, progress, partialCompletion, completion))
        transferRefused();
}

void AppDelegate::endImport(const std::shared_ptr<TransferJob> &job)
{
    closeProgress();
    // Loops that fell short are unticked as well; the alert below names what is missing.
    deselectAll();
    liftShield();
    if (!job->complete())
        DeviceFlows::alert(QStringLiteral("Some loops were not imported."), job->shortfallText());
}
