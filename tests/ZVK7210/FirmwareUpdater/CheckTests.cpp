// The whole firmware check against the local HTTPS server and the simulated loop device:
// what is offered, what is cached, and what is refused without a word.
#include "FirmwareFlowTest.h"

#include "Firmware/Checksum.h"
#include "FirmwareUpdater/ConnectionCheck.h"

#include <ZVKDevice/ZVKFirmwareVersion.h>

#include <QDir>
#include <QLabel>
#include <QTextEdit>

namespace {

using FirmwareCheckTest = FirmwareFlowTest;

// Runs complete firmware checks and compares the resulting offer, the cache folder and the
// server's request counts. A typical test connects a simulated device with a given version,
// publishes a manifest entry with its image, runs the check and reads the offer from the updater.
// Request counts accumulate, so tests that need them mostly compare against a count taken
// beforehand. ConnectionCheck, which decides when a check is due, is tested alone with a counter
// and then wired to the simulated bus and the real updater.
TEST_F(FirmwareCheckTest, OffersANewerReleaseWithItsText)
{
    connect("1.2a");
    const QByteArray image = firmwareImage(5000);
    QJsonObject entry = releaseEntry("zvk7210-1.3.bin", image, "1.3");
    entry["changes"] = QJsonArray{"A", "B"};
    publish(entry, image);

    runCheck();
    EXPECT_EQ(updater_->update(), cachedUrl("zvk7210-1.3.bin"));
    EXPECT_EQ(cachedBytes("zvk7210-1.3.bin"), image);
    // The text names both versions, the offered one from the manifest and the installed one from
    // the device. Each entry of "changes" becomes one line with a bullet and a tab, without a
    // trailing line break.
    EXPECT_EQ(updater_->blurb()->text(),
              QString::fromUtf8("ZVK7210 1.3 is now available\u2014you have 1.2a. Would you like to install it now?"));
    EXPECT_EQ(updater_->notes()->toPlainText(), QString::fromUtf8("\u2022\tA\n\u2022\tB"));
    EXPECT_FALSE(updater_->busy());
}

TEST_F(FirmwareCheckTest, ComparesVersionsAndClearsAnOfferWhenUpToDate)
{
    struct Case {
        const char *device;
        const char *manifest;
        bool offered;
    };
    // Each part of a version is compared as a whole number: 1.30 is newer than 1.4 because 30
    // exceeds 4, although both text order and decimal order would say the opposite. A missing
    // second part is accepted, so 2 beats 1.30.
    const Case cases[] = {
        {"1.2a", "1.2a", false},                          // the same release
        {"1.2a", "1.2", false},                           // the device's letter makes it newer
        {"1.2a", "1.2b", true},  {"1.20", "1.20a", true}, // a letter beats none
        {"1.30", "1.4", false},                           // numbers, not texts
        {"1.30", "2", true},
    };
    const QByteArray image = firmwareImage(300);
    for (const Case &c : cases) {
        connect(c.device);
        publish(releaseEntry("fw.bin", image, c.manifest), image);
        // An old offer is planted so that an empty result proves the check cleared it, rather than
        // that none was ever set.
        updater_->setUpdate(QUrl::fromLocalFile("/stale/offer.bin"));
        runCheck();
        EXPECT_EQ(updater_->update(), c.offered ? cachedUrl("fw.bin") : QUrl()) << c.device << " vs " << c.manifest;
        disconnect();
    }
}

TEST_F(FirmwareCheckTest, AFactoryBlankDeviceIsOfferedAnyRelease)
{
    // The release, 0.1, is lower than the device's 1.00, so an ordinary comparison would offer
    // nothing. The offer can come only from the device being blank.
    connect("1.00", 'b');
    const QByteArray image = firmwareImage(700);
    publish(releaseEntry("blank.bin", image, "0.1"), image);
    runCheck();
    EXPECT_EQ(updater_->update(), cachedUrl("blank.bin"));
    EXPECT_TRUE(updater_->blurb()->text().startsWith("ZVK7210 0.1 is now available"));
}

TEST_F(FirmwareCheckTest, NoDeviceOrNoVersionAsksNothing)
{
    const int before = server().hits(ManifestPath);
    runCheck();
    // Without a device there is no version to compare, so not even the manifest is requested.
    EXPECT_EQ(server().hits(ManifestPath), before);
    EXPECT_TRUE(updater_->update().isEmpty());
}

TEST_F(FirmwareCheckTest, UsesAVerifiedCacheAndReplacesADamagedOne)
{
    connect("1.2a");
    const QByteArray image = firmwareImage(4000);
    const QJsonObject entry = releaseEntry("cached.bin", image, "1.3");
    publish(entry, image);

    struct Case {
        const char *what;
        QByteArray onDisk;
        int downloads;
    };
    // A file of the wrong length and one of the right length with other bytes both cost exactly
    // one download, and the good image replaces them. An intact file costs none.
    const Case cases[] = {
        {"cache hit", image, 0},
        {"one byte short", image.left(image.size() - 1), 1},
        {"same size, damaged", firmwareImage(4000, 3), 1},
    };
    for (const Case &c : cases) {
        QFile file(cacheFolder() + "/cached.bin");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.onDisk);
        // Closed before the check so that the planted bytes are on disk when it reads them.
        file.close();
        const int before = server().hits(imagePath(entry));
        // Cleared so that the offer seen below was made in this pass and not left from the one
        // before.
        updater_->setUpdate({});
        runCheck();
        EXPECT_EQ(server().hits(imagePath(entry)) - before, c.downloads) << c.what;
        EXPECT_EQ(updater_->update(), cachedUrl("cached.bin")) << c.what;
        EXPECT_EQ(cachedBytes("cached.bin"), image) << c.what;
    }
}

