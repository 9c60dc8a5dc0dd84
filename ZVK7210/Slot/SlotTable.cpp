/*
 * Tracks the rows of both tabs, which import rows are ticked and which exports are planned, and
 * drives the window's buttons, overwrite warning and space meter from that. placeRows has to run
 * first: it records the placeholders through which rows are later found by number, and makeRow
 * puts a row into one. A plan lives from plan to exportRemoved or dropPlannedWrites.
 * exportAboutToBeRemoved has to come before exportRemoved, because it needs the plan's file path,
 * which exportRemoved erases.
 */
#include "SlotTable.h"

#include "Slot.h"
#include "SlotButton.h"
#include "SlotField.h"
#include "SlotView.h"
#include "SlotWaveform.h"

#include <ZVKDevice/ZVKLoopFormat.h>
#include <ZVKDevice/ZVKNumber.h>

#include <initializer_list>
#include <system_error>

namespace {

uint64_t sum(const std::map<uint8_t, uint64_t> &frames)
{
    uint64_t total = 0;
    for (const auto &[slot, count] : frames)
        total += count;
    return total;
}

} // namespace

SlotTable::SlotTable(Controls controls, SpaceMeter meter) : controls_(std::move(controls)), meter_(std::move(meter)) {}

// Defined here, where Slot is a complete type, as destroying the owned rows in rows_ requires.
SlotTable::~SlotTable() = default;

void SlotTable::setEnabled(const QPointer<QWidget> &control, bool enabled)
{
    // A control that was not supplied, or has since been destroyed, is skipped.
    if (control)
        control->setEnabled(enabled);
}

uint8_t SlotTable::slotNumberFromIdentifier(const QString &identifier)
{
    // The number is the last word: "import slot 12" gives 12. split returns at least one piece
    // even for an empty string, so last() is valid. A word that is no number gives 0, which
    // slotNumber answers with no row.
    const QString last = identifier.split(QLatin1Char(' ')).last();
    const std::optional<ZVKNumber> number = ZVKNumber::numberWithString(last.toStdString());
    return number ? number->unsignedCharValue() : 0;
}

void SlotTable::removeConverted(const std::filesystem::path &file)
{
    std::error_code ignored;
    // Errors are dropped and nothing is thrown, so a file that is already gone does no harm.
    if (!file.empty())
        std::filesystem::remove(file, ignored);
}

// Returns an empty string on success, or the name of the first placeholder whose maker failed; the
// list then holds just the ones before it. Without a maker the placeholders are recorded but get
// no rows.
QString SlotTable::placeRows(const QWidget *page, SlotTab tab, const SlotMaker &maker)
{
    std::vector<Place> &list = placesOf(tab);
    list.clear();
    if (!page)
        return QString();
    const QString prefix = tab == SlotTab::Import ? QStringLiteral("import slot ") : QStringLiteral("export slot ");
    for (QObject *child : page->children()) {
        if (!child->isWidgetType() || !child->objectName().startsWith(prefix))
            continue;
        auto *placeholder = static_cast<QWidget *>(child);
        const uint8_t number = slotNumberFromIdentifier(placeholder->objectName());
        if (maker && !maker(placeholder, number, tab))
            return placeholder->objectName();
        list.push_back({number, placeholder});
    }
    return QString();
}

bool SlotTable::makeRow(QWidget *placeholder, uint8_t number, SlotTab tab, std::weak_ptr<SlotDelegate> delegate)
{
    std::unique_ptr<Slot> slot = Slot::slotNumber(number, tab);
    slot->setDelegate(std::move(delegate));
    slot->view()->setParent(placeholder);
    slot->view()->move(0, 0);
    // setParent hides a widget, so the view has to be shown again. rows_ keeps the row itself
    // alive, while the view sits in the placeholder.
    slot->view()->show();
    rows_.push_back(std::move(slot));
    return true;
}

std::vector<SlotTable::Place> &SlotTable::placesOf(SlotTab tab)
{
    return tab == SlotTab::Import ? importPlaces_ : exportPlaces_;
}

const std::vector<SlotTable::Place> &SlotTable::places(SlotTab tab) const
{
    return tab == SlotTab::Import ? importPlaces_ : exportPlaces_;
}

// A row is found through its placeholder, whose first child is the row's view.
Slot *SlotTable::slotIn(const Place &place)
{
    if (!place.placeholder)
        return nullptr;
    const auto *view = place.placeholder->findChild<SlotView *>(QString(), Qt::FindDirectChildrenOnly);
    return view ? view->controller() : nullptr;
}

Slot *SlotTable::slotNumber(uint8_t number, SlotTab tab) const
{
    const std::vector<Place> &list = places(tab);
    // Looks up by position, not by the stored number: slot 3 is the third entry. The placeholders
    // must therefore be children of the page in slot order, starting at 1 and without gaps.
    if (number == 0 || number > list.size())
        return nullptr;
    return slotIn(list[number - 1]);
}

void SlotTable::checkboxStateChanged(Slot &slot)
{
    // Ticking or unticking one row ends a rename in the others, which keeps their typed names.
    for (const Place &place : importPlaces_) {
        Slot *other = slotIn(place);
        if (other && other != &slot && other->field()->isEditable())
            other->field()->setEditable(false);
    }
    // The button's tag has to equal the row's number, since selectAll fills the same set from
    // number().
    const auto number = static_cast<uint8_t>(slot.button()->tag());
    if (slot.button()->isChecked())
        selectedImportSlots_.insert(number);
    else
        selectedImportSlots_.erase(number);
    enableSelectionButtons();
}

