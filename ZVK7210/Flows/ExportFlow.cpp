#include "ExportFlow.h"

#include "ChooserFolder.h"
#include "DeviceFlows.h"
#include "ReadBackPhase.h"
#include "TransferWindows.h"

#include "Misc/ModalQuestions.h"
#include "Misc/PostBack.h"
#include "Progress/TransferJob.h"
#include "Slot/Slot.h"
#include "Slot/SlotTable.h"
#include "Space/SpaceAccounting.h"

#include <ZVKDevice/ZVKDispatch.h>
#include <ZVKDevice/ZVKLoopFormat.h>
#include <ZVKDevice/ZVKUSBDevice.h>
#include <ZVKDevice/ZVKWave.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <filesystem>
#include <system_error>

namespace {

// The finished job stays on screen a moment before the window closes.
constexpr double ExportEndDelay = 0.5;
// How often a conversion that finished during an export looks again whether it has ended.
constexpr double PlanRetryDelay = 0.25;

QString chooserFilter()
{
    return ExportFlow::tr("Audio files (*.wav *.aif *.aiff *.mp3 *.m4a *.aac *.ac3 *.flac)");
}

// The plans with this file would not fit: found by the conversion or by the accounting after it.
void alertTooLarge()
{
    DeviceFlows::alert(ExportFlow::tr("This file is too large for the available space on your 7210."));
}

} // namespace

ExportFlow::ExportFlow(SlotTable &table, TransferWindows &windows, QWidget *window)
    : table_(table), windows_(windows), window_(window)
{
}

void ExportFlow::chooseFileForSlot(Slot &slot)
{
    ModalQuestions::Chooser chooser{ModalQuestions::Chooser::Purpose::ExportFile};
    chooser.title = tr("Choose an audio file");
    chooser.startFolder = ChooserFolder::startFolder(ChooserFolder::Chooser::Export);
    chooser.filter = chooserFilter();
    const QString chosen = ModalQuestions::choose(window_, chooser);
    if (chosen.isEmpty())
        return;
    const QUrl file = QUrl::fromLocalFile(chosen);
    ChooserFolder::remember(ChooserFolder::Chooser::Export, QFileInfo(file.toLocalFile()).absolutePath());
    postWhileAliveAfter(DeviceFlows::StartDelay, weak_from_this(),
                        [target = QPointer<Slot>(&slot), file](ExportFlow &self) {
                            if (target)
                                self.slotReceivedDroppedURLs(*target, {file});
                        });
}

void ExportFlow::slotReceivedDroppedURLs(Slot &slot, const QList<QUrl> &urls)
{
    if (urls.isEmpty() || !urls.first().isLocalFile())
        return;
    const QUrl file = urls.first();
    const std::filesystem::path source(QFile::encodeName(file.toLocalFile()).toStdString());
    const uint8_t number = slot.number();
    // The conversion makes no more audio than the plan could use: the space the loops and the
    // other plans leave (this slot's own loop would be replaced), short of filling the device.
    const uint64_t others = table_.existingAndTeedUpExportSamplesWithProposedExport(0, number);
    const uint64_t usable = SpaceAccounting::framesLeft(others);
    const uint64_t drop = ++drops_;
    latestDrops_[number] = drop;
    slot.setConverting(true);
    const std::weak_ptr<ExportFlow> weakSelf = weak_from_this();
    ZVKDispatchAsync(
        ZVKQueue::HighPriority, [weakSelf, conversions = conversions_, number, drop, file, source, usable] {
            ConversionRefusal refusal = ConversionRefusal::None;
            const std::optional<Wave::Conversion> conversion = conversions->convert(source, usable, &refusal);
            if (!conversion) {
                postWhileAlive(weakSelf, [number, drop, file, refusal](ExportFlow &self) {
                    if (self.endDrop(number, drop))
                        self.tellRefusal(number, file, refusal);
                });
                return;
            }
            postWhileAlive(
                weakSelf,
                [number, drop, file, converted = *conversion](ExportFlow &self) {
                    self.planExport(number, drop, file, converted);
                },
                [path = conversion->path] { SlotTable::removeConverted(path); });
        });
}

bool ExportFlow::endDrop(uint8_t number, uint64_t drop)
{
    const auto latest = latestDrops_.find(number);
    if (latest == latestDrops_.end() || latest->second != drop)
        return false;
    latestDrops_.erase(latest);
    if (Slot *slot = table_.slotNumber(number, SlotTab::Export))
        slot->setConverting(false);
    return true;
}

// No modal window: only a plan that does not fit is alerted, as the user can act on it.
void ExportFlow::tellRefusal(uint8_t number, const QUrl &file, ConversionRefusal refusal)
{
    if (refusal == ConversionRefusal::Cancelled)
        return;
    if (refusal == ConversionRefusal::TooLong) {
        alertTooLarge();
        return;
    }
    if (Slot *slot = table_.slotNumber(number, SlotTab::Export))
        slot->showRefusal(tr("%1 could not be converted: %2.")
                              .arg(file.fileName(),
                                   QCoreApplication::translate("ConversionRefusal", conversionRefusalText(refusal))));
}

