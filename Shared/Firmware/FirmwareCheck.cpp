/*
 * Finds, downloads and verifies a newer firmware image and keeps the resulting offer. setup() must
 * succeed first; refresh() then compares the device's version with the manifest's release, takes
 * the image from the cache or downloads it, records the offer, prunes the folder and calls the
 * presenter. mutex_ guards the offer and the paths and is not recursive, so methods that go
 * through folder() or manifest() must be called without holding it. The offer keeps the release
 * beside the URL, which lets offeredImage() check the file again.
 */
#include "Firmware/FirmwareCheck.h"

#include "Firmware/Checksum.h"
#include "Network/HttpsFetch.h"
#include "Network/UpdateSettings.h"

#include <ZVKDevice/ZVKDevice.h>
#include <ZVKDevice/ZVKFirmwareVersion.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

using namespace std::chrono_literals;

namespace {
// The process-wide lock "com.zvk.7210-firmware-updater": one check at a time.
// A check waits for the GUI thread while holding it, so the GUI thread never takes it.
std::mutex &checkLock()
{
    static std::mutex lock;
    return lock;
}

constexpr HttpsFetchLimits manifestLimits{FirmwareRelease::MaximumManifestSize, 30s, 15s};

HttpsFetchLimits imageLimits(qint64 size)
{
    // The size from the manifest is the byte limit, so an answer longer than promised is
    // abandoned.
    return {size, 10min, 30s};
}

QString fromStd(const std::string &text)
{
    return QString::fromStdString(text);
}
} // namespace

bool FirmwareCheck::setup()
{
    if (initialized_)
        return true;
    const QUrl manifest = UpdateSettings::manifestAddress();
    if (!manifest.isValid())
        return false;
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        return false;
    const QString folder = base + QStringLiteral("/com.zvk.7210/updates/firmware");
    if (!QDir().mkpath(folder))
        return false;
    {
        std::lock_guard guard(mutex_);
        manifest_ = manifest;
        folder_ = folder;
    }
    // Set after the values are stored, so refresh() cannot pass its initialized_ test and find the
    // address or folder empty; a setup that failed earlier can be tried again.
    initialized_ = true;
    return true;
}

QUrl FirmwareCheck::update() const
{
    std::lock_guard guard(mutex_);
    return update_;
}

void FirmwareCheck::setUpdate(const QUrl &update)
{
    std::lock_guard guard(mutex_);
    update_ = update;
    // A release left from an earlier offer would make offeredImage() return an image that need not
    // be the one at this URL.
    offered_.reset();
}

bool FirmwareCheck::setFoundUpdate(const std::optional<FirmwareRelease> &offered, const QString &upToDate)
{
    // cachePath() locks mutex_ through folder(), so it has to run before the guard below; under
    // that guard the thread would deadlock.
    const QUrl update = offered ? QUrl::fromLocalFile(cachePath(*offered)) : QUrl();
    std::lock_guard guard(mutex_);
    if (installing_)
        return false;
    update_ = update;
    offered_ = offered;
    upToDate_ = offered ? QString() : upToDate;
    return true;
}

QString FirmwareCheck::upToDateVersion() const
{
    std::lock_guard guard(mutex_);
    return upToDate_;
}

std::optional<QByteArray> FirmwareCheck::offeredImage() const
{
    std::optional<FirmwareRelease> offered;
    {
        std::lock_guard guard(mutex_);
        // Copied out so the file is read and hashed without mutex_, which cached() takes again
        // through folder().
        offered = offered_;
    }
    // Anything that can write the data folder may have replaced the file since the check.
    return offered ? cached(*offered) : std::nullopt;
}

void FirmwareCheck::prune(const FirmwareRelease &current) const
{
    // Files, links (removed as links, whatever they point to) and anything left half written;
    // folders nobody puts here are left alone.
    const QDir folder(this->folder());
    for (const QFileInfo &entry : folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (entry.fileName() != current.name)
            QFile::remove(entry.filePath());
    }
}

QString FirmwareCheck::folder() const
{
    std::lock_guard guard(mutex_);
    return folder_;
}

QUrl FirmwareCheck::manifest() const
{
    std::lock_guard guard(mutex_);
    return manifest_;
}

