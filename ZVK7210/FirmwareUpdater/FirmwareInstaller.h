#pragma once
// The user's side of a firmware update: the firmware-update command, installing the
// offered image or a file the user picked, and the progress window and the shield while
// the device is being flashed.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>

class FirmwareUpdater;
class ZVKDevice;
class ZVKFirmwareVersion;

// What the installer asks of the main window.
struct FirmwareInstallHooks {
    std::function<void()> closeMenu; // the slide-out menu
    std::function<void()> layShield; // over the main window's content
    std::function<void()> liftShield;
};

class FirmwareInstaller : public QObject {
    Q_OBJECT

public:
    FirmwareInstaller(FirmwareUpdater *updater, FirmwareInstallHooks hooks, QObject *parent = nullptr);

    // Shows the offer window, or says why there is nothing to offer.
    void openFirmwareUpdater();
    // Installs the offered update.
    void installFirmware();
    // Installs a firmware file the user picked once they confirm it, seeing its name and
    // size; an unreadable, empty or oversized file is refused with a message. No check of
    // digest or version: the file has none to check against.
    void installFirmware(const QUrl &file);
    // A status read of the loop device. The first that brings a version once the device is
    // back in normal operation after a successful install tells the user that version.
    void statusRead(const ZVKFirmwareVersion *version, bool inUpdateMode);

private:
    // The updater's device.
    ZVKDevice *loopDevice() const;
    void closeMenu();
    // The device is there and free to be flashed; if not, the user is told it is busy.
    bool deviceIdle() const;
    void install(const QByteArray &bytes);
    void finish(bool installed);

    QPointer<FirmwareUpdater> updater_;
    FirmwareInstallHooks hooks_;
    // Held by the installer alone: a completion that comes after it is gone finds it gone.
    std::shared_ptr<FirmwareInstaller *> alive_ = std::make_shared<FirmwareInstaller *>(this);
    // An install succeeded and the device has not yet been heard from with its new version.
    bool awaitingNewVersion_ = false;
};
