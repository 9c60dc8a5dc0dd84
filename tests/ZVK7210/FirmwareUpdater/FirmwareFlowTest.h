#pragma once
// The loop device on the simulated bus for the update tests, and an answerer of the modal
// alerts the flows raise. Each test makes its own bus with the registry on it and plugs
// its own simulated device in and out.

#include "ModalAnswerer.h"
#include "FirmwareTest.h"
#include "SimulatedBus.h"

#include "FirmwareUpdater/FirmwareUpdater.h"
#include "Misc/Alert.h"

#include <ZVKDevice/ZVKDevice.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QTimer>

// The registry on the simulated bus, its notices going to hooks a test may set in place of
// the librarian's delegate.
class RegisteredBus : public SimulatedBus {
public:
    RegisteredBus() { ZVKDevice::initialize({ZVKDevice::USBModel}, delegate_); }

    // Runs on every connection of the device, as the application's check on connection does.
    void setOnConnection(std::function<void()> action) { delegate_->onConnection = std::move(action); }
    // Runs on every status the device announces.
    void setOnStatus(std::function<void(const ZVKStatus &)> action) { delegate_->onStatus = std::move(action); }

private:
    struct QuietDelegate final : ZVKDeviceDelegate {
        std::function<void()> onConnection;
        std::function<void(const ZVKStatus &)> onStatus;
        void deviceIsConnected(ZVKDevice &) override
        {
            if (onConnection)
                onConnection();
        }
        void deviceHasBeenDisconnected(ZVKDevice &) override {}
        void deviceInternalStateChanged(ZVKDevice &, const ZVKStatus &status) override
        {
            if (onStatus)
                onStatus(status);
        }
    };

    std::shared_ptr<QuietDelegate> delegate_ = std::make_shared<QuietDelegate>();
};

// An updater with its windows, the settings pointing at the local server, and a device to plug in.
class FirmwareFlowTest : public FirmwareTest {
protected:
    void SetUp() override
    {
        FirmwareTest::SetUp();
        bus_ = std::make_unique<RegisteredBus>();
        updater_ = FirmwareUpdater::updater(registeredLoopDevice);
        ASSERT_TRUE(updater_);
        ASSERT_TRUE(updater_->initialized());
    }
    void TearDown() override
    {
        disconnect();
        // No check may outlive the updater's test.
        EXPECT_TRUE(waitUntil([&] { return !updater_->busy(); }));
        updater_.reset();
        bus_.reset();
    }

    RegisteredBus &bus() { return *bus_; }

    void connect(const char *version, char stage = 'p')
    {
        device_ = std::make_shared<ZVKSimulatedLoopDevice>();
        device_->setVersionText(version);
        device_->setStage(stage);
        EXPECT_TRUE(bus().plugIn(*device_));
    }
    void disconnect()
    {
        if (device_) {
            EXPECT_TRUE(bus().unplug(*device_));
        }
        device_.reset();
    }
    // Puts the release on the server: the manifest lists it last, its image lies beside it.
    void publish(const QJsonObject &entry, const QByteArray &image)
    {
        server().serve(ManifestPath, manifestOf({entry}));
        server().serve(imagePath(entry), image);
    }
    static QString imagePath(const QJsonObject &entry) { return FirmwareFolderPath + entry["name"].toString(); }
    void runCheck()
    {
        onWorker([&] { updater_->refresh(); });
    }
    QUrl cachedUrl(const QString &name) const { return QUrl::fromLocalFile(cacheFolder() + "/" + name); }
    QByteArray cachedBytes(const QString &name) const
    {
        QFile file(cacheFolder() + "/" + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    std::unique_ptr<RegisteredBus> bus_;
    std::unique_ptr<FirmwareUpdater> updater_;
    std::shared_ptr<ZVKSimulatedLoopDevice> device_;
};
