// The folder chooser of the import and the file chooser of an export row's add button.
#include "TransferTest.h"

#include "Views/ArtworkButton.h"
#include "Slot/SlotButton.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QSettings>

namespace {

// Picks the given path in the next file dialog and keeps how the dialog was set up.
class ChooserAnswerer {
public:
    explicit ChooserAnswerer(const std::filesystem::path &pick)
    {
        QObject::connect(&timer_, &QTimer::timeout, [this, pick] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            openedAt = dialog->directory().absolutePath();
            fileMode = dialog->fileMode();
            nameFilters = dialog->nameFilters();
            acceptLabel = dialog->labelText(QFileDialog::Accept);
            dialog->selectFile(QString::fromStdString(pick));
            static_cast<QDialog *>(dialog)->accept();
        });
        timer_.start(10);
    }
    QString openedAt;
    QFileDialog::FileMode fileMode = QFileDialog::AnyFile;
    QStringList nameFilters;
    QString acceptLabel;

private:
    QTimer timer_;
};

} // namespace

TEST_F(TransferTest, ImportAsksForAFolderToSaveIn)
{
    controller().setImportFolderChooser(nullptr);
    const std::filesystem::path chosen = sourceFolder_ / "picked";
    std::filesystem::create_directory(chosen);
    storeLoops({{6, 500}});
    tick({6});

    const ChooserAnswerer chooser(chosen);
    window().importButton()->click();
    ASSERT_TRUE(waitUntil([&] { return controller().selectedImportSlots().empty() && !shielded(); }));
    EXPECT_EQ(chooser.fileMode, QFileDialog::Directory);
    EXPECT_EQ(chooser.acceptLabel, "Save");
    EXPECT_EQ(fileNames(chosen), std::set<std::string>{"Loop 6.wav"});
    EXPECT_TRUE(fileNames(importFolder_).empty());
}

TEST_F(TransferTest, TheAddButtonOffersTheAcceptedAudioFilesOnly)
{
    const std::filesystem::path tone = makeTone("chosen.flac", 0.3);
    const ChooserAnswerer chooser(tone);
    exportSlot(7).button()->click();
    ASSERT_TRUE(waitUntil([&] { return controller().selectedExportSlots().count(7) == 1; }));
    EXPECT_EQ(chooser.fileMode, QFileDialog::ExistingFile);
    EXPECT_EQ(chooser.nameFilters, QStringList{"Audio files (*.wav *.aif *.aiff *.mp3 *.m4a *.aac *.ac3 *.flac)"});
    EXPECT_EQ(exportSlot(7).exporting(), QUrl::fromLocalFile(QString::fromStdString(tone)));
}

TEST_F(TransferTest, EachChooserOpensWhereItWasLastUsedElseInMusicElseAtHome)
{
    controller().setImportFolderChooser(nullptr);
    QSettings().remove("Choosers");
    // The run's home is its own (see QtTestMain.cpp); its Music folder is the user's.
    const std::filesystem::path home = QDir::homePath().toStdString();
    const std::filesystem::path music = home / "Music";
    const std::filesystem::path saved = sourceFolder_ / "saved";
    std::filesystem::create_directory(music);
    std::filesystem::create_directory(saved);
    storeLoops({{6, 500}});
    const auto importInto = [this](const std::filesystem::path &folder) {
        tick({6});
        const ChooserAnswerer chooser(folder);
        window().importButton()->click();
        EXPECT_TRUE(waitUntil([&] { return controller().selectedImportSlots().empty() && !shielded(); }));
        return chooser.openedAt.toStdString();
    };
    const std::filesystem::path tone = makeTone("chosen.wav", 0.1);
    const auto chooseForExport = [this, &tone] {
        const ChooserAnswerer chooser(tone);
        exportSlot(7).button()->click();
        EXPECT_TRUE(waitUntil([&] { return controller().selectedExportSlots().count(7) == 1; }));
        exportSlot(7).doNotExport();
        return chooser.openedAt.toStdString();
    };

    EXPECT_EQ(importInto(saved), music.string()) << "nothing used yet";
    EXPECT_EQ(chooseForExport(), music.string()) << "the import's folder is the import's own";
    EXPECT_EQ(importInto(saved), saved.string());
    EXPECT_EQ(chooseForExport(), tone.parent_path().string());

    std::filesystem::remove_all(saved);
    EXPECT_EQ(importInto(music), music.string()) << "the folder used last is gone";
    std::filesystem::remove_all(music);
    EXPECT_EQ(importInto(importFolder_), home.string()) << "no Music folder";
    QSettings().remove("Choosers");
}
