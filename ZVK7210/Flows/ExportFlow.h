#pragma once
// Export: audio files dropped on (or chosen for) export rows are converted to the device's
// format in the background and planned as writes into their slots when they fit; Export
// carries the plans out, after asking when one replaces a loop.

#include "Wave/RunningConversions.h"
#include "Wave/Wave.h"

#include <ZVKDevice/ExportInfo.h>

#include <QCoreApplication>
#include <QList>
#include <QUrl>

#include <map>
#include <memory>

class QWidget;
class Slot;
class SlotTable;
class TransferJob;
class TransferWindows;

class ExportFlow : public std::enable_shared_from_this<ExportFlow> {
    Q_DECLARE_TR_FUNCTIONS(ExportFlow)

public:
    // Make it with std::make_shared: conversions and the device's reports find it through
    // a weak pointer.
    ExportFlow(SlotTable &table, TransferWindows &windows, QWidget *window);

    // The add button of an empty export row: a file chooser, then the file as if dropped.
    void chooseFileForSlot(Slot &slot);
    // Converts the first file on a worker and plans its write into the row's slot.
    void slotReceivedDroppedURLs(Slot &slot, const QList<QUrl> &urls);
    // The Export button: the plans are carried out a moment later.
    void exportButtonClicked();
    // Quitting: the conversions under way stop and every file they made goes.
    void cancelConversions();

private:
    // A drop's conversion has ended: planned, or the row tells that it came to nothing.
    void planExport(uint8_t slot, uint64_t drop, const QUrl &file, const Wave::Conversion &conversion);
    void tellRefusal(uint8_t slot, const QUrl &file, ConversionRefusal refusal);
    // True when this was the row's latest drop, which ends its converting look; an earlier
    // drop whose conversion ends later has been replaced and comes to nothing.
    bool endDrop(uint8_t slot, uint64_t drop);
    void run();
    void end(const std::map<uint8_t, ExportInfo> &written, const std::shared_ptr<TransferJob> &job);

    SlotTable &table_;
    TransferWindows &windows_;
    QWidget *window_;
    // From Export until its job has ended: conversions that finish meanwhile wait, so
    // no plan of the running job is replaced under the device's feet.
    bool running_ = false;
    // The latest drop on each row still converting, by a number that grows with each drop.
    std::map<uint8_t, uint64_t> latestDrops_;
    uint64_t drops_ = 0;
    // Shared with the workers that convert dropped files, which may outlive the flow.
    std::shared_ptr<RunningConversions> conversions_ = std::make_shared<RunningConversions>();
};
