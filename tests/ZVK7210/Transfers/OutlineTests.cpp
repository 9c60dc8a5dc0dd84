// The outlines rows show: an imported loop's while its slot keeps that loop, a planned
// file's while the plan stands.
#include "TransferTest.h"

#include "Slot/SlotWaveform.h"
#include "Views/ArtworkButton.h"
#include "Wave/WavePeaks.h"

#include <ZVKDevice/ZVKWave.h>

namespace {

// Outlines are compared by reducing both sides to the same number of columns: the peaks a row's
// waveform holds, and peaks computed afresh from the loop's audio or the planned file. The tests
// import, export or plan through the window, wait until the selection is empty and the shield is
// gone, then change the slot or the plan and look for a null outline.
constexpr int Columns = 250;

std::vector<WavePeaks::Column> outlineOfLoop(const std::vector<uint8_t> &audio)
{
    // A loop's audio is bare samples, so it is wrapped as a wave before the outline is computed.
    return outlineOfWave(ZVKWave::wave(audio).value())->columns(Columns);
}

} // namespace

TEST_F(TransferTest, ImportedLoopShowsItsOutlineUntilItsSlotChanges)
{
    storeLoops({{3, 44'100}, {5, 22'050}});
    tick({3});
    window().importButton()->click();
    ASSERT_TRUE(waitUntil([&] { return controller().selectedImportSlots().empty() && !shielded(); }));

    const auto shownOutline = [&](uint8_t number) { return importSlot(number).waveform()->peaks(); };
    ASSERT_TRUE(shownOutline(3));
    EXPECT_EQ(shownOutline(3)->columns(Columns), outlineOfLoop(device().loop(3)->audio));
    EXPECT_FALSE(shownOutline(5)) << "a loop not read this session has no outline";

    // Another slot changing leaves it; its own slot changing drops it.
    storeLoops({{5, 1'000}});
    ASSERT_TRUE(shownOutline(3));
    storeLoops({{3, 30'000}});
    EXPECT_FALSE(shownOutline(3));
}

TEST_F(TransferTest, WritingASlotDropsItsOutlineEvenAtTheSameLength)
{
    storeLoops({{2, 44'100}});
    tick({2});
    window().importButton()->click();
    ASSERT_TRUE(waitUntil([&] { return controller().selectedImportSlots().empty() && !shielded(); }));
    ASSERT_TRUE(importSlot(2).waveform()->peaks());

    // One second of another tone: the loop table's entry for slot 2 stays the same.
    drop(2, makeTone(QStringLiteral("take.wav"), 1.0));
    // Held as a shared pointer, so the outline can still be read after the row lets go of it.
    const std::shared_ptr<const WavePeaks> planned = exportSlot(2).waveform()->peaks();
    ASSERT_TRUE(planned);
    EXPECT_EQ(planned->frames(), 44'100u);
    window().exportButton()->click();
    ASSERT_TRUE(waitUntil([&] { return exportSlot(2).exporting().isEmpty() && !shielded(); }));
    letFlowsFinish();
    ASSERT_TRUE(importSlot(2).occupied());
    // The tone's 1.0 second is 44,100 frames, the same as the loop it replaced, so a changed
    // length cannot be what drops the outline.
    EXPECT_EQ(importSlot(2).samples(), 44'100u);
    EXPECT_FALSE(importSlot(2).waveform()->peaks());
    EXPECT_FALSE(exportSlot(2).waveform()->peaks());
}

TEST_F(TransferTest, PlannedFileShowsItsOutlineUntilThePlanIsRemoved)
{
    drop(4, makeTone(QStringLiteral("tone.flac"), 0.5));
    ASSERT_EQ(controller().selectedExportSlots().count(4), 1u);
    const std::shared_ptr<const WavePeaks> outline = exportSlot(4).waveform()->peaks();
    ASSERT_TRUE(outline);
    // A frame takes 6 bytes: half a second is 22,050 frames, or 132,300 bytes.
    EXPECT_EQ(outline->frames(), controller().selectedExportSlots().at(4).bytes() / 6);
    EXPECT_EQ(outline->columns(Columns),
              outlineOfWave(readFile(controller().selectedExportSlots().at(4).source()))->columns(Columns));

    exportSlot(4).x()->click();
    letFlowsFinish();
    EXPECT_FALSE(exportSlot(4).waveform()->peaks());
}
