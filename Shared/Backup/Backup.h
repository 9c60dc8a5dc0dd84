#pragma once
// A backup of the whole device: a folder of its own holding one WAV file per occupied slot,
// named as an import names it, and "backup.json", which describes every slot as the loop
// table gave it together with the SHA-256 of the samples its WAV holds. backup.json is
// written last, so a folder without it is a backup that never finished.
//
// Both the librarian and the command line write and read backups through this.

#include <ZVKDevice/ZVKChecksum.h>
#include <ZVKDevice/ZVKStatus.h>

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace Backup {

// The version of the layout of backup.json this program writes and the newest it reads.
inline constexpr int FormatVersion = 1;
inline constexpr const char *ManifestFileName = "backup.json";

// One slot of the backup.
struct Loop {
    uint8_t number = 0;
    QString name;
    // The WAV file's name inside the backup folder.
    QString file;
    uint32_t frames = 0;
    uint8_t tempo = 0;
    uint8_t channel = 0;
    ZVKSHA256Digest samplesDigest{};

    uint64_t sampleBytes() const;
    bool operator==(const Loop &) const = default;
};

struct Manifest {
    int formatVersion = FormatVersion;
    QDateTime date;
    QString firmware;
    // In ascending slot order, one for each slot that held a loop.
    std::vector<Loop> loops;

    const Loop *loop(uint8_t number) const;
    uint64_t frames() const;
};

// The SHA-256 of a WAV file's samples (of the whole buffer when it is no WAV file);
// nothing when there are no samples.
std::optional<ZVKSHA256Digest> samplesDigest(std::span<const uint8_t> wave);
QString digestText(const ZVKSHA256Digest &digest);

// Writes a backup into a new folder: the loops one by one as they arrive, then the manifest.
class Writer {
public:
    // Makes the folder "ZVK7210 Backup <date> <time>" (numbered "-2", "-3"… when taken) in
    // parent; never one that exists already. Nothing, with the reason in error, when it
    // cannot be made.
    static std::optional<Writer> create(const std::filesystem::path &parent, const QDateTime &now, QString &error);

    const std::filesystem::path &folder() const { return folder_; }

    // Writes the slot's WAV data, read from the device as its loop-table entry describes
    // it, through the writer that never replaces a file. False when the data holds no
    // samples or the file cannot be written.
    bool addLoop(uint8_t number, const ZVKLoop &loop, std::span<const uint8_t> wave);
    // Writes backup.json with the loops added so far; its path, or nothing when it cannot
    // be written.
    std::optional<std::filesystem::path> finish(const QString &firmware);

private:
    Writer(std::filesystem::path folder, QDateTime date);

    std::filesystem::path folder_;
    Manifest manifest_;
};

// Reads the backup in folder and checks every WAV it names: a WAV in the device's format
// whose samples are as long as the manifest says and have its digest. Nothing, with the
// first fault found in error, when the backup is incomplete, damaged, or from a newer version.
std::optional<Manifest> read(const std::filesystem::path &folder, QString &error);

// What a restore changes on a device holding current: the slots it writes (every slot of
// the backup) and the slots it erases (for an exact copy, the device's loops in slots the
// backup has empty), with the frames the device will then hold.
struct RestorePlan {
    std::vector<uint8_t> writes;
    std::vector<uint8_t> erases;
    // Slots among the writes and erases that hold a loop now.
    std::vector<uint8_t> replaced;
    uint64_t framesAfter = 0;

    // The device held every loop of the backup together once, so a backup that fills the
    // device exactly still fits.
    bool fits() const;
};
RestorePlan planRestore(const Manifest &manifest, const ZVKLoopTable &current, bool exact);

} // namespace Backup
