/*
 * Keeps a simulated device in a folder: a JSON table of the loops beside one raw audio file for
 * each occupied slot. Loading reads the table first, since its sample counts say how long each
 * audio file must be, and a folder without a table is filled with the demo loops through the same
 * save that commands use. Saving goes the other way round, audio before table, and both rely on
 * the helpers that read or write a file whole.
 */
#include "SimulatedState.h"

#include <ZVKDevice/ZVKLoopFormat.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <numeric>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr char DescriptionFile[] = "device.json";

// Pads to two digits: slot 7 gives "slot-07.pcm", slot 12 gives "slot-12.pcm". Loading and saving
// both take the name from here, so a change orphans the files of existing folders.
std::string slotFileName(uint8_t slot)
{
    return (slot < 10 ? "slot-0" : "slot-") + std::to_string(slot) + ".pcm";
}

QString qtPath(const fs::path &path)
{
    return QFile::decodeName(path.c_str());
}

// The whole file, read straight into the vector the device keeps.
bool readWhole(const fs::path &path, size_t length, std::vector<uint8_t> &into)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Sized up front because read fills the vector in place. A length of 0 skips the loop and
    // succeeds once the file could be opened.
    into.resize(length);
    size_t done = 0;
    while (done < length) {
        const ssize_t got = ::read(fd, into.data() + done, length - done);
        // A signal that arrives before any byte was read is no failure; the read is repeated.
        if (got < 0 && errno == EINTR)
            continue;
        // End of file or an error stops the loop with done short of length, which the final
        // comparison turns into false.
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
    }
    ::close(fd);
    return done == length;
}

// QSaveFile writes to a temporary file and puts it in place at commit. If an earlier step fails,
// commit is not reached and the previous file stays as it was.
bool writeWhole(const fs::path &path, std::span<const uint8_t> bytes)
{
    QSaveFile file(qtPath(path));
    return file.open(QIODevice::WriteOnly)
           && file.write(reinterpret_cast<const char *>(bytes.data()), static_cast<qint64>(bytes.size()))
                  == static_cast<qint64>(bytes.size())
           && file.commit();
}

} // namespace

bool SimulatedState::load(ZVKSimulatedLoopDevice &device, std::string &error)
{
    std::error_code failure;
    // The error is not examined here: if the folder could not be made, the save below fails and
    // reports it.
    fs::create_directories(folder_, failure);
    QFile description(qtPath(folder_ / DescriptionFile));
    // A missing table marks a new folder. Every slot is passed as changed, so the demo audio is
    // written and audio files left over for empty slots are removed.
    if (!description.exists()) {
        device.preloadDemoLoops();
        std::vector<uint8_t> every(ZVKLoopFormat::SlotCount);
        std::iota(every.begin(), every.end(), uint8_t{1});
        return save(device, every, error);
    }
    if (!description.open(QIODevice::ReadOnly)) {
        error = "cannot read " + (folder_ / DescriptionFile).string();
        return false;
    }
    const QJsonObject root = QJsonDocument::fromJson(description.readAll()).object();
    const QJsonObject slotNumbers = root.value(QLatin1String("slots")).toObject();
    for (uint8_t slot = 1; slot <= ZVKLoopFormat::SlotCount; ++slot) {
        const QJsonObject entry = slotNumbers.value(QString::number(slot)).toObject();
        if (entry.isEmpty())
            continue;
        ZVKSimulatedLoop loop;
        // Read as a double, which holds every 32-bit count exactly; toInt would not cover the
        // upper half of the unsigned range.
        loop.samples = static_cast<uint32_t>(entry.value(QLatin1String("samples")).toDouble());
        loop.tempo = static_cast<uint8_t>(entry.value(QLatin1String("tempo")).toInt(120));
        loop.channel = static_cast<uint8_t>(entry.value(QLatin1String("channel")).toInt(1));
        // Samples count stereo frames, so 1,000 of them at 24 bits a channel take 6,000 bytes. The
        // cast comes first so that the product is computed in size_t.
        const size_t length = static_cast<size_t>(loop.samples) * ZVKLoopFormat::FrameBytes;
        if (!readWhole(folder_ / slotFileName(slot), length, loop.audio)) {
            error = (folder_ / slotFileName(slot)).string() + " does not hold the loop device.json describes";
            return false;
        }
        device.setLoop(slot, std::move(loop));
    }
    const std::string stage = root.value(QLatin1String("stage")).toString(QStringLiteral("p")).toStdString();
    device.setVersionText(root.value(QLatin1String("version")).toString(QStringLiteral("1.00")).toStdString());
    device.setStage(stage.empty() ? 'p' : stage[0]);
    return true;
}

// The table is rebuilt from all slots but audio is written just for changedSlots, so the caller
// must name each slot whose audio changed, or the table and the files drift apart. An empty list
// rewrites the table alone.
bool SimulatedState::save(const ZVKSimulatedLoopDevice &device, std::span<const uint8_t> changedSlots,
                          std::string &error)
{
    for (const uint8_t slot : changedSlots) {
        const std::optional<ZVKSimulatedLoop> loop = device.loop(slot);
        const fs::path audio = folder_ / slotFileName(slot);
        std::error_code ignored;
        // An emptied slot loses its file. The error is ignored, since the file may not have
        // existed.
        if (!loop)
            fs::remove(audio, ignored);
        else if (!writeWhole(audio, loop->audio)) {
            error = "cannot write " + audio.string();
            return false;
        }
    }
    QJsonObject slotNumbers;
    for (uint8_t slot = 1; slot <= ZVKLoopFormat::SlotCount; ++slot) {
        if (const std::optional<ZVKSimulatedLoop> loop = device.loop(slot))
            slotNumbers.insert(QString::number(slot), QJsonObject{{QLatin1String("samples"), double(loop->samples)},
                                                                  {QLatin1String("tempo"), loop->tempo},
                                                                  {QLatin1String("channel"), loop->channel}});
    }
    const QJsonObject root{{QLatin1String("version"), QString::fromStdString(device.versionText())},
                           {QLatin1String("stage"), QString(QChar::fromLatin1(device.stage()))},
                           {QLatin1String("slots"), slotNumbers}};
    // Written last: when an audio file fails above, the old table is still in place.
    const QByteArray json = QJsonDocument(root).toJson();
    if (!writeWhole(folder_ / DescriptionFile,
                    std::span(reinterpret_cast<const uint8_t *>(json.constData()), size_t(json.size())))) {
        error = "cannot write " + (folder_ / DescriptionFile).string();
        return false;
    }
    return true;
}
