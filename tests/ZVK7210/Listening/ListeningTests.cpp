// Listening against a real sound server: a PulseAudio server of the test's own with a null
// sink, whose monitor is recorded. What comes out must be the loop: its length and its shape.
#include "PulseServer.h"
#include "TransferTest.h"
#include "WaitUntil.h"

#include "Flows/ListeningFlow.h"
#include "Views/ArtworkButton.h"
#include "Progress/Progress.h"
#include "Slot/PlayButton.h"
#include "Slot/SlotField.h"
#include "Slot/SlotWaveform.h"

#include <ZVKDevice/ZVKUSBDevice.h>
#include <ZVKDevice/ZVKWave.h>

#include <QApplication>
#include <QKeyEvent>
#include <QShortcut>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// Generous: a busy two-core machine may take its time with a server and a second of audio.
constexpr double Patient = 120.0;

using Row = ListeningFlow::Row;

void pressKey(QWidget *target, int key)
{
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &up);
}

// The left channel of a converted file, -1 to 1.
std::vector<double> leftChannel(const std::vector<uint8_t> &file)
{
    std::vector<double> left;
    for (size_t at = ZVKWave::HeaderSize; at + 6 <= file.size(); at += 6)
        left.push_back(
            double(int32_t(uint32_t(file[at]) << 8 | uint32_t(file[at + 1]) << 16 | uint32_t(file[at + 2]) << 24) >> 8)
            / 8388608.0);
    return left;
}

size_t firstLoud(const std::vector<double> &signal, size_t from = 0)
{
    for (size_t i = from; i < signal.size(); ++i) {
        if (std::abs(signal[i]) > 0.05)
            return i;
    }
    return signal.size();
}

size_t lastLoud(const std::vector<double> &signal)
{
    for (size_t i = signal.size(); i > 0; --i) {
        if (std::abs(signal[i - 1]) > 0.05)
            return i - 1;
    }
    return 0;
}

// The normalised correlation of the played signal with the recording from offset on.
double correlation(const std::vector<double> &played, const std::vector<double> &recorded, size_t offset)
{
    double both = 0, p2 = 0, r2 = 0;
    for (size_t i = 0; i < played.size() && offset + i < recorded.size(); ++i) {
        both += played[i] * recorded[offset + i];
        p2 += played[i] * played[i];
        r2 += recorded[offset + i] * recorded[offset + i];
    }
    return p2 > 0 && r2 > 0 ? both / std::sqrt(p2 * r2) : 0;
}

} // namespace

class ListeningTest : public TransferTest {
protected:
    // Qt Multimedia keeps to the sound server it first connected to and does not find one
    // started anew, so one server serves every round of a repeated run; it goes as the
    // program ends.
    static void SetUpTestSuite()
    {
        if (server)
            return;
        server = new PulseServer;
        serverUp = server->start();
        ::testing::UnitTest::GetInstance()->listeners().Append(new EndsTheServer);
    }
    void SetUp() override
    {
        ASSERT_TRUE(serverUp) << "the test's PulseAudio server did not start";
        TransferTest::SetUp();
        ASSERT_TRUE(waitUntil([this] { return listening().player().unavailableReason().isEmpty(); }, Patient));
        listening().showAvailability();
    }
    void TearDown() override
    {
        listening().stop();
        waitUntil([this] { return !listening().current(); }, Patient);
        TransferTest::TearDown();
    }

    ListeningFlow &listening() { return *controller().listening(); }
    bool plays(SlotTab tab, uint8_t number)
    {
        return listening().current() == Row{tab, number} && !listening().reading();
    }

    void expectPlannedFileHeardWhole(const std::function<void()> &duringPlayback);

    static inline PulseServer *server = nullptr;
    static inline bool serverUp = false;

private:
    struct EndsTheServer final : ::testing::EmptyTestEventListener {
        void OnTestProgramEnd(const ::testing::UnitTest &) override
        {
            delete server;
            server = nullptr;
        }
    };
};

