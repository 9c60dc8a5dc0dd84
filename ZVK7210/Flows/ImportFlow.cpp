/*
 * Saves the loops ticked on the import tab as files in a chosen folder. A press of the button
 * checks the device and asks for the folder, and a moment later the batch starts from a snapshot
 * of names, sizes and table entries. The device then reports from its transfer thread: each loop
 * is written to disk there, and only the row and outline updates are posted back to the main
 * thread. The shared job collects bytes and shortfalls from both sides until the end step closes
 * the windows and tells what was missed.
 */
#include "ImportFlow.h"

#include "ChooserFolder.h"
#include "DeviceFlows.h"
#include "TransferWindows.h"

#include "Files/ImportedLoopFile.h"
#include "Misc/ModalQuestions.h"
#include "Misc/PostBack.h"
#include "Progress/TransferJob.h"
#include "Slot/Slot.h"
#include "Slot/SlotField.h"
#include "Slot/SlotTable.h"
#include "Wave/WavePeaks.h"

#include <ZVKDevice/ZVKUSBDevice.h>

#include <QFile>

ImportFlow::ImportFlow(SlotTable &table, TransferWindows &windows, QWidget *window)
    : table_(table), windows_(windows), window_(window)
{
}

void ImportFlow::importButtonClicked()
{
    if (!DeviceFlows::freeLoopDevice())
        return;
    table_.endEditing();
    const QString folder = chooseFolder();
    if (folder.isEmpty())
        return;
    const std::filesystem::path destination(QFile::encodeName(folder).toStdString());
    // The selection is not captured: run() reads it afresh after the delay and does nothing if it
    // has become empty.
    postWhileAliveAfter(DeviceFlows::StartDelay, weak_from_this(),
                        [destination](ImportFlow &self) { self.run(destination); });
}

QString ImportFlow::chooseFolder() const
{
    ModalQuestions::Chooser chooser{ModalQuestions::Chooser::Purpose::ImportFolder};
    chooser.folder = true;
    chooser.acceptLabel = tr("Save");
    chooser.startFolder = ChooserFolder::startFolder(ChooserFolder::Chooser::Import);
    const QString folder = ModalQuestions::choose(window_, chooser);
    // Cancelling leaves the remembered folder as it was.
    if (!folder.isEmpty())
        ChooserFolder::remember(ChooserFolder::Chooser::Import, folder);
    return folder;
}

// The file names are taken now, on the main thread: the transfer thread that writes the
// files never reads the rows.
void ImportFlow::run(const std::filesystem::path &folder)
{
    const std::set<uint8_t> &selected = table_.selectedImportSlots();
    if (selected.empty())
        return;
    const std::vector<uint8_t> numbers(selected.begin(), selected.end());
    uint64_t total = 0;
    std::map<uint8_t, QString> fileNames;
    std::map<uint8_t, ZVKLoop> entries;
    for (const uint8_t number : numbers) {
        // A missing row abandons the whole import here, before any window is opened, so there is
        // nothing to undo.
        const Slot *slot = table_.slotNumber(number, SlotTab::Import);
        if (!slot)
            return;
        total += slot->bytes();
        fileNames[number] = slot->name();
        // A slot without a table entry is still imported; it only gets no outline.
        if (const std::optional<ZVKLoop> entry = table_.loopEntry(number))
            entries[number] = *entry;
    }

    const std::shared_ptr<TransferJob> job = windows_.start(total, SlotTab::Import, numbers.size());
    const std::weak_ptr<ImportFlow> weakSelf = weak_from_this();

    ZVKUSBDevice *device = DeviceFlows::loopDevice();
    const auto progress = [job](uint32_t received, uint8_t) { job->showBytes(received); };
    const auto partialCompletion = [job, weakSelf, folder, fileNames, entries,
                                    device](std::optional<std::vector<uint8_t>> wave, uint8_t number) {
        if (!wave) {
            // A loop cut short by Cancel is what the user asked for, not a loss.
            if (!device->cancel())
                job->noteShortfall(number, TransferJob::Shortfall::NotDelivered);
            return;
        }
        // Counted before the file is written, so a loop that cannot be saved still moves the
        // progress on.
        job->addBytes(wave->size());
        const auto name = fileNames.find(number);
        if (name == fileNames.end() || name->second.isEmpty())
            return;
        if (!writeImportedLoop(folder, name->second, *wave)) {
            job->noteShortfall(number, TransferJob::Shortfall::NotSaved);
            return;
        }
        // Made here, on the transfer thread, from the loop already in memory.
        const auto entry = entries.find(number);
        std::shared_ptr<const WavePeaks> outline = entry != entries.end() ? outlineOfWave(*wave) : nullptr;
        postWhileAlive(weakSelf, [number, outline, entries](ImportFlow &self) {
            // An outline is made only for a slot found in entries, so at() cannot throw here.
            if (outline)
                self.table_.rememberOutline(number, entries.at(number), outline);
            Slot *slot = self.table_.slotNumber(number, SlotTab::Import);
            if (!slot)
                return;
            // Reached only once the file is written: a loop that was not delivered or not saved
            // keeps its custom name.
            slot->setCustomImportName(QString());
            slot->field()->setText(slot->defaultName());
        });
    };
    const auto completion = [job, weakSelf](uint8_t) {
        postWhileAlive(weakSelf, [job](ImportFlow &self) { self.end(job); });
    };
    // With no batch started no completion comes, so end() never runs and the rows stay ticked.
    if (!device || !device->importLoops(numbers, progress, partialCompletion, completion))
        windows_.refused();
}

void ImportFlow::end(const std::shared_ptr<TransferJob> &job)
{
    windows_.closeProgress();
    table_.deselectAll();
    windows_.liftShield();
    if (!job->complete())
        DeviceFlows::alert(job->shortfallCount() == 1 ? tr("One loop was not imported.")
                                                      : tr("Some loops were not imported."),
                           job->shortfallText());
}