TEST_F(FirmwareCheckTest, UpperCaseHashIsFetchedEveryTimeAndNeverOffered)
{
    connect("1.2a");
    const QByteArray image = firmwareImage(900);
    QJsonObject entry = releaseEntry("upper.bin", image, "1.3");
    // The digest is right except for its letter case. The comparison is case-sensitive, so the
    // image is downloaded, rejected and not kept, and the second check has to fetch it again.
    entry["hash"] = MD5String(image).toUpper();
    publish(entry, image);
    const int before = server().hits(imagePath(entry));
    runCheck();
    runCheck();
    EXPECT_EQ(server().hits(imagePath(entry)) - before, 2);
    EXPECT_TRUE(updater_->update().isEmpty());
    EXPECT_FALSE(QFile::exists(cacheFolder() + "/upper.bin"));
}

TEST_F(FirmwareCheckTest, RefusedReleasesWriteNothingAnywhere)
{
    connect("1.2a");
    const QByteArray image = firmwareImage(64);
    struct Case {
        const char *what;
        QJsonObject entry;
    };
    // Only the size is altered; the hash still belongs to the image.
    QJsonObject zero = releaseEntry("zero.bin", image, "1.3");
    zero["size"] = 0;
    QJsonObject huge = releaseEntry("huge.bin", image, "1.3");
    huge["size"] = 50'000'001;
    const Case cases[] = {
        {"size 0", zero},
        {"size 50,000,001", huge},
        {"name that climbs out", releaseEntry("../escape.bin", image, "1.3")},
        {"name in a subfolder", releaseEntry("sub/x.bin", image, "1.3")},
    };
    for (const Case &c : cases) {
        server().serve(ManifestPath, manifestOf({c.entry}));
        runCheck();
        EXPECT_TRUE(updater_->update().isEmpty()) << c.what;
    }
    EXPECT_TRUE(QDir(cacheFolder()).isEmpty());
    EXPECT_FALSE(QFile::exists(cacheFolder() + "/../escape.bin"));
}

TEST_F(FirmwareCheckTest, AnUnreachableServerLeavesTheEarlierOffer)
{
    connect("1.2a");
    const QByteArray image = firmwareImage(800);
    publish(releaseEntry("kept.bin", image, "1.3"), image);
    runCheck();
    ASSERT_EQ(updater_->update(), cachedUrl("kept.bin"));

    server().setReachable(false);
    runCheck();
    // Failing to reach the server is not the same as being up to date: the offer and its cached
    // image stay usable.
    EXPECT_EQ(updater_->update(), cachedUrl("kept.bin"));
    server().setReachable(true);
}

