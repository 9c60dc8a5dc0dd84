#pragma once
// Import: the loops of the ticked import rows into WAV files in a folder the user picks,
// each named after its row, none replacing a file already there.

#include <QCoreApplication>
#include <QString>

#include <filesystem>
#include <memory>

class QWidget;
class SlotTable;
class TransferJob;
class TransferWindows;

class ImportFlow : public std::enable_shared_from_this<ImportFlow> {
    Q_DECLARE_TR_FUNCTIONS(ImportFlow)

public:
    // Make it with std::make_shared: the device's reports find it through a weak pointer.
    ImportFlow(SlotTable &table, TransferWindows &windows, QWidget *window);

    // The Import button: the folder, then the import a moment later.
    void importButtonClicked();

private:
    // The folder the loops go to, in a folder chooser with a "Save" button; empty when the
    // user cancelled.
    QString chooseFolder() const;
    void run(const std::filesystem::path &folder);
    void end(const std::shared_ptr<TransferJob> &job);

    SlotTable &table_;
    TransferWindows &windows_;
    QWidget *window_;
};