// Every way out of here without a plan deletes the converted file: nobody else knows it.
void ExportFlow::planExport(uint8_t number, uint64_t drop, const QUrl &file, const Wave::Conversion &conversion)
{
    if (running_) {
        postWhileAliveAfter(
            PlanRetryDelay, weak_from_this(),
            [number, drop, file, conversion](ExportFlow &self) { self.planExport(number, drop, file, conversion); },
            [path = conversion.path] { SlotTable::removeConverted(path); });
        return;
    }
    conversions_->take(conversion.path);
    if (!endDrop(number, drop)) {
        SlotTable::removeConverted(conversion.path);
        return;
    }
    const Slot *slot = table_.slotNumber(number, SlotTab::Export);
    // The device went into its update mode meanwhile: nothing can be planned for it.
    if (!slot || !slot->available()) {
        SlotTable::removeConverted(conversion.path);
        return;
    }
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(conversion.path, error);
    const std::optional<ExportInfo> info =
        !error && size > ZVKWave::HeaderSize
            ? ExportInfo::exportInfoForLoop(number, slot->occupied(), conversion.path, size - ZVKWave::HeaderSize)
            : std::nullopt;
    if (!info) {
        SlotTable::removeConverted(conversion.path);
        logConversionRefusal(QFile::encodeName(file.fileName()).constData(), ConversionRefusal::NotWritten);
        tellRefusal(number, file, ConversionRefusal::NotWritten);
        return;
    }
    const uint64_t used =
        table_.existingAndTeedUpExportSamplesWithProposedExport(info->bytes() / ZVKLoopFormat::FrameBytes, number);
    if (!SpaceAccounting::fits(used)) {
        SlotTable::removeConverted(conversion.path);
        alertTooLarge();
        return;
    }
    table_.setMeterValueAndCaption(used);
    table_.plan(*info, file, conversion.peaks);
}

void ExportFlow::exportButtonClicked()
{
    if (!DeviceFlows::freeLoopDevice())
        return;
    postWhileAliveAfter(DeviceFlows::StartDelay, weak_from_this(), [](ExportFlow &self) { self.run(); });
}

// The total is the audio the device will take, the same bytes its progress counts, so the
// bar ends exactly at its end.
void ExportFlow::run()
{
    const std::map<uint8_t, ExportInfo> plans = table_.selectedExportSlots();
    if (plans.empty())
        return;
    uint64_t total = 0;
    bool overwrites = false;
    for (const auto &[number, plan] : plans) {
        total += plan.bytes();
        overwrites = overwrites || plan.occupied();
    }
    if (overwrites
        && !DeviceFlows::confirmed(tr("Overwriting loop slots will erase audio on the 7210. Erased audio "
                                      "cannot be restored. Would you like to continue?")))
        return;

    const std::shared_ptr<TransferJob> job = windows_.start(total, SlotTab::Export, plans.size());
    running_ = true;
    const std::weak_ptr<ExportFlow> weakSelf = weak_from_this();
    const bool readBack = ReadBackPhase::afterExports();
    // The slots the device took, filled and read on the batch's worker thread only.
    const auto written = std::make_shared<std::vector<uint8_t>>();

    ZVKUSBDevice *device = DeviceFlows::loopDevice();
    const auto progress = [job](uint32_t sent, uint8_t) { job->showBytes(sent); };
    const auto partialCompletion = [job, weakSelf, device, written](uint32_t bytes, uint8_t number) {
        job->addBytes(bytes);
        if (bytes == 0) {
            // A write cut short by Cancel is what the user asked for, not a loss.
            if (!device->cancel())
                job->noteShortfall(number, TransferJob::Shortfall::NotWritten);
            return;
        }
        written->push_back(number);
        postWhileAlive(weakSelf, [number](ExportFlow &self) {
            self.table_.forgetOutline(number);
            if (Slot *slot = self.table_.slotNumber(number, SlotTab::Export)) {
                slot->setExported(true);
                slot->refresh(); // the row now reads "complete"
            }
        });
    };
    const auto completion = [job, weakSelf, plans, readBack, written](uint8_t) {
        if (!readBack) {
            postWhileAliveAfter(ExportEndDelay, weakSelf, [job, plans](ExportFlow &self) { self.end(plans, job); });
            return;
        }
        // What each slot should hold is its converted file's samples, still on disk until the end.
        ReadBack::Expectations expected;
        for (const uint8_t number : *written)
            if (const auto expectation = ReadBack::expectedOfFile(plans.at(number).source()))
                expected[number] = *expectation;
            else
                job->noteShortfall(number, TransferJob::Shortfall::NotReadBack);
        postWhileAlive(weakSelf, [job, plans, expected](ExportFlow &self) {
            ReadBackPhase::run(self.windows_, job, expected, [weakSelf = self.weak_from_this(), job, plans] {
                postWhileAliveAfter(ExportEndDelay, weakSelf, [job, plans](ExportFlow &flow) { flow.end(plans, job); });
            });
        });
    };
    if (!device || !device->exportLoops(plans, progress, partialCompletion, completion)) {
        running_ = false;
        windows_.refused();
    }
}

void ExportFlow::end(const std::map<uint8_t, ExportInfo> &written, const std::shared_ptr<TransferJob> &job)
{
    windows_.closeProgress();
    table_.deselectAllExportSlots();
    if (ZVKDevice *device = DeviceFlows::loopDevice())
        device->refresh();
    windows_.liftShield();
    for (const auto &[number, plan] : written)
        SlotTable::removeConverted(plan.source());
    running_ = false;
    if (job->complete())
        return;
    // A loop that read back different was written all the same: its file was exported.
    const std::set<uint8_t> missed = job->shortfallSlots();
    if (job->onlyShortfall(TransferJob::Shortfall::ReadBackDiffers))
        DeviceFlows::alert(tr("Slot(s) %1 failed the read-back.", nullptr, static_cast<int>(missed.size()))
                               .arg(TransferJob::listed(missed)),
                           job->shortfallText());
    else
        DeviceFlows::alert(job->shortfallCount() == 1 ? tr("One file was not exported.")
                                                      : tr("Some files were not exported."),
                           job->shortfallText());
}

void ExportFlow::cancelConversions()
{
    conversions_->cancel();
}
