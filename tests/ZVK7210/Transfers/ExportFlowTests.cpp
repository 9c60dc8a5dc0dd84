// Export: dropped audio files converted, planned, checked for space and written into the
// simulated device's slots.
#include "ProcessFiles.h"
#include "TransferTest.h"

#include "Views/ArtworkButton.h"
#include "Progress/Progress.h"
#include "Slot/SlotField.h"
#include "Slot/SlotView.h"
#include "Wave/Wave.h"

#include <ZVKDevice/ZVKLog.h>
#include <ZVKDevice/ZVKUSBDevice.h>
#include <ZVKDevice/ZVKWave.h>

#include <QLabel>
#include <QMimeData>
#include <QToolTip>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

// The samples the converter makes of the file, as the device should receive them.
std::vector<uint8_t> convertedSamples(const std::filesystem::path &file)
{
    // Converting here takes the same path as a drop but makes no plan, so nothing else would ever
    // delete the result.
    const std::optional<Wave::Conversion> conversion = Wave::convertAudioFile(file);
    // A failed conversion and a wave that cannot be read both come back as an empty vector, so
    // callers must check for emptiness before they compare anything with it.
    if (!conversion)
        return {};
    std::ifstream in(conversion->path, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The file goes as soon as it is read. Left in place, it would be counted by the
    // convertedFiles() checks of the tests that call this function.
    std::filesystem::remove(conversion->path);
    const auto samples = ZVKWave::lpcm(bytes);
    // The samples are copied out because they are taken from the local buffer, which ends with
    // this function.
    return samples ? std::vector<uint8_t>(samples->begin(), samples->end()) : std::vector<uint8_t>{};
}

} // namespace

