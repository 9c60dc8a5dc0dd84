// The folder chooser of the import and the file chooser of an export row's add button.
#include "TransferTest.h"

#include "Views/ArtworkButton.h"
#include "Slot/SlotButton.h"

#include <QDir>

namespace {

// The chooser of that purpose asked last.
ModalQuestions::Chooser lastChooser(const ModalAnswerer &questions, ModalAnswerer::Purpose purpose)
{
    // Searched from the newest backwards, as the list may also hold earlier choosers of the same
    // purpose and later ones of another.
    for (auto asked = questions.choosers().rbegin(); asked != questions.choosers().rend(); ++asked)
        if (asked->purpose == purpose)
            return *asked;
    // ASSERT cannot be used in a function that returns a value, so the failure is recorded and a
    // chooser with only its purpose filled in goes back to the caller.
    ADD_FAILURE() << "no chooser of that purpose was asked";
    return {purpose};
}

} // namespace

TEST_F(TransferTest, ImportAsksForAFolderToSaveIn)
{
    // Differs from importFolder_, so the last two checks can tell the folder picked in the chooser
    // from the fixture's own.
    const std::filesystem::path chosen = sourceFolder_ / "picked";
    std::filesystem::create_directory(chosen);
    storeLoops({{6, 500}});
    tick({6});

    questions_.chooseWith(ModalAnswerer::Purpose::ImportFolder, QString::fromStdString(chosen));
    window().importButton()->click();
    // Waits for both the ticks and the shield to go before looking for the file on disk.
    ASSERT_TRUE(waitUntil([&] { return controller().selectedImportSlots().empty() && !shielded(); }));
    const ModalQuestions::Chooser chooser = lastChooser(questions_, ModalAnswerer::Purpose::ImportFolder);
    EXPECT_TRUE(chooser.folder);
    EXPECT_EQ(chooser.acceptLabel, "Save");
    EXPECT_EQ(fileNames(chosen), std::set<std::string>{"Loop 6.wav"});
    EXPECT_TRUE(fileNames(importFolder_).empty());
}

TEST_F(TransferTest, TheAddButtonOffersTheAcceptedAudioFilesOnly)
{
    const std::filesystem::path tone = makeTone("chosen.flac", 0.3);
    questions_.chooseWith(ModalAnswerer::Purpose::ExportFile, QString::fromStdString(tone));
    exportSlot(7).button()->click();
    // The plan for the row does not have to be there when click() returns, so the test waits for
    // slot 7 to be selected.
    ASSERT_TRUE(waitUntil([&] { return controller().selectedExportSlots().count(7) == 1; }));
    const ModalQuestions::Chooser chooser = lastChooser(questions_, ModalAnswerer::Purpose::ExportFile);
    EXPECT_FALSE(chooser.folder);
    EXPECT_EQ(chooser.filter, "Audio files (*.wav *.aif *.aiff *.mp3 *.m4a *.aac *.ac3 *.flac)");
    EXPECT_EQ(exportSlot(7).exporting(), QUrl::fromLocalFile(QString::fromStdString(tone)));
}

TEST_F(TransferTest, EachChooserOpensWhereItWasLastUsedElseInMusicElseAtHome)
{
    // The run's home is its own (see QtTestMain.cpp); its Music folder is the user's.
    const std::filesystem::path home = QDir::homePath().toStdString();
    const std::filesystem::path music = home / "Music";
    const std::filesystem::path saved = sourceFolder_ / "saved";
    std::filesystem::create_directory(music);
    std::filesystem::create_directory(saved);
    storeLoops({{6, 500}});
    // Returns the folder the chooser opened in, not the one picked. The pick therefore shows only
    // in the result of the next call.
    const auto importInto = [this](const std::filesystem::path &folder) {
        tick({6});
        questions_.chooseWith(ModalAnswerer::Purpose::ImportFolder, QString::fromStdString(folder));
        window().importButton()->click();
        EXPECT_TRUE(waitUntil([&] { return controller().selectedImportSlots().empty() && !shielded(); }));
        return lastChooser(questions_, ModalAnswerer::Purpose::ImportFolder).startFolder.toStdString();
    };
    const std::filesystem::path tone = makeTone("chosen.wav", 0.1);
    const auto chooseForExport = [this, &tone] {
        questions_.chooseWith(ModalAnswerer::Purpose::ExportFile, QString::fromStdString(tone));
        exportSlot(7).button()->click();
        EXPECT_TRUE(waitUntil([&] { return controller().selectedExportSlots().count(7) == 1; }));
        // Takes the plan off the row again, so that the next call's wait is for a new plan and not
        // met by the old one.
        exportSlot(7).doNotExport();
        return lastChooser(questions_, ModalAnswerer::Purpose::ExportFile).startFolder.toStdString();
    };

    EXPECT_EQ(importInto(saved), music.string()) << "nothing used yet";
    EXPECT_EQ(chooseForExport(), music.string()) << "the import's folder is the import's own";
    // The first call picked saved, so this one opens there and picks it again.
    EXPECT_EQ(importInto(saved), saved.string());
    // What is remembered for the export is the folder that holds the chosen file, not the file's
    // path.
    EXPECT_EQ(chooseForExport(), tone.parent_path().string());

    // Removes the folder the import remembers, which leaves Music as the next choice.
    std::filesystem::remove_all(saved);
    EXPECT_EQ(importInto(music), music.string()) << "the folder used last is gone";
    // The call above picked music, so this takes away the remembered folder and the Music fallback
    // at once, and only home is left. The folder passed below is the pick, which has no influence
    // on where that chooser opens.
    std::filesystem::remove_all(music);
    EXPECT_EQ(importInto(importFolder_), home.string()) << "no Music folder";
}