void SlotTable::enableSelectionButtons()
{
    const bool anyTicked = !selectedImportSlots_.empty();
    setEnabled(controls_.importButton, anyTicked);
    setEnabled(controls_.eraseButton, anyTicked);
}

void SlotTable::selectAll()
{
    selectedImportSlots_.clear();
    for (const Place &place : importPlaces_) {
        Slot *slot = slotIn(place);
        if (!slot || !slot->occupied())
            continue;
        slot->setSelected(true);
        slot->sync();
        selectedImportSlots_.insert(slot->number());
    }
    // With no loop to tick, the buttons stay as they are.
    if (!selectedImportSlots_.empty())
        enableSelectionButtons();
}

// Leaves the rows of empty slots untouched, yet clears the whole set, so both buttons end up
// disabled.
void SlotTable::deselectAll()
{
    for (const Place &place : importPlaces_) {
        Slot *slot = slotIn(place);
        if (!slot || !slot->occupied())
            continue;
        slot->setSelected(false);
        slot->sync();
    }
    selectedImportSlots_.clear();
    enableSelectionButtons();
}

void SlotTable::endEditing()
{
    for (const Place &place : importPlaces_) {
        if (Slot *slot = slotIn(place))
            slot->endEditing();
    }
}

void SlotTable::plan(const ExportInfo &info, const QUrl &file, std::shared_ptr<const WavePeaks> outline)
{
    const uint8_t number = info.destination();
    Slot *slot = slotNumber(number, SlotTab::Export);
    slot->setExporting(file);
    slot->setExported(false);
    slot->waveform()->setPeaks(std::move(outline));
    // An earlier plan for this slot loses its converted file now, before insert_or_assign
    // overwrites the only record here of its path.
    if (const auto replaced = selectedExportSlots_.find(number); replaced != selectedExportSlots_.end())
        removeConverted(replaced->second.source());
    selectedExportSlots_.insert_or_assign(number, info);
    setEnabled(controls_.exportButton, true);
    if (slot->occupied() && controls_.warning)
        controls_.warning->show();
}

// Deletes just the converted file; the plan stays listed until exportRemoved.
void SlotTable::exportAboutToBeRemoved(Slot &slot)
{
    if (const auto plan = selectedExportSlots_.find(slot.number()); plan != selectedExportSlots_.end())
        removeConverted(plan->second.source());
}

void SlotTable::exportRemoved(Slot &slot)
{
    slot.setExported(false);
    selectedExportSlots_.erase(slot.number());
    setEnabled(controls_.exportButton, !selectedExportSlots_.empty());
    bool overwrite = false;
    // The warning stays while another occupied row still has a file planned. The removed row
    // counts as well for as long as its exporting() is set.
    for (const Place &place : exportPlaces_) {
        const Slot *row = slotIn(place);
        overwrite = overwrite || (row && row->occupied() && !row->exporting().isEmpty());
    }
    if (controls_.warning)
        controls_.warning->setVisible(overwrite);
    setMeterValueAndCaption(existingAndTeedUpExportSamples());
}

void SlotTable::deselectAllExportSlots()
{
    dropPlannedWrites();
    setEnabled(controls_.exportButton, false);
    for (const Place &place : exportPlaces_) {
        if (Slot *slot = slotIn(place)) {
            slot->setExporting(QUrl());
            slot->setExported(false);
        }
    }
    if (controls_.warning)
        controls_.warning->hide();
}

// The temporary converted files are of no use once their plans are gone.
void SlotTable::dropPlannedWrites()
{
    for (const auto &[slot, info] : selectedExportSlots_)
        removeConverted(info.source());
    selectedExportSlots_.clear();
}

// Frames per slot as they would be after the planned exports. Plans are entered after the existing
// loops and replace them: a slot holding 1000 frames with a 400-frame file planned counts as 400,
// not 1400. Existing loops are read from the import rows.
std::map<uint8_t, uint64_t> SlotTable::teedUpFrames() const
{
    std::map<uint8_t, uint64_t> frames;
    for (const Place &place : importPlaces_) {
        const Slot *slot = slotIn(place);
        if (slot && slot->occupied())
            frames[slot->number()] = slot->samples();
    }
    for (const auto &[key, info] : selectedExportSlots_) {
        // Bytes become whole frames; a remainder is dropped. A plan without a destination is not
        // counted.
        if (info.destination() != 0)
            frames[info.destination()] = info.bytes() / ZVKLoopFormat::FrameBytes;
    }
    return frames;
}

uint64_t SlotTable::existingAndTeedUpExportSamples() const
{
    return sum(teedUpFrames());
}

uint64_t SlotTable::existingAndTeedUpExportSamplesWithProposedExport(uint64_t frames, uint8_t slot) const
{
    std::map<uint8_t, uint64_t> teedUp = teedUpFrames();
    // The proposal replaces the slot's loop or earlier plan instead of adding to it: with 1000
    // frames in slot 1 and 600 in slot 2, proposing 900 for slot 2 gives 1900. Only the local copy
    // changes, so no plan is made.
    teedUp[slot] = frames;
    return sum(teedUp);
}