QString FirmwareCheck::offerText(const ZVKFirmwareVersion &offered, const ZVKFirmwareVersion *installed)
{
    const QString have = installed ? fromStd(installed->description()) : QStringLiteral("no firmware installed");
    return QStringLiteral("ZVK7210 %1 is now available\u2014you have %2. Would you like to install it now?")
        .arg(fromStd(offered.description()), have);
}

bool FirmwareCheck::acceptable(const FirmwareRelease &release) const
{
    return FirmwareRelease::isPlainFileName(release.name) && !release.hash.isEmpty() && release.size >= 1
           && release.size <= FirmwareRelease::MaximumSize && !folder().isEmpty();
}

QString FirmwareCheck::cachePath(const FirmwareRelease &release) const
{
    if (!acceptable(release))
        return {};
    return folder() + u'/' + release.name;
}

std::optional<QByteArray> FirmwareCheck::cached(const FirmwareRelease &release) const
{
    const QString path = cachePath(release);
    if (path.isEmpty())
        return std::nullopt;
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return std::nullopt;

    QFile file(path);
    if (info.size() != release.size) {
        file.remove();
        return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // One byte more than expected is requested so that a file that grew after the size test fails:
    // for a size of 1000, up to 1001 bytes come back.
    const QByteArray bytes = file.read(release.size + 1);
    file.close();
    if (bytes.size() != release.size || MD5String(bytes) != release.hash) {
        file.remove();
        return std::nullopt;
    }
    return bytes;
}

std::optional<QByteArray> FirmwareCheck::download(const FirmwareRelease &release) const
{
    const QString path = cachePath(release);
    const QUrl manifest = this->manifest();
    if (path.isEmpty() || !manifest.isValid())
        return std::nullopt;

    // Removing the file name keeps the trailing slash: ".../firmware/_.json" becomes
    // ".../firmware/", to which the image name is appended.
    QUrl address = manifest.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveFilename);
    // Decoded mode escapes whatever in the name would otherwise read as a query or fragment.
    address.setPath(address.path(QUrl::FullyDecoded) + release.name, QUrl::DecodedMode);

    const auto bytes = httpsFetch(address, imageLimits(release.size));
    if (!bytes || bytes->size() != release.size || MD5String(*bytes) != release.hash)
        return std::nullopt;

    // QSaveFile writes to a temporary file and renames it on commit(), so a failed write leaves no
    // partial image under the release's name.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(*bytes) != bytes->size() || !file.commit())
        return std::nullopt;
    return bytes;
}

FirmwareCheck::Outcome FirmwareCheck::refresh(const Presenter &present)
{
    std::lock_guard guard(checkLock());
    // busy_ is exchanged last, so the early returns for a missing setup or a running install leave
    // it alone; once it is taken here, clearBusy resets it on every return.
    if (!initialized_ || installing_ || busy_.exchange(true))
        return Outcome::Failed;
    struct ClearBusy {
        std::atomic<bool> &busy;
        ~ClearBusy() { busy = false; }
    } clearBusy{busy_};

    ZVKDevice *device = device_ ? device_() : nullptr;
    const bool factoryBlank = device && device->factoryBlank();
    const std::shared_ptr<const ZVKFirmwareVersion> installed = device ? device->version() : nullptr;
    // With neither a blank device nor a known version there is nothing to compare against; this
    // test also guarantees that installed is non-null in the comparison below.
    if (!factoryBlank && !installed)
        return Outcome::Failed;

    const auto manifestBytes = httpsFetch(manifest(), manifestLimits);
    if (!manifestBytes)
        return Outcome::Failed;
    const auto release = FirmwareRelease::fromManifest(*manifestBytes);
    if (!release)
        return Outcome::Failed;

    if (!factoryBlank && installed->isEqualToOrBetterThan(*release->version)) {
        // An install that began during the fetch makes setFoundUpdate() refuse; pruning is then
        // skipped, so the cached files stay as they are.
        if (setFoundUpdate(std::nullopt, fromStd(installed->description())))
            prune(*release);
        return Outcome::UpToDate;
    }
    if (!cached(*release) && !download(*release))
        return Outcome::Failed;
    if (!setFoundUpdate(*release))
        return Outcome::Failed;
    prune(*release);
    if (present)
        present(offerText(*release->version, installed.get()), release->changes);
    return Outcome::Offered;
}
