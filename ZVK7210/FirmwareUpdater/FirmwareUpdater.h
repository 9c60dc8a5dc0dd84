#pragma once
// The firmware updater: checks the maker's server every 300 seconds and whenever the loop
// device connects, keeps a verified newer image in the cache and offers it in its window.

#include "Firmware/FirmwareCheck.h"

#include <QDialog>
#include <QTimer>

#include <memory>

class FirmwareUpdaterProgress;
class QLabel;
class QPushButton;
class QTextEdit;
namespace Ui {
class FirmwareUpdater;
}

class FirmwareUpdaterDelegate {
public:
    virtual ~FirmwareUpdaterDelegate() = default;
    // The user pressed the install button.
    virtual void installFirmware() = 0;
};

class FirmwareUpdater : public QDialog {
    Q_OBJECT

public:
    static constexpr int CheckIntervalSeconds = 300;

    // The updater of the loop device with its window and progress window, its periodic
    // check already scheduled (none runs yet). A cache folder that cannot be made leaves it
    // unable to check.
    static std::unique_ptr<FirmwareUpdater> updater(FirmwareCheck::DeviceSource device);
    ~FirmwareUpdater() override;

    bool setup();
    // Starts one check on the background queue and returns at once; from any thread.
    void check();
    // The check itself, on the calling thread, which must not be the GUI thread.
    void refresh();
    std::optional<QByteArray> cached(const FirmwareRelease &release) const;
    std::optional<QByteArray> download(const FirmwareRelease &release) const;

    // Puts an offer into the window: its text and the release's notes.
    void showOffer(const QString &offer, const std::optional<QStringList> &changes);

    // The device the updater checks and installs to; null while there is none.
    ZVKDevice *loopDevice() const;

    QUrl update() const;
    void setUpdate(const QUrl &update);
    // The device firmware the last check that got an answer found up to date, or empty.
    QString upToDateVersion() const;
    // The offered image, verified again from the bytes on disk.
    std::optional<QByteArray> offeredImage() const;
    // Set by the install flow while the device is being flashed; checks then change nothing.
    void setInstalling(bool installing);
    bool initialized() const;
    bool busy() const;
    QString folder() const;
    QUrl manifest() const;
    FirmwareUpdaterProgress *progress() const;
    std::shared_ptr<FirmwareUpdaterDelegate> delegate() const;
    void setDelegate(const std::shared_ptr<FirmwareUpdaterDelegate> &delegate);
    QLabel *blurb() const;
    QTextEdit *notes() const;
    QPushButton *button() const;

private:
    explicit FirmwareUpdater(FirmwareCheck::DeviceSource device);
    void install();
    void appendReleaseNotes(const QStringList &changes);
    FirmwareCheck::Presenter presenter();

    const FirmwareCheck::DeviceSource device_;
    std::shared_ptr<FirmwareCheck> check_;
    std::unique_ptr<FirmwareUpdaterProgress> progress_;
    std::weak_ptr<FirmwareUpdaterDelegate> delegate_;
    std::unique_ptr<Ui::FirmwareUpdater> ui_;
    QTimer timer_;
};
