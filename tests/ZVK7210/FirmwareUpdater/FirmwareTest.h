#pragma once
// What the update tests share: a fresh data folder and settings for every test, the local
// HTTPS server with its certificate trusted through the settings, and manifest builders.

#include "TestHttpsServer.h"
#include "WaitUntil.h"

#include "Network/UpdateSettings.h"

#include <ZVKDevice/ZVKDevice.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <future>

inline const QString ManifestPath = QString::fromLatin1(UpdateSettings::ManifestPath);
inline const QString FirmwareFolderPath = QStringLiteral("/assets/7210/firmware/");

// The loop device the updater under test checks and installs to: the registry's.
inline ZVKDevice *registeredLoopDevice()
{
    return ZVKDevice::device(ZVKDevice::USBModel);
}

// Deterministic image bytes of the given length.
inline QByteArray firmwareImage(qsizetype size, char seed = 7)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 31 + seed) & 0xff);
    return bytes;
}

inline QJsonObject releaseEntry(const QString &name, const QByteArray &image, const QString &version)
{
    return QJsonObject{{"name", name},
                       {"hash", QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Md5).toHex())},
                       {"size", image.size()},
                       {"version", version}};
}

inline QByteArray manifestOf(const QJsonArray &entries)
{
    return QJsonDocument(entries).toJson(QJsonDocument::Compact);
}

// Runs the work on a worker thread, as the product does, while the GUI thread keeps
// serving its events; returns the work's result.
template <typename Work>
auto onWorker(Work work)
{
    auto future = std::async(std::launch::async, std::move(work));
    EXPECT_TRUE(waitUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return future.get();
}

class FirmwareTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new TestHttpsServer; }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(server_->listening());
        server_->setReachable(true);
        ASSERT_TRUE(home_.isValid());
        // Each test starts without a firmware cache (the run's data folder is its own).
        QDir(dataFolder()).removeRecursively();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home_.filePath("config"));
        QCoreApplication::setOrganizationName(QStringLiteral("zvk-tests"));
        QCoreApplication::setApplicationName(QStringLiteral("firmware-tests"));
        QSettings settings;
        settings.clear();
        settings.setValue(UpdateSettings::FirmwareHostKey, server_->authority());
        settings.setValue(UpdateSettings::ExtraTrustAnchorsKey, server_->certificatePath());
    }

    TestHttpsServer &server() { return *server_; }
    static QString dataFolder() { return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation); }
    static QString cacheFolder() { return dataFolder() + QStringLiteral("/com.zvk.7210/updates/firmware"); }

    static inline TestHttpsServer *server_ = nullptr;
    QTemporaryDir home_;
};
