// Files given to the librarian on its command line or by a later start: read from the
// arguments, handed to the running librarian over its socket, and planned into the export
// tab's first empty rows.
#include "TransferTest.h"
#include "WaitUntil.h"

#include "Application/CommandLine.h"
#include "Application/SingleInstance.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocalServer>
#include <QStackedWidget>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

QUrl fileAt(const std::filesystem::path &path)
{
    return QUrl::fromLocalFile(QString::fromStdString(path.string()));
}

TEST(CommandLine, NamedFilesBecomeLocationsFromTheWorkingFolder)
{
    const QStringList arguments = {
        "ZVK7210",     "take.wav", "/music/loop two.flac", "file:///music/drums.mp3", "https://zvk.example/loop.wav",
        "sub/beat.aif"};
    EXPECT_EQ(CommandLine::files(arguments, "/home/player"),
              (QList<QUrl>{QUrl::fromLocalFile("/home/player/take.wav"), QUrl::fromLocalFile("/music/loop two.flac"),
                           QUrl::fromLocalFile("/music/drums.mp3"), QUrl::fromLocalFile("/home/player/sub/beat.aif")}));
    EXPECT_TRUE(CommandLine::files({"ZVK7210"}, "/home/player").isEmpty());
    EXPECT_TRUE(CommandLine::files({"ZVK7210", "--version"}, "/home/player").isEmpty());
}

// A socket file that nobody listens on any more, as a librarian that crashed leaves it.
void leaveStaleSocket(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    ASSERT_LT(size_t(name.size()), sizeof(address.sun_path));
    std::copy(name.begin(), name.end(), address.sun_path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    ::close(fd);
    ASSERT_TRUE(QFile::exists(path));
}

TEST(SingleInstance, ALaterStartHandsItsFilesToTheRunningOneAndAStaleSocketIsTakenOver)
{
    QTemporaryDir folder;
    const QString path = SingleInstance::socketPath(folder.path());
    leaveStaleSocket(path);

    SingleInstance::Claim first = SingleInstance::claim(path, {});
    ASSERT_TRUE(first.instance) << "the stale socket is taken over";
    EXPECT_FALSE(first.handedOver);
    QList<QList<QUrl>> received;
    QObject::connect(first.instance.get(), &SingleInstance::filesReceived,
                     [&received](const QList<QUrl> &files) { received << files; });

    const QList<QUrl> files = {QUrl::fromLocalFile("/music/take one.wav"), QUrl::fromLocalFile("/music/b.flac")};
    for (const QList<QUrl> &handed : {files, QList<QUrl>{}}) {
        SingleInstance::Claim later = SingleInstance::claim(path, handed);
        EXPECT_TRUE(later.handedOver);
        EXPECT_FALSE(later.instance);
    }
    EXPECT_TRUE(waitUntil([&received] { return received.size() == 2; }));
    EXPECT_EQ(received, (QList<QList<QUrl>>{files, {}}));

    // Once the librarian has ended, the next start is the librarian.
    first.instance.reset();
    SingleInstance::Claim next = SingleInstance::claim(path, files);
    EXPECT_TRUE(next.instance);
    EXPECT_FALSE(next.handedOver);
}

TEST_F(TransferTest, GivenFilesArePlannedIntoTheFirstEmptyExportRows)
{
    storeLoops({{1, 500}, {3, 500}});
    drop(2, makeTone("planned.wav", 0.1));
    ASSERT_EQ(controller().selectedExportSlots().count(2), 1u);
    controller().selectImportTab();

    const std::filesystem::path first = makeTone("first.wav", 0.1);
    const std::filesystem::path second = makeTone("second.flac", 0.1);
    const std::filesystem::path notes = sourceFolder_ / "notes.txt";
    controller().openFiles({fileAt(first), fileAt(notes), fileAt(second)});
    EXPECT_EQ(window().tabs()->currentIndex(), int(SlotTab::Export));
    ASSERT_TRUE(waitUntil([&] { return controller().selectedExportSlots().size() == 3; }));
    EXPECT_EQ(exportSlot(4).exporting(), fileAt(first));
    EXPECT_EQ(exportSlot(5).exporting(), fileAt(second));
    EXPECT_EQ(exportSlot(2).exporting(), fileAt(sourceFolder_ / "planned.wav"));
}

TEST_F(TransferTest, FilesGivenWithoutADeviceWaitForItsLoops)
{
    const std::filesystem::path take = makeTone("take.wav", 0.1);
    device().setLoop(1, ZVKSimulatedLoop::withAudio(ZVKSimulatedLoopDevice::generateAudio(500, 220.0)));
    device().unplug();
    letFlowsFinish();
    controller().openFiles({fileAt(take)});
    letFlowsFinish();
    EXPECT_TRUE(controller().selectedExportSlots().empty());

    device().plugIn(app().platform);
    ASSERT_TRUE(waitUntil([&] { return controller().selectedExportSlots().size() == 1; }));
    EXPECT_EQ(exportSlot(2).exporting(), fileAt(take)) << "slot 1 holds a loop";
}

} // namespace
