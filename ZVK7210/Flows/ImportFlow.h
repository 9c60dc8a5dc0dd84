#pragma once
// Import: the loops of the ticked import rows into WAV files in a folder the user picks,
// each named after its row, none replacing a file already there.

#include <QCoreApplication>
#include <QString>

#include <filesystem>
#include <functional>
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

    // The folder the loops go to; empty when the user cancelled.
    using FolderChooser = std::function<QString(QWidget *parent)>;
    // A folder dialog with a "Save" button.
    static QString chooseFolderInDialog(QWidget *parent);
    // Who names the folder; the dialog unless told otherwise (an empty chooser brings it back).
    void setFolderChooser(FolderChooser chooser);

    // The Import button: the folder, then the import a moment later.
    void importButtonClicked();

private:
    void run(const std::filesystem::path &folder);
    void end(const std::shared_ptr<TransferJob> &job);

    SlotTable &table_;
    TransferWindows &windows_;
    QWidget *window_;
    FolderChooser chooseFolder_ = chooseFolderInDialog;
};
