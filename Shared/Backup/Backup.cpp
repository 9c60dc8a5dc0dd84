/*
 * Writes backups, reads them back with every recorded file checked, and plans what a restore would
 * change. Writer collects a manifest entry for each WAV it has stored and turns the entries into
 * JSON in finish(), which therefore comes after the last addLoop(). read() goes the other way: it
 * parses and validates the manifest, then compares each WAV with its entry. Both directions take
 * their digests from samplesDigest(), so a digest recorded at backup time can be compared with one
 * computed later. planRestore() touches no files and works from a manifest and the device's loop
 * table alone.
 */
#include "Backup/Backup.h"

#include "Files/ImportedLoopFile.h"
#include "Files/SafeFileName.h"

#include <ZVKDevice/ZVKLoopFormat.h>
#include <ZVKDevice/ZVKWave.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <set>

namespace fs = std::filesystem;

namespace Backup {

namespace {

// A folder full of backups taken in the same second is not worth searching further.
constexpr int LastFolderNumber = 999;

// Goes through Qt's file name encoding, which nameOf() and readFile() undo with decodeName(), so a
// name survives the trip between QString and path.
fs::path pathOf(const QString &name)
{
    return fs::path(QFile::encodeName(name).toStdString());
}

QString nameOf(const fs::path &path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.filename().string()));
}

