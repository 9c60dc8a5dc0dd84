#pragma once
// The firmware check without its window: where the manifest is, the cache folder, the
// verified download and the update found last. Shared between the updater window on the
// GUI thread and the background checks, so every member is safe to use from either.

#include "Firmware/FirmwareManifest.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

class ZVKDevice;

class FirmwareCheck {
public:
    // Shows an offer (its text and the release's notes); must return once it is shown.
    using Presenter = std::function<void(const QString &offer, const std::optional<QStringList> &changes)>;
    // The loop device the check compares against, while there is one; any thread.
    using DeviceSource = std::function<ZVKDevice *()>;

    explicit FirmwareCheck(DeviceSource device) : device_(std::move(device)) {}

    // Reads the manifest address from the settings and makes the cache folder below the
    // user's data folder. Runs once; false while the check stays unusable.
    bool setup();
    enum class Outcome {
        Offered,  // a verified newer image is cached, offered and was presented
        UpToDate, // the device has the release on offer or a newer one
        Failed,   // no check ran, or the manifest or image could not be had or verified
    };
    // The check itself, on a background thread: at most one runs at a time in the process.
    // Silent on every failure; a verified newer image ends up cached, offered and presented.
    Outcome refresh(const Presenter &present);

    // The verified image from the cache; a cached file that fails verification is deleted.
    std::optional<QByteArray> cached(const FirmwareRelease &release) const;
    // Fetches, verifies and caches the image; nothing is written unless it verifies.
    std::optional<QByteArray> download(const FirmwareRelease &release) const;
    // Where the release's image lies in the cache; empty when it cannot lie there.
    QString cachePath(const FirmwareRelease &release) const;

    // File URL of the verified cached image newer than the device's firmware, or empty.
    QUrl update() const;
    // Sets or (with an empty URL) clears the offer; an offer set here has no release to
    // verify its image against, so offeredImage() gives nothing for it.
    void setUpdate(const QUrl &update);
    // The offered image as it is now on disk, verified again by size and digest as the check
    // verified it; nothing when there is no offer or the file fails (it is deleted then).
    std::optional<QByteArray> offeredImage() const;

    // While the updater's own install runs, checks change nothing: on its way through update
    // mode the device looks factory-blank and would be offered the image being installed.
    void setInstalling(bool installing) { installing_ = installing; }
    bool installing() const { return installing_; }

    // The device firmware (its text form) that the last check to get the server's answer
    // found up to date; empty before such a check, and after one that found an update.
    QString upToDateVersion() const;

    bool initialized() const { return initialized_; }
    bool busy() const { return busy_; }
    QString folder() const;
    QUrl manifest() const;

    // The offer text for a release and the firmware the device has (none when factory-blank).
    static QString offerText(const ZVKFirmwareVersion &offered, const ZVKFirmwareVersion *installed);

private:
    bool acceptable(const FirmwareRelease &release) const;
    // Records what a check found (the release whose image is cached and offered, or none
    // when the device's firmware, upToDate, is up to date), unless an install began meanwhile.
    bool setFoundUpdate(const std::optional<FirmwareRelease> &offered, const QString &upToDate = {});
    // Deletes every file of the cache folder but the image of the release on offer.
    void prune(const FirmwareRelease &current) const;

    std::atomic<bool> initialized_ = false;
    std::atomic<bool> busy_ = false;
    std::atomic<bool> installing_ = false;
    const DeviceSource device_;
    mutable std::mutex mutex_; // guards the members below
    QUrl update_;
    std::optional<FirmwareRelease> offered_; // what update_'s image was verified against
    QString upToDate_;
    QString folder_;
    QUrl manifest_;
};
