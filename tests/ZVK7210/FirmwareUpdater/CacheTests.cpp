// The cache folder and the verified download: only an image of the right size and MD5
// is ever kept, and nothing is written outside the cache folder.
#include "FirmwareTest.h"

#include "Firmware/Checksum.h"
#include "Firmware/FirmwareCheck.h"

#include <QDir>
#include <QFile>

namespace {

// Exercises the firmware cache and the verified download against the fixture's server, looking at
// both the returned bytes and the files left on disk. Each test describes a release by name, hash
// and size, then lets the server or a file planted in the cache agree or disagree with it. The
// check object must be set up before use, which the fixture does ahead of each test. Request
// counts show whether an answer came from the server or from disk.
class FirmwareCacheTest : public FirmwareTest {
protected:
    void SetUp() override
    {
        FirmwareTest::SetUp();
        ASSERT_TRUE(check_.setup());
    }

    // Size and default hash both come from bytes, so passing bytes other than the served ones
    // describes a release the server cannot satisfy.
    FirmwareRelease release(const QString &name, const QByteArray &bytes, const QString &hash = {}) const
    {
        FirmwareRelease release;
        release.name = name;
        release.hash = hash.isEmpty() ? MD5String(bytes) : hash;
        release.size = bytes.size();
        return release;
    }
    // Writes straight to disk, past all verification, to plant damaged files. The file closes when
    // the helper returns, so the bytes are in place for the next call.
    void putInCache(const QString &name, const QByteArray &bytes) const
    {
        QFile file(cacheFolder() + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    bool inCache(const QString &name) const { return QFile::exists(cacheFolder() + "/" + name); }
    std::optional<QByteArray> download(const FirmwareRelease &release)
    {
        return onWorker([&] { return check_.download(release); });
    }

    // Constructed with the fixture, before SetUp runs, which is why setup() is a separate step.
    FirmwareCheck check_{registeredLoopDevice};
};

TEST_F(FirmwareCacheTest, SetupFormsTheManifestAddressAndMakesTheFolder)
{
    EXPECT_EQ(check_.manifest(), QUrl("https://" + server().authority() + ManifestPath));
    EXPECT_EQ(check_.folder(), cacheFolder());
    EXPECT_TRUE(QDir(cacheFolder()).exists());

    // The host setting is read by setup(), so a fresh object is needed to see the new value. A
    // host carrying a user name, path and query is refused, and the object stays uninitialized.
    QSettings().setValue(UpdateSettings::FirmwareHostKey, "user@evil.example/path?");
    FirmwareCheck unusable{registeredLoopDevice};
    EXPECT_FALSE(unusable.setup());
    EXPECT_FALSE(unusable.initialized());
}

TEST_F(FirmwareCacheTest, DownloadVerifiesThenCachesAndTheCacheAnswersNextTime)
{
    const QByteArray image = firmwareImage(4096);
    server().serve(FirmwareFolderPath + "good.bin", image);
    const FirmwareRelease good = release("good.bin", image);

    EXPECT_FALSE(check_.cached(good));
    EXPECT_EQ(download(good), image);
    EXPECT_EQ(check_.cached(good), image);
    // One request in total: the second cached() call was answered from disk.
    EXPECT_EQ(server().hits(FirmwareFolderPath + "good.bin"), 1);
}

TEST_F(FirmwareCacheTest, DownloadThatFailsVerificationWritesNothing)
{
    const QByteArray image = firmwareImage(4096);
    server().serve(FirmwareFolderPath + "image.bin", image);
    struct Case {
        const char *what;
        FirmwareRelease release;
    };
    // In the last case the hash fits the first 4095 bytes of the 4096 served, so cutting the
    // download at the announced size would pass the hash. The surplus byte itself has to fail it.
    const Case cases[] = {
        {"upper-case hash", release("image.bin", image, MD5String(image).toUpper())},
        {"other digest", release("image.bin", image, MD5String("other"))},
        {"server sends more than the size", release("image.bin", image.left(4095))},
    };
    for (const Case &c : cases) {
        EXPECT_FALSE(download(c.release)) << c.what;
        EXPECT_FALSE(inCache("image.bin")) << c.what;
    }
    FirmwareRelease longer = release("image.bin", image + "x");
    EXPECT_FALSE(download(longer)) << "server sends less than the size";
    EXPECT_FALSE(inCache("image.bin"));
}

TEST_F(FirmwareCacheTest, ACachedFileThatFailsVerificationIsDeleted)
{
    const QByteArray image = firmwareImage(2048);
    const FirmwareRelease expected = release("cached.bin", image);
    struct Case {
        const char *what;
        QByteArray onDisk;
    };
    const Case cases[] = {
        {"one byte short", image.left(image.size() - 1)},
        {"one byte long", image + "x"},
        {"same size, other bytes", firmwareImage(2048, 9)},
    };
    for (const Case &c : cases) {
        // Planted anew in each pass, because the failed lookup before it deleted the file.
        putInCache("cached.bin", c.onDisk);
        EXPECT_FALSE(check_.cached(expected)) << c.what;
        EXPECT_FALSE(inCache("cached.bin")) << c.what;
    }
    // An upper-case hash never matches what is on disk either, and a file with no match is dropped.
    putInCache("cached.bin", image);
    EXPECT_FALSE(check_.cached(release("cached.bin", image, MD5String(image).toUpper())));
    EXPECT_FALSE(inCache("cached.bin"));
}

TEST_F(FirmwareCacheTest, NamesThatLeaveTheFolderAreNeverUsed)
{
    const QByteArray image = firmwareImage(64);
    const QString outside = QDir(cacheFolder()).absoluteFilePath("../outside.bin");
    // The image is served so that a request for it would be answered and counted; the zero hits
    // below show that the name is refused before any request.
    server().serve("/assets/7210/outside.bin", image);
    for (const QString name : {"../outside.bin", "..", ".", "sub/x.bin", ""}) {
        EXPECT_TRUE(check_.cachePath(release(name, image)).isEmpty()) << name.toStdString();
        EXPECT_FALSE(download(release(name, image))) << name.toStdString();
    }
    EXPECT_FALSE(QFile::exists(outside));
    EXPECT_EQ(server().hits("/assets/7210/outside.bin"), 0);
}

TEST_F(FirmwareCacheTest, ANameIsSentAsOnePathSegment)
{
    // A name with '?' or '#' still names a file beside the manifest, not a query or fragment.
    const QByteArray image = firmwareImage(100);
    // In the request '?' becomes %3F and '#' becomes %23, while the file on disk keeps the plain
    // name.
    server().serve(FirmwareFolderPath + "odd%3Fv=2%23x.bin", image);
    EXPECT_EQ(download(release("odd?v=2#x.bin", image)), image);
    EXPECT_TRUE(inCache("odd?v=2#x.bin"));
}

} // namespace
