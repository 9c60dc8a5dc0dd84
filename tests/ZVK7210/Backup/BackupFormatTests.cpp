// Backups as folders: what the writer leaves behind, what the reader refuses, and how a
// restore is planned against the loops a device holds now.
#include "Backup/Backup.h"

#include <ZVKDevice/ZVKLoopFormat.h>
#include <ZVKDevice/ZVKSimulatedLoopDevice.h>
#include <ZVKDevice/ZVKWave.h>

#include <QFile>
#include <QTimeZone>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Writes small backups into a temporary folder, reads them back whole or after deliberate damage,
// and plans restores against loop tables made by hand. The folder tests start from writeBackup,
// then change files through contents and overwrite or edit the manifest as JSON before
// Backup::read judges the result. The planning tests need neither a folder nor a device, as
// planRestore gets the manifest and the table as plain values. Loops are generated from a frame
// count and a seed, so a test can make the same samples again and compare them with what was
// stored.
std::vector<uint8_t> loopWave(uint32_t frames, uint32_t seed)
{
    return *ZVKWave::wave(ZVKSimulatedLoopDevice::generateAudio(frames, 0.0, seed));
}

// Builds an entry as a device table would hold it, with the address counting from 0, so slot 2 has
// address 1. Both byte sizes are derived from the frame count and cannot disagree with it.
ZVKLoop tableEntry(uint8_t slot, uint32_t frames, uint8_t tempo = 97, uint8_t channel = 3)
{
    const uint32_t bytes = frames * ZVKLoopFormat::FrameBytes;
    return {slot - 1, frames, tempo, channel, bytes, static_cast<uint32_t>(ZVKLoopFormat::alignedBytes(bytes))};
}