std::optional<QByteArray> readFile(const fs::path &path)
{
    QFile file(QFile::decodeName(QByteArray::fromStdString(path.string())));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// The span only borrows the bytes: data must outlive it and stay unmodified.
std::span<const uint8_t> bytesOf(const QByteArray &data)
{
    return {reinterpret_cast<const uint8_t *>(data.constData()), static_cast<size_t>(data.size())};
}

// The keys and value ranges here must stay in step with loopFromJson(), which refuses an entry
// that lacks any of them except the name.
QJsonObject toJson(const Loop &loop)
{
    return {{"slot", loop.number},
            {"name", loop.name},
            {"file", loop.file},
            {"frames", static_cast<qint64>(loop.frames)},
            {"tempo", loop.tempo},
            {"channel", loop.channel},
            {"sha256", digestText(loop.samplesDigest)}};
}

// A whole number within [low, high] under key, or nothing.
std::optional<int64_t> integer(const QJsonObject &object, const char *key, int64_t low, int64_t high)
{
    const QJsonValue value = object.value(QLatin1String(key));
    // A missing key gives an undefined value, which is no double either, so absent and mistyped
    // fields are refused alike.
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The round trip through an integer exposes a fraction: 1.5 becomes 1, which differs from 1.5,
    // so the value is refused instead of rounded.
    if (number != static_cast<double>(static_cast<int64_t>(number)) || number < static_cast<double>(low)
        || number > static_cast<double>(high))
        return std::nullopt;
    return static_cast<int64_t>(number);
}

// The inverse of digestText(), though it takes upper-case digits too. Each pair of digits makes
// one byte: "a7" gives 10 * 16 + 7 = 167. A missing key arrives as an empty string and fails the
// length test.
std::optional<ZVKSHA256Digest> digestFromText(const QString &text)
{
    static const QString HexDigits = QStringLiteral("0123456789abcdef");
    ZVKSHA256Digest digest{};
    if (text.size() != static_cast<qsizetype>(digest.size() * 2))
        return std::nullopt;
    for (size_t i = 0; i < digest.size(); ++i) {
        const qsizetype high = HexDigits.indexOf(text[static_cast<qsizetype>(2 * i)].toLower());
        const qsizetype low = HexDigits.indexOf(text[static_cast<qsizetype>(2 * i + 1)].toLower());
        if (high < 0 || low < 0)
            return std::nullopt;
        digest[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return digest;
}

// One slot's entry, or nothing when any field is missing or out of range. The file must be
// a plain name in the folder: a manifest never points outside its backup.
std::optional<Loop> loopFromJson(const QJsonObject &object)
{
    const auto number = integer(object, "slot", ZVKLoopFormat::FirstSlot, ZVKLoopFormat::SlotCount);
    const auto frames = integer(object, "frames", 1, ZVKLoopFormat::CapacityFrames);
    const auto tempo = integer(object, "tempo", 0, 255);
    const auto channel = integer(object, "channel", 0, 255);
    const auto digest = digestFromText(object.value(QLatin1String("sha256")).toString());
    const QString file = object.value(QLatin1String("file")).toString();
    // A name that safeFileName() would alter is refused, not used in its altered form. The loop's
    // display name is not required and may be empty.
    if (!number || !frames || !tempo || !channel || !digest || file.isEmpty() || safeFileName(file) != file)
        return std::nullopt;
    return Loop{static_cast<uint8_t>(*number),
                object.value(QLatin1String("name")).toString(),
                file,
                static_cast<uint32_t>(*frames),
                static_cast<uint8_t>(*tempo),
                static_cast<uint8_t>(*channel),
                *digest};
}

std::optional<Manifest> manifestFromJson(const QByteArray &text, QString &error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    const QJsonObject root = document.object();
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        error = QStringLiteral("backup.json is damaged: it is not a JSON object.");
        return std::nullopt;
    }
    const auto format = integer(root, "format", 1, INT32_MAX);
    if (!format) {
        error = QStringLiteral("backup.json is damaged: it names no format version.");
        return std::nullopt;
    }
    // Tested before the slots are parsed, so that a changed layout is reported as a newer version
    // and not as damage.
    if (*format > FormatVersion) {
        error = QStringLiteral("This backup was made by a newer version and cannot be read here.");
        return std::nullopt;
    }
    Manifest manifest;
    manifest.formatVersion = static_cast<int>(*format);
    manifest.date = QDateTime::fromString(root.value(QLatin1String("date")).toString(), Qt::ISODate);
    manifest.firmware = root.value(QLatin1String("firmware")).toString();
    std::set<uint8_t> numbers;
    std::set<QString> files;
    // toArray() gives an empty array when "slots" is missing or of another type, so the loop is
    // skipped and the isArray() test below reports it. A real but empty array passes: it is the
    // backup of a device without loops.
    for (const QJsonValue &entry : root.value(QLatin1String("slots")).toArray()) {
        const std::optional<Loop> loop = loopFromJson(entry.toObject());
        // insert() reports false for a value already present, so a slot number given twice is
        // refused, and so are two slots that name the same file. The test of loop comes first
        // because the inserts dereference it.
        if (!loop || !numbers.insert(loop->number).second || !files.insert(loop->file).second) {
            error = QStringLiteral("backup.json is damaged: a slot's entry is missing, repeated or out of range.");
            return std::nullopt;
        }
        manifest.loops.push_back(*loop);
    }
    if (!manifest.date.isValid() || !root.value(QLatin1String("slots")).isArray()) {
        error = QStringLiteral("backup.json is damaged: its date or its slots are missing.");
        return std::nullopt;
    }
    // Manifest promises ascending slots, whatever order the file lists them in.
    std::sort(manifest.loops.begin(), manifest.loops.end(),
              [](const Loop &a, const Loop &b) { return a.number < b.number; });
    return manifest;
}

// Whether the loop's file holds exactly the samples the manifest describes.
bool checkLoopFile(const fs::path &folder, const Loop &loop, QString &error)
{
    const std::optional<QByteArray> data = readFile(folder / pathOf(loop.file));
    if (!data) {
        error = QStringLiteral("%1 of slot %2 is missing from the backup.").arg(loop.file).arg(loop.number);
        return false;
    }
    // wave and samples both look into data's buffer, so data has to stay alive until the checks
    // are done.
    const std::span<const uint8_t> wave = bytesOf(*data);
    const auto samples = ZVKWave::lpcm(wave);
    const auto digest = samplesDigest(wave);
    // The order matters: samples and digest are each tested for a value before they are
    // dereferenced. The length is compared as well as the digest, which ties the manifest's frame
    // count to the file, since the digest alone says nothing about that number.
    if (!ZVKWave::isPerfectWave(wave) || !samples || samples->size() != loop.sampleBytes() || !digest
        || *digest != loop.samplesDigest) {
        error = QStringLiteral("%1 of slot %2 is damaged: its samples are not those the backup recorded.")
                    .arg(loop.file)
                    .arg(loop.number);
        return false;
    }
    return true;
}

} // namespace

// frames is widened before the multiplication, so the product is not computed in 32 bits.
uint64_t Loop::sampleBytes() const
{
    return uint64_t{frames} * ZVKLoopFormat::FrameBytes;
}

// The pointer leads into loops and is valid only until that vector changes or the manifest goes
// away. A slot without a backup entry gives null.
const Loop *Manifest::loop(uint8_t number) const
{
    for (const Loop &loop : loops)
        if (loop.number == number)
            return &loop;
    return nullptr;
}

uint64_t Manifest::frames() const
{
    uint64_t total = 0;
    for (const Loop &loop : loops)
        total += loop.frames;
    return total;
}

// Only the samples are hashed, so two WAV files with different headers but the same samples have
// equal digests. Empty sample data gives nothing, which callers treat as a failure.
std::optional<ZVKSHA256Digest> samplesDigest(std::span<const uint8_t> wave)
{
    const auto samples = ZVKWave::lpcm(wave);
    if (!samples || samples->empty())
        return std::nullopt;
    return ZVKSHA256(*samples);
}

QString digestText(const ZVKSHA256Digest &digest)
{
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(digest.data()), static_cast<qsizetype>(digest.size())).toHex());
}

Writer::Writer(fs::path folder, QDateTime date) : folder_(std::move(folder))
{
    manifest_.date = std::move(date);
}

