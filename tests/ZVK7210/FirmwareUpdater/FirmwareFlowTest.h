#pragma once
// The loop device on the simulated bus for the update tests, and a watcher that answers
// the modal alerts the flows raise. The framework's registry lives for the whole process,
// so the bus is set up once and each test plugs its own simulated device in and out.

#include "AlertAnswerer.h"
#include "FirmwareTest.h"

#include "Dispatch/QtMainLoop.h"
#include "FirmwareUpdater/FirmwareUpdater.h"
#include "Misc/Alert.h"

#include <ZVKDevice/ZVKDevice.h>
#include <ZVKDevice/ZVKDispatch.h>
#include <ZVKDevice/ZVKDispatchTesting.h>
#include <ZVKDevice/ZVKSimulatedLoopDevice.h>
#include <ZVKDevice/ZVKSimulatedPlatform.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QTimer>

class SimulatedBus {
public:
    static SimulatedBus &shared()
    {
        static SimulatedBus bus;
        return bus;
    }

    // Plugs a new device in (configured first) and waits until the driver has opened it
    // and read its version; nothing to wait for when it is factory-blank.
    std::shared_ptr<ZVKSimulatedLoopDevice> plugIn(const std::function<void(ZVKSimulatedLoopDevice &)> &configure)
    {
        auto device = std::make_shared<ZVKSimulatedLoopDevice>();
        configure(*device);
        device->plugIn(platform_);
        ZVKDevice *driver = ZVKDevice::device(ZVKDevice::USBModel);
        EXPECT_TRUE(waitUntil([&] { return !driver->disconnected(); }));
        if (device->stage() != 'b') {
            driver->refresh();
            EXPECT_TRUE(waitUntil([&] { return driver->version() != nullptr; }));
        }
        return device;
    }

    void unplug(const std::shared_ptr<ZVKSimulatedLoopDevice> &device)
    {
        device->unplug();
        ZVKDevice *driver = ZVKDevice::device(ZVKDevice::USBModel);
        EXPECT_TRUE(waitUntil([&] { return driver->disconnected(); }));
    }

private:
public:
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

    SimulatedBus() : platform_(std::make_shared<ZVKSimulatedPlatform>()), delegate_(std::make_shared<QuietDelegate>())
    {
        ZVKSetMainLoop(std::make_shared<QtMainLoop>());
        // The flash's 8 s and 1 s pauses take no wall time.
        ZVKSetClock(std::make_shared<ZVKManualClock>());
        ZVKSetPlatform(platform_);
        ZVKDevice::initialize({ZVKDevice::USBModel}, delegate_);
    }

    std::shared_ptr<ZVKSimulatedPlatform> platform_;
    std::shared_ptr<QuietDelegate> delegate_;
};

// An updater with its windows, the settings pointing at the local server, and a device to plug in.
class FirmwareFlowTest : public FirmwareTest {
protected:
    void SetUp() override
    {
        FirmwareTest::SetUp();
        SimulatedBus::shared();
        updater_ = FirmwareUpdater::updater(registeredLoopDevice);
        ASSERT_TRUE(updater_);
        ASSERT_TRUE(updater_->initialized());
    }
    void TearDown() override
    {
        SimulatedBus::shared().setOnConnection(nullptr);
        SimulatedBus::shared().setOnStatus(nullptr);
        disconnect();
        // No check may outlive the updater's test.
        EXPECT_TRUE(waitUntil([&] { return !updater_->busy(); }));
    }

    void connect(const char *version, char stage = 'p')
    {
        device_ = SimulatedBus::shared().plugIn([&](ZVKSimulatedLoopDevice &device) {
            device.setVersionText(version);
            device.setStage(stage);
        });
    }
    void disconnect()
    {
        if (device_)
            SimulatedBus::shared().unplug(device_);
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

    std::unique_ptr<FirmwareUpdater> updater_;
    std::shared_ptr<ZVKSimulatedLoopDevice> device_;
};