// Earlier releases, stray files and links go once a check has verified the current image,
// or found the device up to date with it; a check that fails keeps everything.
TEST_F(FirmwareCheckTest, ASuccessfulCheckKeepsOnlyTheCurrentImage)
{
    const auto put = [this](const QString &name) {
        QFile file(cacheFolder() + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(firmwareImage(100));
    };
    const auto cacheHolds = [this] {
        // Hidden is needed to list the leftover temporary file, whose name starts with a dot.
        return QDir(cacheFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    };
    const QString outside = home_.filePath("outside.bin");
    const auto clutter = [&] {
        put("zvk7210-1.1.bin");
        put(".zvk7210-1.2.bin.XXXXXX"); // left by a write cut short
        // The link points at a real file outside the cache, so the test can tell removing the link
        // from removing its target.
        QFile::link(outside, cacheFolder() + "/link.bin");
    };
    QFile target(outside);
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.close();
    QDir(cacheFolder()).mkdir("folder");
    connect("1.2a");
    const QByteArray image = firmwareImage(3000);
    publish(releaseEntry("zvk7210-1.3.bin", image, "1.3"), image);

    clutter();
    server().setReachable(false);
    runCheck();
    // Two stray files, the link and the folder: the failed check removed nothing.
    EXPECT_EQ(cacheHolds().size(), 4);
    server().setReachable(true);

    runCheck();
    // Files and links are cleared, but a subfolder is left alone.
    EXPECT_EQ(cacheHolds(), (QStringList{"folder", "zvk7210-1.3.bin"}));
    EXPECT_TRUE(QFile::exists(outside));

    clutter();
    disconnect();
    // 1.30 is newer than the published 1.3, so this check ends without an offer. It must still
    // clear the clutter and keep the published image.
    connect("1.30");
    runCheck();
    EXPECT_TRUE(updater_->update().isEmpty());
    EXPECT_EQ(cacheHolds(), (QStringList{"folder", "zvk7210-1.3.bin"}));
}

TEST_F(FirmwareCheckTest, QueuedChecksRunOneAfterAnother)
{
    connect("1.2a");
    const QByteArray image = firmwareImage(800);
    const QJsonObject entry = releaseEntry("queued.bin", image, "1.3");
    publish(entry, image);
    const int before = server().hits(ManifestPath);
    // The second call arrives while the first is still pending and must be queued, not dropped;
    // two manifest requests prove that both ran.
    updater_->check();
    updater_->check();
    EXPECT_TRUE(waitUntil([&] { return server().hits(ManifestPath) - before == 2 && !updater_->busy(); }));
    EXPECT_TRUE(ZVKWaitForWorkers(10));
    EXPECT_EQ(updater_->update(), cachedUrl("queued.bin"));
    // The first check downloaded the image, the second found it in the cache.
    EXPECT_EQ(server().hits(imagePath(entry)), 1);
}

} // namespace

// The check on connection waits for the first status read to bring the version, and runs
// again only when the version changes; a factory-blank device is checked at once.
TEST(ConnectionCheck, RunsOnceTheVersionIsKnownAndWhenItChanges)
{
    int checks = 0;
    ConnectionCheck check([&] { ++checks; });
    const auto version = [](const char *text) { return ZVKFirmwareVersion::versionFromString(text); };
    const auto v12 = version("1.2");
    const auto v13 = version("1.3");

    // A version reported before any connection is ignored and not remembered, or the same version
    // would not trigger the check further down.
    check.statusRead(v12.get());
    EXPECT_EQ(checks, 0) << "nothing connected";
    check.connected(false);
    EXPECT_EQ(checks, 0) << "the version is not read yet";
    check.statusRead(nullptr);
    EXPECT_EQ(checks, 0);
    check.statusRead(v12.get());
    EXPECT_EQ(checks, 1);
    // A newly built object with an equal version counts as unchanged, so versions are compared by
    // value and not by pointer.
    check.statusRead(version("1.2").get());
    EXPECT_EQ(checks, 1) << "the same version again";
    check.statusRead(v13.get());
    EXPECT_EQ(checks, 2) << "a new version";

    // Disconnecting forgets the last version. 1.3 was already checked above, yet it triggers again
    // after the next connection.
    check.disconnected();
    check.statusRead(v13.get());
    EXPECT_EQ(checks, 2);
    check.connected(false);
    check.statusRead(v13.get());
    EXPECT_EQ(checks, 3) << "every connection checks once its version is known";

    check.connected(true);
    EXPECT_EQ(checks, 4) << "factory-blank: no version to wait for";
}

// Against the server and the simulated device: checking as the librarian does, every
// connection of a device with older firmware finds the offer, none finds no version.
TEST_F(FirmwareFlowTest, EveryConnectionFindsTheNewerFirmware)
{
    const QByteArray image = firmwareImage(2000);
    publish(releaseEntry("zvk7210-1.3.bin", image, "1.3"), image);
    ConnectionCheck check([this] { updater_->check(); });
    // The argument tells whether the device is factory-blank, which decides between checking at
    // once and waiting for a status with a version.
    bus().setOnConnection([&] { check.connected(ZVKDevice::device(ZVKDevice::USBModel)->factoryBlank()); });
    bus().setOnStatus([&](const ZVKStatus &status) { check.statusRead(status.version.get()); });
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        // Without this, the previous round's offer would satisfy the wait below at once.
        updater_->setUpdate({});
        connect("1.2a");
        EXPECT_TRUE(waitUntil([&] { return !updater_->update().isEmpty() && !updater_->busy(); }));
        // An empty value shows that no check in this round ended by finding the device up to date.
        EXPECT_EQ(updater_->upToDateVersion(), "");
        disconnect();
        // The two bus callbacks report connections and statuses only, so the disconnection is
        // passed on by hand. Otherwise the next round's 1.2a would count as already checked.
        check.disconnected();
    }
}