// The first try uses the bare name, later ones append "-2" up to "-999". The folder's name shows
// the time as now gives it, while the manifest records the same moment in UTC.
std::optional<Writer> Writer::create(const fs::path &parent, const QDateTime &now, QString &error)
{
    const QString base = QStringLiteral("ZVK7210 Backup ") + now.toString(QStringLiteral("yyyy-MM-dd HH.mm.ss"));
    for (int number = 1; number <= LastFolderNumber; ++number) {
        const fs::path folder = parent / pathOf(number == 1 ? base : QStringLiteral("%1-%2").arg(base).arg(number));
        std::error_code failure;
        // create_directory is false for a folder that exists: it is never taken over.
        if (fs::create_directory(folder, failure))
            return Writer(folder, now.toUTC());
        // An error ends the search, as opposed to a name that is merely taken, which leaves
        // failure clear and moves on to the next number.
        if (failure) {
            error = QStringLiteral("No backup folder can be made in %1.")
                        .arg(QFile::decodeName(QByteArray::fromStdString(parent.string())));
            return std::nullopt;
        }
    }
    error = QStringLiteral("No free backup folder name is left in %1.")
                .arg(QFile::decodeName(QByteArray::fromStdString(parent.string())));
    return std::nullopt;
}

bool Writer::addLoop(uint8_t number, const ZVKLoop &loop, std::span<const uint8_t> wave)
{
    const auto digest = samplesDigest(wave);
    const auto samples = ZVKWave::lpcm(wave);
    // A partial frame is refused because the division below would drop it, and checkLoopFile()
    // would then find the file longer than frames * FrameBytes.
    if (!digest || !samples || samples->size() % ZVKLoopFormat::FrameBytes != 0)
        return false;
    const QString name = defaultLoopName(number);
    const std::optional<fs::path> written = writeImportedLoop(folder_, name, wave);
    if (!written)
        return false;
    // The entry is added only once the file is written, and names the file by the path the writer
    // returned. The frame count comes from the samples themselves; only tempo and channel come
    // from the loop table.
    manifest_.loops.push_back({number, name, nameOf(*written),
                               static_cast<uint32_t>(samples->size() / ZVKLoopFormat::FrameBytes), loop.tempo,
                               loop.channel, *digest});
    return true;
}

std::optional<fs::path> Writer::finish(const QString &firmware)
{
    manifest_.firmware = firmware;
    QJsonArray entries;
    for (const Loop &loop : manifest_.loops)
        entries.append(toJson(loop));
    const QJsonObject root{{"format", manifest_.formatVersion},
                           {"date", manifest_.date.toString(Qt::ISODate)},
                           {"firmware", firmware},
                           {"slots", entries}};
    const QByteArray text = QJsonDocument(root).toJson(QJsonDocument::Indented);
    const std::optional<fs::path> written =
        writeNewFile(folder_, QStringLiteral("backup"), QStringLiteral(".json"), bytesOf(text));
    // A numbered manifest would not be found; the folder was new, so it never should be.
    if (written && written->filename() != ManifestFileName) {
        std::error_code ignored;
        fs::remove(*written, ignored);
        return std::nullopt;
    }
    return written;
}

// The manifest is validated completely before any WAV is opened. Checking then stops at the first
// bad file, so error describes that one, and one bad file rejects the whole backup.
std::optional<Manifest> read(const fs::path &folder, QString &error)
{
    const std::optional<QByteArray> text = readFile(folder / ManifestFileName);
    if (!text) {
        error = QStringLiteral("This folder holds no backup.json: it is no backup, or a backup that did not finish.");
        return std::nullopt;
    }
    std::optional<Manifest> manifest = manifestFromJson(*text, error);
    if (!manifest)
        return std::nullopt;
    for (const Loop &loop : manifest->loops)
        if (!checkLoopFile(folder, loop, error))
            return std::nullopt;
    return manifest;
}

bool RestorePlan::fits() const
{
    return framesAfter <= ZVKLoopFormat::CapacityFrames;
}

// Each slot falls into one case: written from the backup, erased, kept, or empty on both sides.
// Say the backup has slot 2 (100 frames) and slot 5 (200), and the device has slot 2 (70) and slot
// 3 (50). Without exact, slots 2 and 5 are written, 2 is replaced and framesAfter is 100 + 50 +
// 200 = 350. With exact, slot 3 is also erased and counted as replaced, and framesAfter is 300.
RestorePlan planRestore(const Manifest &manifest, const ZVKLoopTable &current, bool exact)
{
    RestorePlan plan;
    for (uint8_t number = ZVKLoopFormat::FirstSlot; number <= ZVKLoopFormat::SlotCount; ++number) {
        const Loop *loop = manifest.loop(number);
        const auto now = current.find(number);
        const bool occupied = now != current.end();
        if (loop) {
            plan.writes.push_back(number);
            plan.framesAfter += loop->frames;
        } else if (occupied && exact) {
            plan.erases.push_back(number);
        } else if (occupied) {
            plan.framesAfter += now->second.samples;
        }
        // A kept loop is not listed, nor is a write into an empty slot: neither loses anything.
        if (occupied && (loop || exact))
            plan.replaced.push_back(number);
    }
    return plan;
}

} // namespace Backup
