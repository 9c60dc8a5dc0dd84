// Files given to the librarian on its command line or by a later start: read from the
// arguments, handed to the running librarian over its socket, and planned into the export
// tab's first empty rows.
#include "SimulatedBus.h"
#include "TransferTest.h"
#include "WaitUntil.h"

#include "Application/CommandLine.h"
#include "Application/SingleInstance.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocalServer>
#include <QStackedWidget>
#include <QTemporaryDir>

#include <ZVKDevice/ZVKLog.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

namespace {

// Three stages are tested in turn: command-line arguments become file URLs, a later start passes
// such URLs over a local socket to the instance already listening, and the controller plans given
// files into empty export rows. The raw socket helpers imitate peers that behave badly, with a
// dead socket file or a silent connection. Listening records the delivered lists in arrival order,
// so the socket tests compare whole lists, while the TransferTest cases start at openFiles with no
// socket involved.
QUrl fileAt(const std::filesystem::path &path)
{
    return QUrl::fromLocalFile(QString::fromStdString(path.string()));
}

TEST(CommandLine, NamedFilesBecomeLocationsFromTheWorkingFolder)
{
    const QStringList arguments = {
        "ZVK7210",     "take.wav", "/music/loop two.flac", "file:///music/drums.mp3", "https://zvk.example/loop.wav",
        "sub/beat.aif"};
    // Five arguments after the program name give four locations: sub/beat.aif resolves to
    // /home/player/sub/beat.aif, absolute paths and file URLs keep their place, and the https one
    // is dropped.
    EXPECT_EQ(CommandLine::files(arguments, "/home/player"),
              (QList<QUrl>{QUrl::fromLocalFile("/home/player/take.wav"), QUrl::fromLocalFile("/music/loop two.flac"),
                           QUrl::fromLocalFile("/music/drums.mp3"), QUrl::fromLocalFile("/home/player/sub/beat.aif")}));
    EXPECT_TRUE(CommandLine::files({"ZVK7210"}, "/home/player").isEmpty());
    EXPECT_TRUE(CommandLine::files({"ZVK7210", "--version"}, "/home/player").isEmpty());
}

// Zeroing the struct and copying at most sizeof(sun_path) - 1 bytes keeps the name
// null-terminated. EXPECT_LT does not return, so an overlong path fails the test but is cut short
// instead of overrunning the array.
sockaddr_un addressOf(const QString &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    EXPECT_LT(size_t(name.size()), sizeof(address.sun_path));
    std::copy_n(name.begin(), std::min(size_t(name.size()), sizeof(address.sun_path) - 1), address.sun_path);
    return address;
}

// A socket file that nobody listens on any more, as a librarian that crashed leaves it.
void leaveStaleSocket(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    const sockaddr_un address = addressOf(path);
    // bind creates the file and closing the descriptor does not unlink it, so the name stays
    // behind and refuses connections.
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)), 0);
    ::close(fd);
    ASSERT_TRUE(QFile::exists(path));
}

