#include "FirmwareInstaller.h"

#include "FirmwareUpdater.h"
#include "FirmwareUpdaterProgress.h"

#include "Misc/Alert.h"

#include <ZVKDevice/ZVKDevice.h>
#include <ZVKDevice/ZVKFirmwareVersion.h>

#include <QCoreApplication>
#include <QFile>

namespace {
void alert(const QString &headline, const QString &finePrint = QString())
{
    if (const auto shown = Alert::alertWithHeadline(headline, finePrint))
        shown->runModal();
}

void alertBusy()
{
    alert(QObject::tr("Device is busy. Try again later."));
}
} // namespace

FirmwareInstaller::FirmwareInstaller(FirmwareUpdater *updater, FirmwareInstallHooks hooks, QObject *parent)
    : QObject(parent), updater_(updater), hooks_(std::move(hooks))
{
}

ZVKDevice *FirmwareInstaller::loopDevice() const
{
    return updater_ ? updater_->loopDevice() : nullptr;
}

void FirmwareInstaller::openFirmwareUpdater()
{
    if (!updater_)
        return;
    ZVKDevice *device = loopDevice();
    const bool disconnected = !device || device->disconnected();
    if (!updater_->update().isEmpty() && !disconnected) {
        updater_->show();
        updater_->raise();
        updater_->activateWindow();
        return;
    }
    if (disconnected) {
        alert(tr("Your ZVK7210 device is not connected"), tr("Please connect your device and try again."));
        return;
    }
    // A factory-blank device has no version to name.
    const auto version = device->version();
    alert(tr("You're up to date!"), version ? tr("Version %1 is the newest ZVK7210 firmware available.")
                                                  .arg(QString::fromStdString(version->description()))
                                            : tr("No newer ZVK7210 firmware has been found for your device."));
}

void FirmwareInstaller::installFirmware()
{
    if (hooks_.closeMenu)
        hooks_.closeMenu();
    ZVKDevice *device = loopDevice();
    if (!device || device->busy()) {
        alertBusy();
        return;
    }
    if (!updater_)
        return;
    // The bytes that are flashed are the bytes verified, whatever the cache holds by now.
    if (const auto image = updater_->offeredImage())
        install(*image);
}

void FirmwareInstaller::installFirmware(const QUrl &file)
{
    if (hooks_.closeMenu)
        hooks_.closeMenu();
    if (!file.isValid() || !file.isLocalFile())
        return;
    ZVKDevice *device = loopDevice();
    if (!device || device->busy()) {
        alertBusy();
        return;
    }
    if (!updater_)
        return;
    // No image is larger than the largest download; a bigger file is not read at all.
    QFile picked(file.toLocalFile());
    if (!picked.open(QIODevice::ReadOnly) || picked.size() > FirmwareRelease::MaximumSize)
        return;
    install(picked.read(FirmwareRelease::MaximumSize + 1));
}

void FirmwareInstaller::install(const QByteArray &bytes)
{
    if (bytes.isEmpty() || bytes.size() > FirmwareRelease::MaximumSize)
        return;

    FirmwareUpdaterProgress *progress = updater_->progress();
    updater_->setInstalling(true);
    progress->begin();
    updater_->close();
    if (hooks_.layShield)
        hooks_.layShield();

    // The completion comes on the device's worker thread, under its lock: hand it to the GUI thread.
    const auto completion = [self = QPointer(this)](bool installed) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, installed] {
                if (self)
                    self->finish(installed);
            },
            Qt::QueuedConnection);
    };
    ZVKDevice *device = loopDevice();
    const bool started = device && device->flashFirmware(std::vector<uint8_t>(bytes.begin(), bytes.end()), completion);
    if (!started) {
        // The device turned busy since the check above: no completion will come.
        updater_->setInstalling(false);
        progress->close();
        if (hooks_.liftShield)
            hooks_.liftShield();
        alertBusy();
    }
}

void FirmwareInstaller::finish(bool installed)
{
    if (hooks_.liftShield)
        hooks_.liftShield();
    if (!updater_)
        return;
    updater_->setInstalling(false);
    if (installed) {
        updater_->setUpdate({});
        updater_->progress()->end();
        return;
    }
    // The update stays offered, so the user can try again once the device is back.
    updater_->progress()->close();
    alert(tr("The firmware was not installed"),
          tr("Please disconnect your ZVK7210, connect it again and then try the update once more."));
}
