// The rows' side of the device: what a connection, a loop table and a disconnection do to
// them, and the outlines kept of loops read from it.
#include "SlotTable.h"

#include "Slot.h"
#include "SlotWaveform.h"

#include <initializer_list>

namespace {

// The pointer leads into the table passed in, so it holds only while that table is neither changed
// nor replaced. Null stands for an empty slot.
const ZVKLoop *entryFor(const ZVKLoopTable &table, uint8_t number)
{
    const auto entry = table.find(number);
    return entry == table.end() ? nullptr : &entry->second;
}

// The refresh comes after the three setters, so the row redraws with the zeros. The occupied flag
// is not touched here; both callers clear it first.
void forgetLoop(Slot &slot)
{
    slot.setBytes(0);
    slot.setSamples(0);
    slot.setAlignedBytes(0);
    slot.refresh();
}

} // namespace

// A write planned while no device was there was never measured against this device's
// loops: the connection drops it from the rows as well, so a row never shows a plan that
// Export would not carry out.
void SlotTable::connected(bool inUpdateMode)
{
    selectedImportSlots_.clear();
    deselectAllExportSlots();
    // Must follow the clearing of the selection: with nothing ticked, this turns Import and Erase
    // off.
    enableSelectionButtons();
    setEnabled(controls_.selectAllButton, !inUpdateMode);
    setEnabled(controls_.deselectAllButton, !inUpdateMode);
    setAvailable(!inUpdateMode);
    if (inUpdateMode)
        meter_.showUnavailable();
    else
        meter_.reset(true);
}

void SlotTable::setAvailable(bool available)
{
    // From here on applyLoopTable goes by this flag: while it is set, a table is dropped before
    // the rows, the selection or the kept table change.
    inUpdateMode_ = !available;
    for (const SlotTab tab : {SlotTab::Import, SlotTab::Export}) {
        for (const Place &place : places(tab)) {
            if (Slot *slot = slotIn(place))
                slot->setAvailable(available);
        }
    }
}

void SlotTable::applyLoopTable(const ZVKLoopTable &table)
{
    if (inUpdateMode_)
        return;
    loopTable_ = table;
    outlines_.keepOnly(table);
    // The old ticks are copied before the set is emptied, and only import rows with a loop go back
    // in. With 3 and 7 ticked and a table that holds only 3, the selection ends as 3 alone.
    const std::set<uint8_t> previousSelection = selectedImportSlots_;
    selectedImportSlots_.clear();
    bool overwrite = false;
    for (const SlotTab tab : {SlotTab::Import, SlotTab::Export}) {
        for (const Place &place : places(tab)) {
            Slot *slot = slotIn(place);
            if (!slot)
                continue;
            // Every row is first marked empty, so leaving the pass early for a slot without a loop
            // is enough to leave it unoccupied.
            slot->setOccupied(false);
            slot->refresh();
            // Plans are looked up by slot number but only acted on in the export pass. Each one is
            // set to replace nothing, then set back below if its slot has a loop, so a stale
            // answer from the previous table cannot stay.
            const auto plan = selectedExportSlots_.find(place.number);
            ExportInfo *planned =
                tab == SlotTab::Export && plan != selectedExportSlots_.end() ? &plan->second : nullptr;
            if (planned)
                planned->setOccupied(false);
            const ZVKLoop *loop = entryFor(table, place.number);
            if (!loop)
                continue;
            slot->setOccupied(true);
            slot->setSamples(loop->samples);
            slot->setBytes(loop->bytes);
            slot->setAlignedBytes(loop->alignedBytes);
            if (tab == SlotTab::Import) {
                const bool kept = previousSelection.count(place.number) > 0;
                slot->setSelected(kept);
                if (kept)
                    selectedImportSlots_.insert(place.number);
            }
            slot->refresh();
            if (planned) {
                planned->setOccupied(true);
                overwrite = true;
            }
        }
    }
    // Runs over all import places, empty slots included, because those must lose the outline of a
    // loop that is gone. It needs loopTable_ to be the new table already, as showOutline looks its
    // entries up there.
    for (const Place &place : importPlaces_)
        showOutline(place.number);
    enableSelectionButtons();
    if (controls_.warning)
        controls_.warning->setVisible(overwrite);
    // Comes last because the used space is counted from the import rows' lengths, which the pass
    // above has just set.
    setMeterValueAndCaption(existingAndTeedUpExportSamples());
}

// Returns a copy, so the caller's entry stays as it was when a later table replaces this one.
std::optional<ZVKLoop> SlotTable::loopEntry(uint8_t number) const
{
    const ZVKLoop *entry = entryFor(loopTable_, number);
    return entry ? std::optional<ZVKLoop>(*entry) : std::nullopt;
}

void SlotTable::rememberOutline(uint8_t number, const ZVKLoop &entry, std::shared_ptr<const WavePeaks> outline)
{
    outlines_.remember(number, entry, std::move(outline));
    showOutline(number);
}

void SlotTable::forgetOutline(uint8_t number)
{
    outlines_.forget(number);
    showOutline(number);
}

// The lookup uses the entry the slot has now, not the one an outline was read for, so an outline
// that arrives after its loop was replaced is not shown. An empty slot or an unknown outline gives
// null, which clears the waveform.
void SlotTable::showOutline(uint8_t number)
{
    Slot *slot = slotNumber(number, SlotTab::Import);
    if (!slot)
        return;
    const ZVKLoop *entry = entryFor(loopTable_, number);
    slot->waveform()->setPeaks(entry ? outlines_.find(number, *entry) : nullptr);
}

void SlotTable::disconnected()
{
    // Another device, or this one changed elsewhere, may come next.
    loopTable_.clear();
    outlines_.clear();
    setAvailable(true);
    selectedImportSlots_.clear();
    // This leaves the export rows as they are; the second loop below empties them.
    dropPlannedWrites();
    for (const QPointer<QWidget> &button :
         {controls_.importButton, controls_.eraseButton, controls_.selectAllButton, controls_.deselectAllButton})
        setEnabled(button, false);
    meter_.reset(false);

    for (const Place &place : importPlaces_) {
        if (Slot *slot = slotIn(place)) {
            slot->setOccupied(false);
            // The rename ends before the custom name is cleared, so a name left behind by ending
            // it is wiped as well.
            slot->endEditing();
            slot->setCustomImportName(QString());
            slot->waveform()->setPeaks(nullptr);
            forgetLoop(*slot);
        }
    }
    for (const Place &place : exportPlaces_) {
        if (Slot *slot = slotIn(place)) {
            slot->setExporting(QUrl());
            slot->setExported(false);
            slot->setOccupied(false);
            forgetLoop(*slot);
        }
    }
}
