#include "FirmwareInstaller.h"

#include "FirmwareUpdater.h"
#include "FirmwareUpdaterProgress.h"

#include "Misc/Alert.h"
#include "Misc/PostBack.h"

#include <ZVKDevice/ZVKDevice.h>
#include <ZVKDevice/ZVKFirmwareVersion.h>

#include <QFile>
#include <QFileInfo>
#include <QLocale>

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
    // Up to date only on the word of a check that got the server's answer for this very
    // firmware: an unreachable server, an unreadable manifest or a version not read yet
    // prove nothing.
    const auto version = device->version();
    const QString running = version ? QString::fromStdString(version->description()) : QString();
    if (running.isEmpty() || updater_->upToDateVersion() != running) {
        alert(tr("The firmware check failed"),
              tr("Whether newer ZVK7210 firmware is available could not be found out. The librarian will try "
                 "again in a few minutes."));
        return;
    }
    alert(tr("You're up to date!"), tr("Version %1 is the newest ZVK7210 firmware available.").arg(running));
}

void FirmwareInstaller::closeMenu()
{
    if (hooks_.closeMenu)
        hooks_.closeMenu();
}

bool FirmwareInstaller::deviceIdle() const
{
    // Without its updater the installer has no device either.
    ZVKDevice *device = loopDevice();
    if (device && !device->busy())
        return true;
    alertBusy();
    return false;
}

void FirmwareInstaller::installFirmware()
{
    closeMenu();
    if (!deviceIdle())
        return;
    // The bytes that are flashed are the bytes verified, whatever the cache holds by now.
    if (const auto image = updater_->offeredImage())
        install(*image);
}

void FirmwareInstaller::installFirmware(const QUrl &file)
{
    closeMenu();
    if (!file.isValid() || !file.isLocalFile())
        return;
    if (!deviceIdle())
        return;
    const QString name = QFileInfo(file.toLocalFile()).fileName();
    QFile picked(file.toLocalFile());
    if (!picked.open(QIODevice::ReadOnly)) {
        alert(tr("\u201c%1\u201d could not be read").arg(name),
              tr("Please check that the file is there and that you may read it."));
        return;
    }
    // No image is larger than the largest download; a bigger file is not read at all.
    const qint64 size = picked.size();
    const QLocale locale;
    if (size == 0 || size > FirmwareRelease::MaximumSize) {
        alert(tr("\u201c%1\u201d is not ZVK7210 firmware").arg(name),
              size == 0
                  ? tr("The file is empty.")
                  : tr("The file is %1, larger than any ZVK7210 firmware can be (%2 at most).")
                        .arg(locale.formattedDataSize(size, 1, QLocale::DataSizeSIFormat),
                             locale.formattedDataSize(FirmwareRelease::MaximumSize, 0, QLocale::DataSizeSIFormat)));
        return;
    }
    // A file from anywhere can end up here: the user says, knowing what it is, that it goes in.
    const auto question = Alert::yesOrNoAlertWithHeadline(
        tr("Install \u201c%1\u201d on your ZVK7210?").arg(name),
        tr("The file is %1 (%2 bytes). Only install firmware that comes from ZVK: any other file can leave "
           "the device unusable.")
            .arg(locale.formattedDataSize(size, 1, QLocale::DataSizeSIFormat), locale.toString(size)));
    if (question->runModal() != Alert::FirstButton)
        return;
    const QByteArray bytes = picked.read(FirmwareRelease::MaximumSize + 1);
    if (bytes.size() != size) {
        alert(tr("\u201c%1\u201d changed while you were asked").arg(name),
              tr("Nothing was installed. Please choose the file again."));
        return;
    }
    install(bytes);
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

    // The completion comes on the device's worker thread, under its lock: hand it to the main loop.
    const auto completion = [alive = std::weak_ptr(alive_)](bool installed) {
        postWhileAlive(alive, [installed](FirmwareInstaller *self) { self->finish(installed); });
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
        awaitingNewVersion_ = true;
        // The device may be back already: its re-entry is not ordered with this completion.
        if (ZVKDevice *device = loopDevice(); device && !device->disconnected())
            statusRead(device->version().get(), device->factoryBlank());
        return;
    }
    // The update stays offered, so the user can try again once the device is back.
    updater_->progress()->close();
    alert(tr("The firmware was not installed"),
          tr("Please disconnect your ZVK7210, connect it again and then try the update once more."));
}

void FirmwareInstaller::statusRead(const ZVKFirmwareVersion *version, bool inUpdateMode)
{
    if (!awaitingNewVersion_ || inUpdateMode || !version)
        return;
    awaitingNewVersion_ = false;
    // Told after the delegate call that brought the version has returned.
    QMetaObject::invokeMethod(
        this,
        [running = QString::fromStdString(version->description())] {
            alert(tr("The firmware was installed"), tr("Your ZVK7210 now runs firmware version %1.").arg(running));
        },
        Qt::QueuedConnection);
}