// Binary mode keeps the bytes as they are on every platform. A file that cannot be opened gives an
// empty string.
std::string contents(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void overwrite(const fs::path &file, const std::string &bytes)
{
    // The temporary stream is closed at the end of this statement, so the bytes can be read back
    // right after.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

class BackupFolderTest : public ::testing::Test {
public:
    // The members of this fixture are public because the damage functions further down reach them
    // through a BackupFolderTest reference, which protected access would not allow from a test's
    // own class.
    void SetUp() override
    {
        // Process id and test name together give each test a folder of its own, even when several
        // processes run at once.
        parent_ = fs::temp_directory_path()
                  / ("zvk-backup-" + std::to_string(::getpid()) + "-"
                     + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(parent_);
        fs::create_directories(parent_);
    }
    void TearDown() override { fs::remove_all(parent_); }

    // A finished backup of slots 2 (1000 frames) and 7 (2500 frames).
    fs::path writeBackup()
    {
        QString error;
        std::optional<Backup::Writer> writer = Backup::Writer::create(parent_, when_, error);
        EXPECT_TRUE(writer) << error.toStdString();
        // The frame count in the entry and in the wave must be the same, and the seed is the slot
        // number, so tests can regenerate the samples.
        EXPECT_TRUE(writer->addLoop(2, tableEntry(2, 1000), loopWave(1000, 2)));
        EXPECT_TRUE(writer->addLoop(7, tableEntry(7, 2500, 140, 1), loopWave(2500, 7)));
        EXPECT_TRUE(writer->finish(QStringLiteral("1.02")));
        return writer->folder();
    }

    QJsonObject manifestJson(const fs::path &folder)
    {
        // Text that is not valid JSON gives an empty object here rather than an error.
        return QJsonDocument::fromJson(QByteArray::fromStdString(contents(folder / "backup.json"))).object();
    }
    void writeManifestJson(const fs::path &folder, const QJsonObject &root)
    {
        overwrite(folder / "backup.json", QJsonDocument(root).toJson().toStdString());
    }
    // Rewrites slot 2's entry (the first) in backup.json; entries holds both.
    void editFirstEntry(const fs::path &folder, const std::function<void(QJsonObject &, const QJsonArray &)> &edit)
    {
        // Qt's JSON types are values, so each level taken out is a copy. The changed entry has to
        // go back into the array, the array into the root and the root into the file, or the edit
        // would be lost.
        QJsonObject root = manifestJson(folder);
        QJsonArray entries = root["slots"].toArray();
        QJsonObject first = entries[0].toObject();
        edit(first, entries);
        entries[0] = first;
        root["slots"] = entries;
        writeManifestJson(folder, root);
    }

    fs::path parent_;
    // A fixed time in UTC makes the folder name predictable and gives repeated backups in one test
    // the same name to compete for.
    const QDateTime when_{QDate(2026, 12, 18), QTime(16, 5, 33), QTimeZone::utc()};
};

} // namespace

TEST_F(BackupFolderTest, WrittenBackupReadsBackAsItWasWritten)
{
    const fs::path folder = writeBackup();
    EXPECT_EQ(folder, parent_ / "ZVK7210 Backup 2026-12-18 16.05.33");
    const std::vector<uint8_t> two = loopWave(1000, 2);
    // The file must equal the wave passed to addLoop byte for byte, header included.
    EXPECT_EQ(contents(folder / "Loop 2.wav"), std::string(two.begin(), two.end()));

    QString error;
    const std::optional<Backup::Manifest> manifest = Backup::read(folder, error);
    ASSERT_TRUE(manifest) << error.toStdString();
    EXPECT_EQ(manifest->formatVersion, Backup::FormatVersion);
    EXPECT_EQ(manifest->date, when_);
    EXPECT_EQ(manifest->firmware, "1.02");
    ASSERT_EQ(manifest->loops.size(), 2u);
    // Slot 7 was added second, so it is at index 1. It was given a tempo and channel other than
    // the defaults of tableEntry.
    const Backup::Loop &seven = manifest->loops[1];
    EXPECT_EQ(seven.number, 7);
    EXPECT_EQ(seven.name, "Loop 7");
    EXPECT_EQ(seven.file, "Loop 7.wav");
    EXPECT_EQ(seven.frames, 2500u);
    EXPECT_EQ(seven.tempo, 140);
    EXPECT_EQ(seven.channel, 1);
    const auto samples = ZVKSimulatedLoopDevice::generateAudio(2500, 0.0, 7);
    // The digest covers the samples alone, without the WAV header.
    EXPECT_EQ(seven.samplesDigest, *ZVKSHA256(samples));
    // The digest is written out in hexadecimal, as sha256sum would print it.
    EXPECT_EQ(manifestJson(folder)["slots"].toArray()[1].toObject()["sha256"].toString(),
              Backup::digestText(*ZVKSHA256(samples)));
}

TEST_F(BackupFolderTest, EveryBackupGoesIntoAFolderOfItsOwn)
{
    const fs::path first = writeBackup();
    // Someone else's folder of the next name is left alone too.
    fs::create_directory(parent_ / "ZVK7210 Backup 2026-12-18 16.05.33-2");
    overwrite(parent_ / "ZVK7210 Backup 2026-12-18 16.05.33-2" / "backup.json", "theirs");
    const fs::path second = writeBackup();
    // The plain name and the one ending in -2 are taken, so the next free number is 3.
    EXPECT_EQ(second, parent_ / "ZVK7210 Backup 2026-12-18 16.05.33-3");
    EXPECT_EQ(contents(parent_ / "ZVK7210 Backup 2026-12-18 16.05.33-2" / "backup.json"), "theirs");
    QString error;
    EXPECT_TRUE(Backup::read(first, error));

    QString refusal;
    // A parent folder that does not exist is refused with a reason, not created.
    EXPECT_FALSE(Backup::Writer::create(parent_ / "missing", when_, refusal));
    EXPECT_FALSE(refusal.isEmpty());
}

TEST_F(BackupFolderTest, UnfinishedDamagedOrForeignBackupsAreRefused)
{
    // One way to spoil a finished backup: what names the case in a failure message, apply does the
    // damage, and said is a part of the error that Backup::read must give.
    struct Damage {
        const char *what;
        std::function<void(BackupFolderTest &, const fs::path &)> apply;
        const char *said;
    };
    const Damage damages[] = {
        {"no manifest: the backup never finished",
         [](BackupFolderTest &, const fs::path &folder) { fs::remove(folder / "backup.json"); },
         "holds no backup.json"},
        {"a sample flipped in a WAV",
         [](BackupFolderTest &, const fs::path &folder) {
             std::string wave = contents(folder / "Loop 7.wav");
             // Flips one bit beyond the header. The file keeps its size and a valid header, so
             // only the digest can give the change away.
             wave[ZVKWave::HeaderSize + 100] ^= 0x01;
             overwrite(folder / "Loop 7.wav", wave);
         },
         "Loop 7.wav of slot 7 is damaged"},
        {"a WAV cut short",
         [](BackupFolderTest &, const fs::path &folder) { fs::resize_file(folder / "Loop 2.wav", 500); },
         "Loop 2.wav of slot 2 is damaged"},
        {"a WAV missing", [](BackupFolderTest &, const fs::path &folder) { fs::remove(folder / "Loop 2.wav"); },
         "Loop 2.wav of slot 2 is missing"},
        {"a digest changed",
         [](BackupFolderTest &test, const fs::path &folder) {
             test.editFirstEntry(folder, [](QJsonObject &two, const QJsonArray &) {
                 QString digest = two["sha256"].toString();
                 // Swaps the first digit for another valid one, so the digest stays well formed
                 // and the mismatch is blamed on the WAV.
                 digest[0] = digest[0] == '0' ? '1' : '0';
                 two["sha256"] = digest;
             });
         },
         "Loop 2.wav of slot 2 is damaged"},
        {"a file outside the folder",
         [](BackupFolderTest &test, const fs::path &folder) {
             test.editFirstEntry(folder, [](QJsonObject &two, const QJsonArray &) { two["file"] = "../Loop 2.wav"; });
         },
         "backup.json is damaged"},
        {"a slot twice",
         [](BackupFolderTest &test, const fs::path &folder) {
             test.editFirstEntry(folder, [](QJsonObject &two, const QJsonArray &entries) {
                 // Copies slot 7 over slot 2 but keeps the file name of slot 2, so the two entries
                 // share a slot number and not a file.
                 two = entries[1].toObject();
                 two["file"] = "Loop 2.wav";
             });
         },
         "backup.json is damaged"},
        {"not JSON", [](BackupFolderTest &, const fs::path &folder) { overwrite(folder / "backup.json", "{slots"); },
         "backup.json is damaged"},
        {"a newer format",
         [](BackupFolderTest &test, const fs::path &folder) {
             // The format number is in the root object, outside the slot entries, so
             // editFirstEntry cannot reach it.
             QJsonObject root = test.manifestJson(folder);
             root["format"] = Backup::FormatVersion + 1;
             test.writeManifestJson(folder, root);
         },
         "made by a newer version"},
    };
    for (const Damage &damage : damages) {
        // Each case damages a fresh backup, so no case can hide or cause the failure of another.
        const fs::path folder = writeBackup();
        damage.apply(*this, folder);
        QString error;
        EXPECT_FALSE(Backup::read(folder, error)) << damage.what;
        EXPECT_TRUE(error.contains(QString::fromLatin1(damage.said))) << damage.what << ": " << error.toStdString();
        // Frees the name, so the next round's backup goes into a folder of the same name.
        fs::remove_all(folder);
    }
}

TEST(RestorePlan, WritesTheBackupsSlotsAndErasesOthersOnlyForAnExactCopy)
{
    Backup::Manifest manifest;
    manifest.loops = {{2, "Loop 2", "Loop 2.wav", 1000, 120, 1, {}}, {5, "Loop 5", "Loop 5.wav", 3000, 120, 1, {}}};
    // Slot 2 is in both the backup and the device, slot 5 only in the backup and slot 9 only on
    // the device, which covers each way the two can overlap.
    const ZVKLoopTable current = {{2, tableEntry(2, 400)}, {9, tableEntry(9, 700)}};

    const Backup::RestorePlan kept = Backup::planRestore(manifest, current, false);
    EXPECT_EQ(kept.writes, (std::vector<uint8_t>{2, 5}));
    EXPECT_TRUE(kept.erases.empty());
    // Slot 5 is written too, but it held nothing, so only slot 2 loses a loop.
    EXPECT_EQ(kept.replaced, (std::vector<uint8_t>{2}));
    // The 400 frames that slot 2 held are not counted, as the backup's 1000 take their place. The
    // total is 4700.
    EXPECT_EQ(kept.framesAfter, 1000u + 3000u + 700u);

    const Backup::RestorePlan exact = Backup::planRestore(manifest, current, true);
    EXPECT_EQ(exact.writes, (std::vector<uint8_t>{2, 5}));
    EXPECT_EQ(exact.erases, (std::vector<uint8_t>{9}));
    // An erased slot counts as replaced too, since its loop is lost.
    EXPECT_EQ(exact.replaced, (std::vector<uint8_t>{2, 9}));
    EXPECT_EQ(exact.framesAfter, 4000u);
}

TEST(RestorePlan, ABackupFitsWhenItAndTheLoopsItKeepsFillTheDeviceAtMost)
{
    constexpr uint32_t Capacity = ZVKLoopFormat::CapacityFrames;
    Backup::Manifest manifest;
    manifest.loops = {{1, "Loop 1", "Loop 1.wav", Capacity - 100, 120, 1, {}}};
    // Capacity - 100 frames from the backup and 100 kept fill the device exactly, which still
    // fits.
    EXPECT_TRUE(Backup::planRestore(manifest, {{3, tableEntry(3, 100)}}, false).fits());
    // One kept frame more is one too many.
    EXPECT_FALSE(Backup::planRestore(manifest, {{3, tableEntry(3, 101)}}, false).fits());
    // The same table fits as an exact copy, because slot 3 is erased and its 101 frames no longer
    // count.
    EXPECT_TRUE(Backup::planRestore(manifest, {{3, tableEntry(3, 101)}}, true).fits());
}
