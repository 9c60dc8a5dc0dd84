/*
 * Runs the transfer flows from end to end: SetUp() launches a librarian into the static running,
 * plugs the device in and makes the folders, tests then click or drop on slots, and what came of
 * it is read from the device's transfers or from files. The helpers that store loops or drop files
 * wait with letFlowsFinish(), while tick() only clicks. What goes through app() needs running, so
 * it holds only between SetUp() and TearDown().
 */
#include "TransferTest.h"

#include "Views/Shield.h"
#include "Misc/Alert.h"
#include "Slot/SlotButton.h"
#include "Slot/SlotView.h"
#include "Wave/Wave.h"

#include <ZVKDevice/ZVKLog.h>
#include <ZVKDevice/ZVKLoopFormat.h>

#include <QApplication>
#include <QDir>
#include <QMimeData>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <unistd.h>

#include <fstream>
#include <iterator>

namespace {
// The running test's librarian.
std::unique_ptr<LaunchedApp> running;
} // namespace

LaunchedApp &TransferTest::app()
{
    return *running;
}

void TransferTest::SetUp()
{
    // Settings of this run only (its temporary folder is its own already); each test's are
    // apart from the others' by its name.
    static QTemporaryDir own(QDir::tempPath() + QStringLiteral("/zvk-transfers-XXXXXX"));
    // Comes before useTestSettings(), as a new path counts only for QSettings objects made after
    // it.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, own.filePath(QStringLiteral("settings")));
    useTestSettings(QStringLiteral("Transfers"));
    running = LaunchedApp::launch(LaunchedApp::Look::Plain, linuxTimeouts());
    // A failure leaves SetUp() here and skips the test's body; TearDown() still runs.
    ASSERT_TRUE(running->launched);
    running->describeDeviceAs(deviceLayout());
    running->device->plugIn(running->platform);
    letFlowsFinish();
    // Connecting makes transfers of its own. They are finished by now and dropped here, so
    // commandValues() starts with the test's.
    running->device->clearTransfers();

    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const std::filesystem::path base =
        std::filesystem::temp_directory_path() / (test + "-" + std::to_string(::getpid()));
    // A repeated test in the same process gets the same name, so what the earlier round left goes
    // first. A parameterised test's name holds a slash: "Stores/0" in process 4321 gives the
    // folder "Stores/0-4321", whose parent create_directories() makes too.
    std::filesystem::remove_all(base);
    importFolder_ = base / "import";
    sourceFolder_ = base / "sources";
    std::filesystem::create_directories(importFolder_);
    std::filesystem::create_directories(sourceFolder_);
    questions_.chooseWith(ModalAnswerer::Purpose::ImportFolder, QString::fromStdString(importFolder_));
}

void TransferTest::TearDown()
{
    // The librarian quits while questions_ still lives, so a question asked on the way out is
    // answered as well.
    running.reset();
}

void TransferTest::letFlowsFinish()
{
    // On the Linux backend a plug-in may not have been heard of yet, and the rounds below would
    // then find nothing to wait for.
    EXPECT_TRUE(app().hearBus()) << "the hot-plug notices stopped";
    for (int round = 0; round < 3; ++round) {
        ZVKWaitForWorkers();
        app().loop->advance(1.0);
        QCoreApplication::processEvents();
    }
}

bool TransferTest::shielded() const
{
    return !app().window->shield()->isHidden();
}

void TransferTest::storeLoops(const std::map<uint8_t, uint32_t> &frames)
{
    for (const auto &[slot, length] : frames)
        device().setLoop(
            slot, ZVKSimulatedLoop::withAudio(ZVKSimulatedLoopDevice::generateAudio(length, 110.0 * slot, slot)));
    // The loops were put on the device directly, so the driver has to read it again before the
    // rows can show them.
    ZVKDevice::device(ZVKDevice::USBModel)->refresh();
    letFlowsFinish();
}

void TransferTest::tick(std::initializer_list<uint8_t> numbers)
{
    for (const uint8_t number : numbers)
        importSlot(number).button()->click();
}

void TransferTest::drop(uint8_t slot, const std::filesystem::path &file)
{
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(file))});
    // The view must take the file: a refused drop counts as a failure here.
    EXPECT_TRUE(exportSlot(slot).view()->performDragOperation(&data, nullptr));
    letFlowsFinish();
}

std::filesystem::path TransferTest::makeAudio(const QString &name, const QString &tool, QStringList arguments)
{
    const std::filesystem::path file = sourceFolder_ / name.toStdString();
    // Replaces the mark inside longer arguments too, not only where it stands alone.
    arguments.replaceInStrings(QStringLiteral("{out}"), QString::fromStdString(file));
    QProcess process;
    process.start(tool, arguments);
    // False when the tool did not start as well as when it ran past 60 seconds.
    EXPECT_TRUE(process.waitForFinished(60'000)) << tool.toStdString();
    EXPECT_EQ(process.exitCode(), 0) << tool.toStdString() << ": " << process.readAllStandardError().toStdString();
    return file;
}

std::filesystem::path TransferTest::makeTone(const QString &name, double seconds, int rate, int channels)
{
    // For 2 seconds at 22050 this reads "sine=frequency=440:sample_rate=22050:duration=2". The
    // source is mono; -ac spreads it over the channels asked for.
    const QString tone = QStringLiteral("sine=frequency=440:sample_rate=%1:duration=%2").arg(rate).arg(seconds);
    return makeAudio(name, QStringLiteral("ffmpeg"),
                     {"-v", "error", "-y", "-f", "lavfi", "-i", tone, "-ac", QString::number(channels), "{out}"});
}

std::vector<uint16_t> TransferTest::commandValues(uint8_t code) const
{
    std::vector<uint16_t> values;
    for (const ZVKSimulatedTransfer &transfer : app().device->transfers()) {
        if (transfer.kind == ZVKSimulatedTransfer::Kind::Control && transfer.setup.requestType == code)
            values.push_back(transfer.setup.value);
    }
    return values;
}

std::set<std::filesystem::path> TransferTest::convertedFiles()
{
    std::set<std::filesystem::path> files;
    std::error_code ignored;
    // With an error code, a folder that does not exist gives an empty set instead of an exception.
    for (const auto &entry : std::filesystem::directory_iterator(Wave::temporaryFolder(), ignored))
        files.insert(entry.path());
    return files;
}

std::vector<uint8_t> TransferTest::readFile(const std::filesystem::path &file)
{
    // A file that cannot be opened reads as empty.
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> TransferTest::fileNames(const std::filesystem::path &folder)
{
    std::set<std::string> names;
    // Throws when the folder does not exist, unlike convertedFiles(). Subfolders are listed by
    // name but not entered.
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}