// A connection that never hands anything over, as any local process can open them.
int connectIdly(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = addressOf(path);
    // connect succeeds as soon as the connection is in the listener's queue, before it is
    // accepted, so a valid descriptor does not show that the librarian has taken it.
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// recv gives 0 once the peer has closed. While the connection is open but silent, MSG_DONTWAIT
// makes it return -1 at once, so waitUntil can poll this without blocking.
bool hungUpOn(int fd)
{
    char byte;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

// The directory iterator's own descriptor is counted too, equally in each call, so only the
// difference between two counts is meaningful.
size_t openDescriptors()
{
    return size_t(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

// The librarian's socket, with what it receives.
struct Listening {
    // The connected lambda holds this, so a Listening must stay at the address where it was built.
    explicit Listening(const QString &path) : claim(SingleInstance::claim(path, {}))
    {
        if (claim.instance)
            QObject::connect(claim.instance.get(), &SingleInstance::filesReceived,
                             [this](const QList<QUrl> &files) { received << files; });
    }
    SingleInstance::Claim claim;
    QList<QList<QUrl>> received;
};

const QList<QUrl> handedFiles = {QUrl::fromLocalFile("/music/take one.wav"), QUrl::fromLocalFile("/music/b.flac")};

TEST(SingleInstance, ALaterStartHandsItsFilesToTheRunningOneAndAStaleSocketIsTakenOver)
{
    SimulatedBus bus;
    QTemporaryDir folder;
    const QString path = SingleInstance::socketPath(folder.path());
    leaveStaleSocket(path);

    auto first = std::make_unique<Listening>(path);
    ASSERT_TRUE(first->claim.instance) << "the stale socket is taken over";
    EXPECT_FALSE(first->claim.handedOver);
    // The second start names no files and still hands over: its empty list must arrive as a
    // delivery of its own, which makes two.
    for (const QList<QUrl> &handed : {handedFiles, QList<QUrl>{}}) {
        SingleInstance::Claim later = SingleInstance::claim(path, handed);
        EXPECT_TRUE(later.handedOver);
        EXPECT_FALSE(later.instance);
    }
    EXPECT_TRUE(waitUntil([&] { return first->received.size() == 2; }));
    EXPECT_EQ(first->received, (QList<QList<QUrl>>{handedFiles, {}}));

    // Once the librarian has ended, the next start is the librarian.
    first.reset();
    // first has to be destroyed before this claim; while it was listening, the same call handed
    // over and returned no instance.
    SingleInstance::Claim next = SingleInstance::claim(path, handedFiles);
    EXPECT_TRUE(next.instance);
    EXPECT_FALSE(next.handedOver);
}

// A librarian listening in a folder of its own, on a simulated bus for its timers.
class RunningLibrarian : public ::testing::Test {
protected:
    // A fatal failure in SetUp skips the test body, which would otherwise run without a listening
    // instance.
    void SetUp() override { ASSERT_TRUE(librarian.claim.instance); }

    // Declaration order matters: path is built from folder, and librarian needs path. Destruction
    // runs in reverse, so the librarian goes while its folder and bus still exist.
    SimulatedBus bus;
    QTemporaryDir folder;
    const QString path = SingleInstance::socketPath(folder.path());
    Listening librarian{path};
};

TEST_F(RunningLibrarian, IdleConnectionsAreHeardAFewAtATimeAndDroppedSoHandOversGetThroughInOrder)
{
    // Taken with the librarian already listening, so its own socket is not mistaken for an
    // accepted connection.
    const size_t before = openDescriptors();
    std::vector<int> idle;
    for (int n = 0; n < 40; ++n) {
        idle.push_back(connectIdly(path));
        ASSERT_GE(idle.back(), 0);
    }
    const QList<QList<QUrl>> handOvers = {
        handedFiles, {QUrl::fromLocalFile("/music/second.wav")}, {QUrl::fromLocalFile("/music/third.wav")}};
    // These queue behind the 40 idle connections, so they are delivered only if the librarian
    // moves past those.
    for (const QList<QUrl> &files : handOvers)
        ASSERT_TRUE(SingleInstance::handOver(path, files)) << "it waits in the socket's queue";
    passVirtualTime(0.5);
    // Both ends of a connection live in this process. Taking off the earlier count and the 40
    // client ends leaves what the librarian has accepted.
    EXPECT_LT(openDescriptors() - before - idle.size(), 20u) << "the librarian holds a few of the 40, not all";

    EXPECT_TRUE(waitUntil([&] { return librarian.received.size() == handOvers.size(); }));
    EXPECT_EQ(librarian.received, handOvers);
    EXPECT_TRUE(waitUntil([&] { return std::ranges::all_of(idle, hungUpOn); }));
    for (const int fd : idle)
        ::close(fd);
}

TEST_F(RunningLibrarian, ASocketWhoseFileWasRemovedIsListenedOnAgain)
{
    std::vector<std::string> lines;
    // The sink refers to the local lines, so it is removed below before any assertion that could
    // return early and leave it dangling.
    ZVKSetLogSink([&lines](const std::string &line) { lines.push_back(line); });

    ASSERT_TRUE(QFile::remove(path));
    const bool back = waitUntil([&] { return QFile::exists(path); });
    ZVKSetLogSink(nullptr);
    ASSERT_TRUE(back);
    EXPECT_EQ(lines, (std::vector<std::string>{"INSTANCE SOCKET CLOSED :: its file was removed", "INSTANCE SOCKET OPEN AGAIN"}));
    EXPECT_TRUE(SingleInstance::handOver(path, handedFiles));
    EXPECT_TRUE(waitUntil([&] { return !librarian.received.empty(); }));
}

TEST_F(TransferTest, GivenFilesArePlannedIntoTheFirstEmptyExportRows)
{
    // Slots 1 and 3 hold loops and slot 2 gets a plan, so the first empty rows are 4 and 5. The
    // text file between the two tones must use up neither.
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

TEST_F(TransferTest, NoMoreFilesWaitForADeviceThanItHasRowsAndTheRestAreCountedInOneLine)
{
    const QUrl take = fileAt(makeTone("take.wav", 0.1));
    device().unplug();
    letFlowsFinish();
    std::vector<std::string> lines;
    ZVKSetLogSink([&lines](const std::string &line) { lines.push_back(line); });
    // The same file repeated still takes a row for each entry. SlotCount entries fill the empty
    // device, and the other 500 must be reported as one count, not in 500 lines.
    controller().openFiles(QList<QUrl>(ZVKLoopFormat::SlotCount + 500, take));
    device().plugIn(app().platform);
    const bool planned = waitUntil([&] { return controller().selectedExportSlots().size() == ZVKLoopFormat::SlotCount; });
    ZVKSetLogSink(nullptr);
    ASSERT_TRUE(planned);
    // Other messages may be logged while the device comes back, so only the lines about missing
    // rows are compared.
    std::erase_if(lines, [](const std::string &line) { return !line.starts_with("NO EMPTY ROW"); });
    EXPECT_EQ(lines, std::vector<std::string>{"NO EMPTY ROW FOR :: 500 more files"});
}

} // namespace