// Plays a planned sweep with quiet ends, recording the output, and expects the recording
// to be the sweep: as long, and of its shape. duringPlayback runs on the main thread once
// the play button has been clicked.
void ListeningTest::expectPlannedFileHeardWhole(const std::function<void()> &duringPlayback)
{
    // A sweep with quiet ends: one place where the recording lines up with it.
    const auto source = makeAudio(QStringLiteral("sweep.wav"), QStringLiteral("sox"),
                                  {"-n", "-r", "44100", "-c", "2", "-b", "24", "{out}", "synth", "1.5", "sine",
                                   "200-2000", "fade", "0.1", "1.5", "0.1", "vol", "0.6"});
    drop(2, source);
    ASSERT_EQ(controller().selectedExportSlots().count(2), 1u);
    const std::vector<double> played = leftChannel(readFile(controller().selectedExportSlots().at(2).source()));
    ASSERT_EQ(played.size(), 66'150u);

    ASSERT_TRUE(server->startRecording());
    PlayButton &button = *exportSlot(2).playButton();
    ASSERT_TRUE(!button.isHidden() && button.isEnabled());
    button.click();
    EXPECT_TRUE(plays(SlotTab::Export, 2));
    EXPECT_TRUE(button.playing());
    EXPECT_TRUE(exportSlot(2).waveform()->playhead());
    if (duringPlayback)
        duringPlayback();
    ASSERT_TRUE(waitUntil([&] { return !listening().current(); }, Patient));
    EXPECT_FALSE(button.playing());
    EXPECT_FALSE(exportSlot(2).waveform()->playhead());
    // Half a second past the end, by the recording's own clock, leaves the output's latency behind.
    const uint64_t endedAt = server->recordedFrames();
    ASSERT_TRUE(waitUntil([&] { return server->recordedFrames() >= endedAt + 22'050; }, Patient));
    const std::vector<double> recorded = server->stopRecording();

    const size_t playedOnset = firstLoud(played);
    const size_t recordedOnset = firstLoud(recorded);
    ASSERT_LT(recordedOnset, recorded.size()) << "nothing was heard";
    const double playedLength = double(lastLoud(played) - playedOnset);
    const double recordedLength = double(lastLoud(recorded) - recordedOnset);
    EXPECT_NEAR(recordedLength, playedLength, 441) << "within 10 ms";

    // Resampling to the sink's rate and back moves the onset by a few frames at most.
    const size_t start = recordedOnset > playedOnset + 64 ? recordedOnset - playedOnset - 64 : 0;
    double best = 0;
    for (size_t offset = start; offset < start + 128; ++offset)
        best = std::max(best, correlation(played, recorded, offset));
    EXPECT_GT(best, 0.98);
}

TEST_F(ListeningTest, APlannedFileReachesTheOutputWholeAndInShape)
{
    expectPlannedFileHeardWhole({});
}

// A window busy for a second (painting, an outline being computed) is no gap in what is heard.
TEST_F(ListeningTest, APlannedFileIsHeardWholeWhileTheWindowIsBusy)
{
    std::optional<double> busyAt;
    QObject busyness;
    expectPlannedFileHeardWhole([&] {
        QTimer::singleShot(100, &busyness, [&] {
            busyAt = listening().player().playing() ? listening().player().position() : 1.0;
            std::this_thread::sleep_for(std::chrono::seconds(1));
        });
    });
    // Begun before the middle of the sweep's 1.5 s, the busy second outlasts what the output
    // holds ahead while the file has more to give.
    ASSERT_TRUE(busyAt);
    EXPECT_LT(*busyAt, 0.5) << "the window was busy too late to be heard";
}

// Quitting mid-file silences the output at once, though the output is fed on a thread of its own.
TEST_F(ListeningTest, QuittingSilencesTheOutput)
{
    drop(2, makeTone(QStringLiteral("long.wav"), 20.0));
    ASSERT_TRUE(server->startRecording());
    exportSlot(2).playButton()->click();
    ASSERT_TRUE(plays(SlotTab::Export, 2));
    const uint64_t startedAt = server->recordedFrames();
    ASSERT_TRUE(waitUntil([&] { return server->recordedFrames() >= startedAt + 44'100; }, Patient));

    listening().quit();
    EXPECT_FALSE(listening().current());
    EXPECT_FALSE(listening().player().playing());
    const uint64_t quitAt = server->recordedFrames();
    ASSERT_TRUE(waitUntil([&] { return server->recordedFrames() >= quitAt + 88'200; }, Patient));
    const std::vector<double> recorded = server->stopRecording();

    ASSERT_LT(firstLoud(recorded), quitAt) << "the tone was not heard before quitting";
    // The second half of the two seconds after quitting is quiet, with room for a recorder
    // that a loaded machine keeps a while behind the output; the tone had most of 20 s to go.
    EXPECT_EQ(firstLoud(recorded, recorded.size() - 44'100), recorded.size());
}

TEST_F(ListeningTest, SpaceEscapeAndASecondPressStopAndAnotherRowTakesOver)
{
    storeLoops({{1, 441'000}, {3, 441'000}});
    SlotField &name = *importSlot(1).field();
    name.setFocus(Qt::TabFocusReason);

    // A device loop is read first, then plays.
    pressKey(&name, Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return plays(SlotTab::Import, 1); }, Patient));
    EXPECT_FALSE(name.isEditable()) << "Space plays; it does not rename";
    EXPECT_TRUE(importSlot(1).waveform()->peaks()) << "a loop heard shows its outline";
    pressKey(&name, Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return !listening().current(); }, Patient));

    // Heard again without a second read, and Escape stops it.
    const size_t reads = commandValues(ZVKUSBCommand::ImportLoop).size();
    importSlot(1).playButton()->click();
    ASSERT_TRUE(plays(SlotTab::Import, 1));
    EXPECT_EQ(commandValues(ZVKUSBCommand::ImportLoop).size(), reads);
    QShortcut *escape = nullptr;
    for (QShortcut *shortcut : window().findChildren<QShortcut *>())
        if (shortcut->key() == QKeySequence(Qt::Key_Escape))
            escape = shortcut;
    ASSERT_TRUE(escape && escape->isEnabled());
    emit escape->activated();
    EXPECT_FALSE(listening().current());
    EXPECT_FALSE(escape->isEnabled()) << "Escape is the rename's and the menu's again";

    // Playing another row stops the first.
    importSlot(1).playButton()->click();
    ASSERT_TRUE(plays(SlotTab::Import, 1));
    importSlot(3).playButton()->click();
    ASSERT_TRUE(waitUntil([&] { return plays(SlotTab::Import, 3); }, Patient));
    EXPECT_FALSE(importSlot(1).playButton()->playing());
    EXPECT_TRUE(importSlot(3).playButton()->playing());

    // Unplugging stops it.
    device().unplug();
    ASSERT_TRUE(waitUntil([&] { return !listening().current(); }, Patient));
    EXPECT_FALSE(listening().player().playing());
}

TEST_F(ListeningTest, ABatchDuringTheReadIsBusyAndCancellingTheReadPlaysNothing)
{
    storeLoops({{4, 441'000}});
    Progress &progress = *controller().progress();
    {
        // The read waits for the device while the window shows it, as an import does.
        std::unique_lock hold(ZVKDevice::device(ZVKDevice::USBModel)->lock());
        importSlot(4).playButton()->click();
        ASSERT_TRUE(waitUntil([&] { return progress.isVisible(); }, Patient));
        EXPECT_TRUE(listening().reading());
        EXPECT_TRUE(importSlot(4).playButton()->playing());
        // A batch asked for meanwhile gets the busy alert, as during any other.
        tick({4});
        window().importButton()->click();
        EXPECT_EQ(questions_.headlines(), QStringList{QStringLiteral("Device is busy. Try again later.")});
        emit progress.cancelRequested();
    }
    ASSERT_TRUE(waitUntil([&] { return !listening().reading() && !shielded(); }, Patient));
    EXPECT_FALSE(listening().current());
    EXPECT_FALSE(listening().player().playing());
    EXPECT_FALSE(importSlot(4).playButton()->playing());
    EXPECT_FALSE(progress.isVisible());
    EXPECT_EQ(questions_.headlines().size(), 1);
}

TEST_F(ListeningTest, PlaybackStopsWhenItsRowNoLongerHoldsWhatPlays)
{
    const auto longTone = [this](const QString &name) { return makeTone(name, 20.0); };
    const auto waitForStop = [this] { return waitUntil([this] { return !listening().current(); }, Patient); };

    // A plan removed, then a plan replaced by a later drop.
    drop(2, longTone(QStringLiteral("first.wav")));
    exportSlot(2).playButton()->click();
    ASSERT_TRUE(plays(SlotTab::Export, 2));
    exportSlot(2).doNotExport();
    ASSERT_TRUE(waitForStop());
    EXPECT_FALSE(listening().player().playing());

    drop(2, longTone(QStringLiteral("second.wav")));
    exportSlot(2).playButton()->click();
    ASSERT_TRUE(plays(SlotTab::Export, 2));
    drop(2, longTone(QStringLiteral("third.wav")));
    ASSERT_TRUE(waitForStop());
    EXPECT_FALSE(exportSlot(2).playButton()->playing());

    // A device loop erased while it plays.
    storeLoops({{5, 441'000}});
    importSlot(5).playButton()->click();
    ASSERT_TRUE(waitUntil([&] { return plays(SlotTab::Import, 5); }, Patient));
    device().clearLoop(5);
    ZVKDevice::device(ZVKDevice::USBModel)->refresh();
    letFlowsFinish();
    ASSERT_TRUE(waitForStop());
    EXPECT_FALSE(importSlot(5).playButton()->playing());
}