// Makes the full round trip for five source formats. Each source is converted once on the side to
// learn the expected samples, then dropped, exported and imported again, and the bytes are
// compared at both ends. The comparison is exact, so it also needs two conversions of one file to
// give identical output.
TEST_F(TransferTest, ExportWritesTheConvertedSamplesAndImportBringsTheSameBack)
{
    const std::filesystem::path wav = makeTone("stereo.wav", 1.5);
    // The list mixes sample rates, channel counts, bit depths and compressed formats, and one
    // extension is in upper case. Its order sets the slots: the first source goes to slot 1, the
    // last to slot 5.
    const std::filesystem::path sources[] = {
        wav,
        makeAudio("mono48.aiff", "sox",
                  {"-n", "-r", "48000", "-c", "1", "-b", "24", "{out}", "synth", "1.2", "pluck", "220"}),
        makeAudio("take.MP3", "lame", {"--quiet", QString::fromStdString(wav), "{out}"}),
        makeAudio("loop.flac", "flac", {"--silent", "-f", "-o", "{out}", QString::fromStdString(wav)}),
        makeTone("clip.m4a", 1.0, 48'000, 1),
    };
    std::map<uint8_t, std::vector<uint8_t>> expected;
    uint8_t slot = 1;
    for (const std::filesystem::path &source : sources) {
        expected[slot] = convertedSamples(source);
        // An empty expectation would turn the later comparisons into a test of nothing, so the
        // test ends here if the converter fails.
        ASSERT_FALSE(expected[slot].empty()) << source;
        drop(slot, source);
        // This has to be an ASSERT, because at(slot) on the next line throws when there is no
        // plan.
        ASSERT_EQ(controller().selectedExportSlots().count(slot), 1u) << source;
        // A plan's bytes() counts the samples alone. The expected size has no wave header in it,
        // so a header counted by mistake would show here.
        EXPECT_EQ(controller().selectedExportSlots().at(slot).bytes(), expected[slot].size()) << source;
        EXPECT_EQ(exportSlot(slot).field()->text(), QString::fromStdString(source.stem())) << source;
        ++slot;
    }
    // One converted file per plan also proves that the conversions made by convertedSamples() have
    // been cleaned up.
    EXPECT_EQ(convertedFiles().size(), expected.size());
    EXPECT_TRUE(window().exportButton()->isEnabled());

    Progress &progress = *controller().progress();
    {
        // The batch needs this lock to reach the device. While the test holds it, the job stays at
        // its start, and the progress window can be read without racing against a quick export.
        // The lock is released at the end of the block, and only then can the writes go on.
        std::unique_lock hold(ZVKDevice::device(ZVKDevice::USBModel)->lock());
        window().exportButton()->click();
        ASSERT_TRUE(waitUntil([&] { return progress.isVisible(); }));
        EXPECT_TRUE(shielded());
        EXPECT_EQ(progress.title(), "7210 Export");
        EXPECT_EQ(progress.subtitle(), "Exporting 5 loops to the 7210...");
    }
    // Each row says so as its write completes, before the job ends.
    ASSERT_TRUE(waitUntil([&] { return exportSlot(5).exported(); }));
    EXPECT_EQ(exportSlot(1).field()->text(), "complete");
    EXPECT_TRUE(exportSlot(1).x()->isHidden());
    ASSERT_TRUE(waitUntil([&] { return !shielded(); }));
    // Lets the work still queued after the shield has gone run out, so that the checks below see
    // the final state.
    letFlowsFinish();

    for (const auto &[number, samples] : expected) {
        ASSERT_TRUE(device().loop(number)) << int(number);
        EXPECT_EQ(device().loop(number)->audio, samples) << int(number);
        EXPECT_TRUE(importSlot(number).occupied()) << int(number);
        // A finished plan leaves its row, so the text "complete" is a passing state and not what
        // the row ends with.
        EXPECT_TRUE(exportSlot(number).exporting().isEmpty()) << int(number);
    }
    EXPECT_TRUE(controller().selectedExportSlots().empty());
    EXPECT_TRUE(convertedFiles().empty());
    EXPECT_FALSE(window().exportButton()->isEnabled());
    EXPECT_FALSE(progress.isVisible());
    EXPECT_EQ(progress.percent(), 1.0);
    EXPECT_TRUE(progress.footer().endsWith(QStringLiteral("\u2013 100%")));
    // All five slots were empty beforehand, so the question about overwriting must not have come
    // up.
    EXPECT_TRUE(questions_.headlines().isEmpty());

    // The second half reads the loops back from the device. Since the export is already known to
    // match, a difference found here comes from the import.
    window().selectAllButton()->click();
    window().importButton()->click();
    // A missing shield alone could also mean that the job has not started yet. The selection is
    // filled before the click, so waiting for it to become empty as well ties the wait to the end
    // of the import.
    ASSERT_TRUE(waitUntil([&] { return controller().selectedImportSlots().empty() && !shielded(); }));
    for (const auto &[number, samples] : expected) {
        // No row was renamed and no such file exists yet, so each loop gets its plain default name
        // without a number.
        const std::vector<uint8_t> file = readFile(importFolder_ / ("Loop " + std::to_string(number) + ".wav"));
        EXPECT_TRUE(ZVKWave::isPerfectWave(file)) << int(number);
        const auto imported = ZVKWave::lpcm(file);
        ASSERT_TRUE(imported) << int(number);
        EXPECT_EQ(std::vector<uint8_t>(imported->begin(), imported->end()), samples) << int(number);
    }
}

// 0.5 s is left on a device holding a 2-second loop in slot 3: one second fits only in
// place of that loop.
TEST_F(TransferTest, APlanMustFitWithAllOthersInTheSpaceLeft)
{
    ZVKSimulatedLoop nearlyFull;
    // Two seconds are kept free for the loop in slot 3, and 22'050 frames, which is half a second
    // at 44'100 frames per second, stay free after it.
    nearlyFull.samples = ZVKLoopFormat::CapacityFrames - 2 * 44'100 - 22'050;
    device().setLoop(1, nearlyFull);
    storeLoops({{3, 2 * 44'100}});
    const std::filesystem::path second = makeTone("second.wav", 1.0);
    // Taken before the refused drop, so that the caption can be shown not to have counted the file
    // even for a moment that lasts.
    const QString caption = window().meterCaption()->text();

    // Slot 2 is empty, so its plan frees nothing: 44'100 frames are wanted and 22'050 are left.
    drop(2, second);
    EXPECT_EQ(questions_.headlines(), QStringList{"This file is too large for the available space on your 7210."});
    EXPECT_TRUE(controller().selectedExportSlots().empty());
    EXPECT_TRUE(exportSlot(2).exporting().isEmpty());
    EXPECT_EQ(window().meterCaption()->text(), caption);
    EXPECT_TRUE(convertedFiles().empty());

    // Here the loop being replaced counts as free space: 88'200 + 22'050 = 110'250 frames are
    // available for the 44'100 wanted.
    drop(3, second);
    // Still one headline: planning over an occupied slot asks nothing yet. The row's warning shows
    // instead, and the question waits for the Export button.
    EXPECT_EQ(questions_.headlines().size(), 1);
    EXPECT_EQ(controller().selectedExportSlots().count(3), 1u);
    EXPECT_FALSE(window().warning()->isHidden());
    // 110'250 - 44'100 = 66'150 frames remain, which is 1.5 seconds. The caption drops the
    // fraction and shows 1 sec.
    EXPECT_EQ(window().meterCaption()->text(), "Space remaining: 0 min, 1 sec");
}

// A few kilobytes of FLAC hold half an hour of silence. With ten seconds left, its conversion
// stops once it passes them, with the same message, having written little more than that.
TEST_F(TransferTest, AConversionStopsOnceItPassesTheSpaceLeft)
{
    constexpr uint64_t LeftFrames = 10 * 44'100;
    ZVKSimulatedLoop nearlyFull;
    nearlyFull.samples = ZVKLoopFormat::CapacityFrames - LeftFrames;
    device().setLoop(1, nearlyFull);
    storeLoops({});
    const std::filesystem::path silence =
        makeAudio("silence.flac", "sox", {"-n", "-r", "8000", "-c", "1", "{out}", "trim", "0", "1800"});
    // The source is far smaller than the space left, so its file size gives no reason to refuse
    // it. Only the decoded length can, and that is what this test depends on.
    ASSERT_LT(std::filesystem::file_size(silence), 64u * 1024);

    // bytesWritten() is a running total that already includes earlier work, so only the difference
    // across the drop says what this conversion wrote.
    const uint64_t writtenBefore = bytesWritten();
    drop(2, silence);
    // The same text as for a file that was converted in full and then did not fit: the user cannot
    // tell the two cases apart.
    EXPECT_EQ(questions_.headlines(), QStringList{"This file is too large for the available space on your 7210."});
    // The converter's buffer is a megabyte; half an hour would have been 476 MB.
    EXPECT_LT(bytesWritten() - writtenBefore, LeftFrames * ZVKLoopFormat::FrameBytes + (2 << 20));
    // At 6 bytes per frame the ten seconds left are 2'646'000 bytes. With the 2 MiB allowance the
    // limit above is about 4.7 MB, roughly a hundredth of the whole conversion.
    EXPECT_TRUE(controller().selectedExportSlots().empty());
    EXPECT_TRUE(convertedFiles().empty());
}

// Runs the same export twice, first refused and then accepted. The second click uses the plan that
// survived the refusal, so the test also shows that declining costs the user nothing.
TEST_F(TransferTest, ReplacingALoopIsAskedFirstAndNoKeepsEverything)
{
    storeLoops({{4, 1'000}});
    // A copy and not a reference, because the loop on the device is replaced further down.
    const std::vector<uint8_t> before = device().loop(4)->audio;
    drop(4, makeTone("new.wav", 0.5));
    const std::string question = "Overwriting loop slots will erase audio on the 7210. Erased audio cannot be "
                                 "restored. Would you like to continue?";

    // The answer is set before the click because the question is answered when it appears. As the
    // outcomes below show, 1 declines and 0 goes on.
    questions_.answerWith(1);
    window().exportButton()->click();
    ASSERT_TRUE(waitUntil([&] { return questions_.headlines().size() == 1; }));
    // Without this, an export started in spite of the refusal might not have reached the device
    // yet, and the checks below would pass too early.
    letFlowsFinish();
    EXPECT_EQ(questions_.headlines().first().toStdString(), question);
    EXPECT_EQ(device().loop(4)->audio, before);
    EXPECT_EQ(controller().selectedExportSlots().count(4), 1u);
    EXPECT_FALSE(shielded());
    EXPECT_FALSE(controller().progress()->isVisible());

    questions_.answerWith(0);
    window().exportButton()->click();
    // The second headline shows that the question is asked on each attempt and that the earlier
    // answer is not remembered.
    ASSERT_TRUE(waitUntil([&] { return questions_.headlines().size() == 2 && !shielded(); }));
    letFlowsFinish();
    EXPECT_NE(device().loop(4)->audio, before);
    EXPECT_TRUE(controller().selectedExportSlots().empty());
}

// However a plan ends, its converted file goes with it.
TEST_F(TransferTest, ConvertedFilesLiveExactlyAsLongAsTheirPlans)
{
    const std::filesystem::path tone = makeTone("tone.wav", 0.5);
    // Returns the path by value, so a caller can still compare it after the plan it came from is
    // gone. There must be a plan for the slot, or at() throws.
    const auto plannedFile = [this](uint8_t slot) { return controller().selectedExportSlots().at(slot).source(); };

    drop(2, tone);
    const std::filesystem::path first = plannedFile(2);
    // The same source in the same slot must still get a new file. If both plans shared one path,
    // clearing away the old plan would delete the file of the new one.
    drop(2, tone);
    EXPECT_EQ(convertedFiles(), std::set{plannedFile(2)}) << "replaced by a new plan";
    EXPECT_NE(plannedFile(2), first);

    // Read while the plan still counts against the space. The comparison further down proves that
    // removing the plan really changed the caption.
    const QString caption = window().meterCaption()->text();
    exportSlot(2).doNotExport();
    EXPECT_TRUE(convertedFiles().empty()) << "removed";
    EXPECT_FALSE(window().exportButton()->isEnabled());
    EXPECT_TRUE(window().warning()->isHidden());
    // The device is empty and no plan is left, so this is the caption for the whole capacity.
    EXPECT_EQ(window().meterCaption()->text(), "Space remaining: 24 min, 0 sec");
    EXPECT_NE(window().meterCaption()->text(), caption);

    drop(3, tone);
    device().unplug();
    letFlowsFinish();
    EXPECT_TRUE(convertedFiles().empty()) << "disconnected";

    // This drop comes while the device is unplugged. Connecting has to clear away what it left.
    drop(3, tone);
    device().plugIn(app().platform);
    letFlowsFinish();
    EXPECT_TRUE(convertedFiles().empty()) << "emptied at connection";

    drop(5, tone);
    controller().applicationWillTerminate();
    EXPECT_TRUE(convertedFiles().empty()) << "quit";
}

// Quitting leaves no converted file behind, whether its conversion is still decoding or
// has ended and waits on the main loop to be planned.
TEST_F(TransferTest, QuittingDeletesTheFilesOfConversionsNotYetPlanned)
{
    // Hands the file straight to the controller and returns at once. The drop() used elsewhere
    // returns only when the conversion has been dealt with, which would skip the states tested
    // here.
    const auto dropWithoutWaiting = [this](uint8_t slot, const std::filesystem::path &file) {
        controller().slotReceivedDroppedURLs(exportSlot(slot), {QUrl::fromLocalFile(QString::fromStdString(file))});
    };
    // Checks twice. Right after the call the files must be gone, and after the pending work has
    // run they must still be gone: a conversion that reports late must neither make a plan nor
    // leave a file.
    const auto quit = [this](const char *when) {
        controller().applicationWillTerminate();
        EXPECT_TRUE(convertedFiles().empty()) << when;
        letFlowsFinish();
        EXPECT_TRUE(controller().selectedExportSlots().empty()) << when;
        EXPECT_TRUE(convertedFiles().empty()) << when;
    };

    // Five minutes of audio take far longer to convert than the test takes to quit.
    dropWithoutWaiting(2, makeTone("long.flac", 300, 8'000, 1));
    // An open file in the temporary folder proves that the conversion has begun to write. Quitting
    // earlier would only test a conversion that has not started.
    ASSERT_TRUE(waitUntil([] { return hasOpenFileIn(Wave::temporaryFolder()); }));
    EXPECT_TRUE(controller().selectedExportSlots().empty());
    quit("decoding");

    dropWithoutWaiting(3, makeTone("short.wav", 0.2));
    // Waits for the workers without letting the main loop plan the result. That leaves the state
    // wanted here: one finished file that belongs to no plan yet.
    ZVKWaitForWorkers();
    EXPECT_EQ(convertedFiles().size(), 1u);
    quit("ended, not planned");
}

// A quit (also one a signal asks for) during an export stops the batch between two
// chunks before the clean-up runs, instead of leaving it writing while the process ends.
TEST_F(TransferTest, QuittingStopsAnExportUnderWay)
{
    drop(2, makeTone("long.wav", 1.0));
    // Set by the log sink on the batch's thread and read by the waiting test, hence atomic.
    std::atomic<bool> writing = false;
    // The timeout is only a hook. It makes the device code log a line in the middle of the write,
    // and the sink below uses that line to stop the batch at a known point.
    device().setBulkFault(ZVKUSBWritePipe, 2, ZVKSimulatedFault::Timeout);
    ZVKSetLogSink([&writing](const std::string &line) {
        if (line != "TIMEOUT")
            return;
        // The batch holds here, mid-write, until the quit asks it to stop.
        writing = true;
        auto *device = dynamic_cast<ZVKUSBDevice *>(ZVKDevice::device(ZVKDevice::USBModel));
        // If the quit never asks the batch to stop, the deadline lets the batch go on and the test
        // fails instead of hanging.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!device->cancel() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    });
    window().exportButton()->click();
    ASSERT_TRUE(waitUntil([&] { return writing.load(); }));

    // Nothing is waited for between this call and the checks after it. The quit itself must
    // therefore return only when the batch has let go of the device.
    controller().applicationWillTerminate();
    const auto *loopDevice = dynamic_cast<ZVKUSBDevice *>(ZVKDevice::device(ZVKDevice::USBModel));
    EXPECT_EQ(loopDevice->operation(), ZVKUSBDevice::NoOperation);
    EXPECT_TRUE(convertedFiles().empty());
    // The sink holds a reference to a local variable of this test, so it is taken out before that
    // variable ends.
    ZVKSetLogSink(nullptr);
    letFlowsFinish();
    // The write was cut off part of the way, and the device must not show the fragment as a loop.
    EXPECT_FALSE(device().loop(2));
    EXPECT_FALSE(shielded());
}

// Drops one bad source after another on the same row and checks that each gives its own reason in
// the row and in the log. No plan, file or alert may remain, and the row must still take a good
// file afterwards.
TEST_F(TransferTest, BadSourcesMakeNoPlanAndLeaveNothingBehind)
{
    const std::filesystem::path flac =
        makeAudio("full.flac", "sox", {"-n", "-r", "44100", "-c", "2", "{out}", "synth", "1", "sine", "300"});
    const std::vector<uint8_t> flacBytes = readFile(flac);
    const auto write = [this](const char *name, const std::vector<uint8_t> &bytes) {
        const std::filesystem::path file = sourceFolder_ / name;
        // The temporary stream is closed at the end of this statement, so the file is complete on
        // disk before its path is returned.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
        return file;
    };
    // A fixed pattern instead of random bytes keeps the test repeatable. It starts 7, 138, 13,
    // since 2 * 131 + 7 = 269 wraps to 13, and so has no known file signature at its start.
    std::vector<uint8_t> garbage(5'000);
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<uint8_t>(i * 131 + 7);
    // A well-formed header that announces zero bytes of audio. The format is recognised, so the
    // reason must be the missing audio and not an unknown format.
    std::vector<uint8_t> silentHeader(ZVKWave::HeaderSize);
    ZVKWave::writeWaveHeader(std::span<uint8_t, ZVKWave::HeaderSize>(silentHeader.data(), ZVKWave::HeaderSize), 0);
    // A folder with an audio extension passes any check of the name and fails only when it is
    // opened for reading.
    std::filesystem::create_directory(sourceFolder_ / "folder.wav");

    // Each name has an audio extension, so the reasons can only come from looking at the file
    // itself. The last entry is never created.
    const std::pair<std::filesystem::path, QString> sources[] = {
        {write("corrupt.wav", garbage), "it is not an audio file of a known format"},
        {write("truncated.flac", std::vector<uint8_t>(flacBytes.begin(), flacBytes.begin() + 100)),
         "it is not an audio file of a known format"},
        {write("empty.mp3", {}), "it is not an audio file of a known format"},
        {write("notes.m4a", {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'}),
         "it is not an audio file of a known format"},
        {write("nothing.wav", silentHeader), "it holds no audio"},
        {sourceFolder_ / "folder.wav", "the file cannot be read"},
        {sourceFolder_ / "deleted.aiff", "the file cannot be read"},
    };
    controller().selectExportTab();
    // Conversions log from their workers, beside other threads' lines.
    std::mutex loggedMutex;
    std::vector<std::string> logged;
    ZVKSetLogSink([&](const std::string &line) {
        std::lock_guard guard(loggedMutex);
        // The sink receives the lines of the whole program. Only those about conversions are kept,
        // so that the exact comparison below is not upset by others.
        if (line.starts_with("CONVERSION"))
            logged.push_back(line);
    });
    for (const auto &[source, reason] : sources) {
        SCOPED_TRACE(source);
        logged.clear();
        drop(1, source);
        EXPECT_TRUE(controller().selectedExportSlots().empty());
        EXPECT_TRUE(exportSlot(1).exporting().isEmpty());
        EXPECT_TRUE(convertedFiles().empty());
        // The row tells why, beside it and as its tool tip, in no window of its own.
        const QString told = QString::fromStdString(source.filename()) + " could not be converted: " + reason + ".";
        EXPECT_EQ(exportSlot(1).view()->toolTip(), told);
        EXPECT_TRUE(QToolTip::isVisible());
        EXPECT_EQ(QToolTip::text(), told);
        // The row must also have dropped the "converting" text it shows while the work runs.
        EXPECT_EQ(exportSlot(1).field()->text(), "");
        // Comparing the whole list proves that there is exactly one line for each refused file.
        EXPECT_EQ(logged, std::vector<std::string>{"CONVERSION REFUSED " + source.filename().string() + ": "
                                                   + reason.toStdString()});
    }
    EXPECT_TRUE(questions_.headlines().isEmpty());
    EXPECT_FALSE(window().exportButton()->isEnabled());

    drop(1, makeTone("good.wav", 0.2));
    EXPECT_EQ(exportSlot(1).view()->toolTip(), "") << "a plan takes the reason away";
}

// A conversion takes seconds for a long file: the row says so from the drop until its plan.
// A file that lost its last byte is planned with the audio before it; of two drops on one row
// before either is converted, the later one is planned, whichever conversion ends first.
TEST_F(TransferTest, ARowSaysConvertingUntilItsLatestDropIsPlanned)
{
    const std::filesystem::path flac = makeTone("take.flac", 1.0);
    std::vector<uint8_t> bytes = readFile(flac);
    // Cutting a single byte damages only the end of the stream, so nearly all the audio before it
    // can still be decoded.
    bytes.pop_back();
    const std::filesystem::path damaged = sourceFolder_ / "damaged.flac";
    std::ofstream(damaged, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    // Goes through the row's own drop handler, as a real drag does. The mime data ends with this
    // function, so the row has to take the URLs from it during the call.
    const auto dropWithoutWaiting = [this](uint8_t slot, const std::filesystem::path &file) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(file))});
        EXPECT_TRUE(exportSlot(slot).view()->performDragOperation(&data, nullptr));
    };

    dropWithoutWaiting(2, damaged);
    EXPECT_TRUE(exportSlot(2).converting());
    EXPECT_EQ(exportSlot(2).field()->text(), "converting");
    letFlowsFinish();
    EXPECT_FALSE(exportSlot(2).converting());
    EXPECT_EQ(exportSlot(2).field()->text(), "damaged");
    ASSERT_EQ(controller().selectedExportSlots().count(2), 1u);
    // One second is 264'600 bytes at 6 bytes per frame. At least nine tenths, 238'140 bytes, must
    // survive, which leaves room for losing the last block.
    EXPECT_GT(controller().selectedExportSlots().at(2).bytes(), 44'100u * 6 * 9 / 10);

    // Twenty seconds against a tenth makes it likely that the later drop is converted first. If
    // the plan simply went to whichever conversion ended last, the long file would win.
    dropWithoutWaiting(3, makeTone("long.flac", 20.0));
    dropWithoutWaiting(3, makeTone("short.wav", 0.1));
    EXPECT_EQ(exportSlot(3).field()->text(), "converting");
    letFlowsFinish();
    EXPECT_FALSE(exportSlot(3).converting());
    EXPECT_EQ(exportSlot(3).nameOfExport(), "short");
    // 0.1 s is 4'410 frames, or 26'460 bytes, so the plan holds the short file's audio and not
    // just its name.
    EXPECT_EQ(controller().selectedExportSlots().at(3).bytes(), 4'410u * 6);
    EXPECT_EQ(convertedFiles().size(), 2u) << "the replaced drop's file is gone";
    EXPECT_TRUE(questions_.headlines().isEmpty());
}

// One write of two fails. The batch must go on to the next slot, mark only the slot that was
// written and name the other in an alert at the end.
TEST_F(TransferTest, WritesTheDeviceRefusedAreNamedAndNotMarkedDone)
{
    const std::filesystem::path tone = makeTone("tone.wav", 0.5);
    drop(1, tone);
    drop(2, tone);
    // The refusal happens once, so it meets slot 1, the first to be written, and slot 2 goes
    // through.
    device().setCommandFault(ZVKUSBCommand::OpenSlot, ZVKSimulatedFault::Refuse, 1);
    window().exportButton()->click();
    // Slot 2 is written after slot 1, so by now the failed attempt is over and the row of slot 1
    // can be judged.
    ASSERT_TRUE(waitUntil([&] { return exportSlot(2).exported(); }));
    EXPECT_FALSE(exportSlot(1).exported());
    EXPECT_EQ(exportSlot(1).field()->text(), "tone");

    ASSERT_TRUE(waitUntil([&] { return !questions_.headlines().isEmpty(); }));
    EXPECT_EQ(questions_.headlines(), QStringList{"One file was not exported."});
    EXPECT_EQ(questions_.finePrints(), QStringList{"Slot 1 could not be written to the 7210."});
    letFlowsFinish();
    EXPECT_FALSE(device().loop(1));
    EXPECT_TRUE(device().loop(2));
    // The file of the refused write goes too; trying again takes a new drop.
    EXPECT_TRUE(convertedFiles().empty());
}

// Cancel ends the batch at the next chunk; every plan goes, also those not yet written.
TEST_F(TransferTest, CancelEndsTheExportAndClearsEveryPlan)
{
    drop(1, makeTone("short.wav", 0.2));
    drop(2, makeTone("long.wav", 1.0));
    drop(3, makeTone("never.wav", 0.2));
    // The short write takes fewer chunks than this; the long one meets it.
    device().setBulkFault(ZVKUSBWritePipe, 100, ZVKSimulatedFault::Timeout);
    // The sink runs inside the write that timed out, so the cancel arrives while slot 2 is under
    // way: after slot 1 is complete and before slot 3 is begun.
    ZVKSetLogSink([](const std::string &line) {
        if (line == "TIMEOUT")
            ZVKDevice::device(ZVKDevice::USBModel)->cancelTransfer();
    });
    window().exportButton()->click();
    ASSERT_TRUE(waitUntil([&] { return controller().selectedExportSlots().empty() && !shielded(); }));
    letFlowsFinish();

    // A loop written before the cancel stays on the device. Slot 3 must not have been touched.
    EXPECT_TRUE(device().loop(1));
    EXPECT_FALSE(device().loop(3));
    EXPECT_TRUE(convertedFiles().empty());
    for (uint8_t slot : {1, 2, 3})
        EXPECT_TRUE(exportSlot(slot).exporting().isEmpty()) << int(slot);
    EXPECT_FALSE(controller().progress()->isVisible());
    // Stopping on request is not a failure, so the slots left unwritten are not reported.
    EXPECT_TRUE(questions_.headlines().isEmpty());
}

// A file dropped before Export whose conversion ends while the job runs is planned once
// the job is over, instead of being swept away with the job's plans.
TEST_F(TransferTest, AConversionEndingDuringAnExportIsPlannedAfterIt)
{
    drop(2, makeTone("first.wav", 0.2));
    const std::filesystem::path late = makeTone("late.wav", 0.1);
    // The size of the finished file on disk, header included. It is how the test recognises that
    // the conversion has ended, as no plan announces it during the job.
    const uint64_t lateSize = ZVKWave::HeaderSize + convertedSamples(late).size();
    {
        // Holding the lock keeps the export from finishing, so the late conversion surely ends
        // while the job is still running.
        std::unique_lock hold(ZVKDevice::device(ZVKDevice::USBModel)->lock());
        window().exportButton()->click();
        ASSERT_TRUE(waitUntil([&] { return controller().progress()->isVisible(); }));
        controller().slotReceivedDroppedURLs(exportSlot(4), {QUrl::fromLocalFile(QString::fromStdString(late))});
        ASSERT_TRUE(waitUntil([&] {
            for (const std::filesystem::path &file : convertedFiles()) {
                // A file can vanish between being listed and being measured. With the error code,
                // file_size() then returns a value that does not match instead of throwing.
                std::error_code error;
                // The file of the running export is left out by its path. Its plan stays in place
                // while the lock is held, so at(2) is valid here.
                if (file != controller().selectedExportSlots().at(2).source()
                    && std::filesystem::file_size(file, error) == lateSize)
                    return true;
            }
            return false;
        }));
        // Gives the main loop time to take up the finished conversion. Without it, the missing
        // plan would prove only that nobody had looked yet.
        app().loop->advance(1.0);
        EXPECT_EQ(controller().selectedExportSlots().count(4), 0u);
    }
    ASSERT_TRUE(waitUntil([&] { return !shielded() && controller().selectedExportSlots().count(4) == 1; }));
    letFlowsFinish();
    EXPECT_TRUE(device().loop(2));
    // The job has cleared the plan of slot 2 and spared the one of slot 4.
    EXPECT_EQ(controller().selectedExportSlots().size(), 1u);
    EXPECT_EQ(exportSlot(4).nameOfExport(), "late");
    EXPECT_EQ(convertedFiles(), std::set{controller().selectedExportSlots().at(4).source()});
}
