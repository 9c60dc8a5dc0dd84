#pragma once
// Backing up and restoring the whole device from the menu. A backup reads every loop into
// a new dated folder inside the one the user picks. A restore checks a backup folder the
// user picks, asks once when it replaces loops, writes all its slots in one batch and
// reads every one back; the slots that did not read back equal are named at the end and
// left ticked on the import tab. Slots the backup has empty are left alone, unless the
// user asks for an exact copy: then they are erased first.

#include "Backup/Backup.h"

#include <QCoreApplication>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>

class QWidget;
class SlotTable;
class TransferJob;
class TransferWindows;

class BackupFlow : public std::enable_shared_from_this<BackupFlow> {
    Q_DECLARE_TR_FUNCTIONS(BackupFlow)

public:
    // Make it with std::make_shared: the device's reports find it through a weak pointer.
    BackupFlow(SlotTable &table, TransferWindows &windows, QWidget *window);

    // "Back Up Device...".
    void backUp();
    // "Restore Backup...".
    void restore();

private:
    // The folder a backup goes into, or the backup to restore; empty when the user cancelled.
    std::filesystem::path chosenFolder(bool restoring) const;
    void runBackup(const std::filesystem::path &parent, const ZVKLoopTable &loops);
    void endBackup(const std::shared_ptr<Backup::Writer> &writer, const std::shared_ptr<TransferJob> &job,
                   bool cancelled);
    void confirmRestore(const std::filesystem::path &folder, const Backup::Manifest &manifest,
                        const ZVKLoopTable &loops);
    void runRestore(const std::filesystem::path &folder, const Backup::Manifest &manifest,
                    const Backup::RestorePlan &plan);
    void writeLoops(const std::filesystem::path &folder, const Backup::Manifest &manifest,
                    const Backup::RestorePlan &plan, const std::shared_ptr<TransferJob> &job);
    void endRestore(const std::shared_ptr<TransferJob> &job);

    SlotTable &table_;
    TransferWindows &windows_;
    QWidget *window_;
};
