// AppDelegate: the device's three notices, the slot rows that follow its loop table, and
// the space meter with the writes that are planned but not yet carried out.

#include "AppDelegate.h"

#include "About/About.h"
#include "Views/ArtworkButton.h"
#include "Application/DeviceFlows.h"
#include "Application/Window.h"
#include "Misc/PostBack.h"
#include "Views/ImageView.h"
#include "Views/ViewHelpers.h"
#include "Slot/SlotView.h"

#include <ZVKDevice/ZVKLoopFormat.h>
#include <ZVKDevice/ZVKUSBDevice.h>

#include <QLabel>

namespace {

// Keeps the slot rows, both selections and the space meter in step with the loop device. A
// connection clears the old state and asks for the loop table, which arrives later and fills the
// rows; each later status rewrites the rows but keeps the ticks and plans that still apply; a
// disconnection empties everything. The meter is then computed from the import rows and the
// planned writes, so the rows must be updated before it. Notices from other device models are
// ignored.
constexpr uint64_t FramesPerSecond = ZVKLoopFormat::SampleRate;
constexpr uint64_t FramesPerMinute = 60 * FramesPerSecond;
// The comparison is strict. At the 44,100 frames a second these figures imply, exactly 241 s left
// is still green, and one frame less turns the bar orange just as the caption drops from 4 min, 1
// sec to 4 min, 0 sec. Red follows the same pattern at 61 s.
constexpr uint64_t OrangeBelowFrames = 10'628'100; // 241 s left
constexpr uint64_t RedBelowFrames = 2'690'100;     // 61 s left
constexpr int MeterFullWidth = 240;

// Shown while the device's use of space is not known. It repeats by hand the wording of
// setMeterValueAndCaption, so a change of format or capacity has to be made in both places.
const QString FullCaption = QStringLiteral("Space remaining: 24 min, 0 sec");

bool isLoopDevice(const ZVKDevice &device)
{
    return device.model() == ZVKDevice::USBModel;
}

// Null means the slot holds no loop. The pointer leads into the table and is good only as long as
// the table lives.
const ZVKLoop *entryFor(const ZVKLoopTable &table, uint8_t number)
{
    const auto entry = table.find(number);
    return entry == table.end() ? nullptr : &entry->second;
}

// Leaves the occupied flag to the caller, which clears it first; the refresh comes last so that
// the row is redrawn with the zeros.
void forgetLoop(Slot &slot)
{
    slot.setBytes(0);
    slot.setSamples(0);
    slot.setAlignedBytes(0);
    slot.refresh();
}

} // namespace

bool AppDelegate::makeSlot(QWidget *placeholder, uint8_t number, int32_t context)
{
    std::unique_ptr<Slot> slot = Slot::slotNumber(number, context);
    // A weak reference, since the delegate owns the rows and a strong one back would keep both
    // alive for good.
    slot->setDelegate(weak_from_this());
    slot->view()->setParent(placeholder);
    slot->view()->move(0, 0);
    // Setting a parent hides a widget, so it has to be shown again.
    slot->view()->show();
    slotRows_.push_back(std::move(slot));
    return true;
}

// A row is found through its placeholder, whose first child is the row's view.
Slot *AppDelegate::slotIn(const SlotPlace &place)
{
    if (!place.placeholder)
        return nullptr;
    const auto *view = place.placeholder->findChild<SlotView *>(QString(), Qt::FindDirectChildrenOnly);
    return view ? view->controller() : nullptr;
}

// Slot numbers start at 1 and the places are stored in number order, so slot 1 is index 0. A
// context other than ImportContext selects the export rows.
Slot *AppDelegate::slotNumber(uint8_t number, int32_t context)
{
    const std::vector<SlotPlace> &places = context == ImportContext ? importSlots_ : exportSlots_;
    if (number == 0 || number > places.size())
        return nullptr;
    return slotIn(places[number - 1]);
}

// The temporary converted files are of no use once their plans are gone.
void AppDelegate::dropPlannedWrites()
{
    for (const auto &[slot, info] : selectedExportSlots_)
        DeviceFlows::removeConverted(info.source());
    selectedExportSlots_.clear();
}

// A write planned while no device was there was never measured against this device's
// loops: the connection drops it from the rows as well, so a row never shows a plan that
// Export would not carry out.
void AppDelegate::deviceIsConnected(ZVKDevice &device)
{
    if (!isLoopDevice(device) || !window_)
        return;
    if (firmwareUpdater_)
        firmwareUpdater_->check();
    if (about_)
        about_->window()->update();

    selectedImportSlots_.clear();
    deselectAllExportSlots();
    enableSelectionButtons();
    window_->selectAllButton()->setEnabled(true);
    window_->deselectAllButton()->setEnabled(true);

    // An empty bar and the full caption stand in until the loop table arrives.
    setWidth(window_->meter(), 0);
    window_->meterCaption()->setText(FullCaption);
    window_->meter()->show();
    window_->meterTrack()->show();
    window_->meterCaption()->show();

    auto *loopDevice = dynamic_cast<ZVKUSBDevice *>(&device);
    if (!loopDevice)
        return;
    // The answer can come after the delegate is gone. The callback holds only a weak reference, so
    // a pending request does not keep the delegate alive.
    loopDevice->loops([weakSelf = weak_from_this()](std::optional<ZVKLoopTable> table) {
        postWhileAlive(weakSelf, [table = std::move(table)](AppDelegate &self) {
            // A failed read counts as an empty table, which shows every row as empty.
            self.applyConnectedLoopTable(table.value_or(ZVKLoopTable()));
        });
    });
}

void AppDelegate::applyConnectedLoopTable(const ZVKLoopTable &table)
{
    for (const std::vector<SlotPlace> *places : {&importSlots_, &exportSlots_}) {
        for (const SlotPlace &place : *places) {
            Slot *slot = slotIn(place);
            if (!slot)
                continue;
            // Each row is emptied first and filled only if the table lists it. An empty row's old
            // sample count does no harm to the meter, as teedUpFrames skips rows that are not
            // occupied.
            slot->setOccupied(false);
            slot->refresh();
            if (const ZVKLoop *loop = entryFor(table, place.number)) {
                slot->setOccupied(true);
                slot->setSamples(loop->samples);
                slot->setBytes(loop->bytes);
                slot->setAlignedBytes(loop->alignedBytes);
                slot->refresh();
            }
        }
    }
    setMeterValueAndCaption(existingAndTeedUpExportSamples());
}

// A selection survives a new loop table only on rows that still hold a loop.
void AppDelegate::deviceInternalStateChanged(ZVKDevice &device, const ZVKStatus &status)
{
    if (!isLoopDevice(device) || !window_)
        return;
    if (about_)
        about_->window()->update();

    // Copied because the set is cleared on the next line and rebuilt in the loop. With 2 and 5
    // ticked and a table listing 2 and 7, slot 2 stays ticked, 5 is dropped and 7 is filled but
    // not ticked.
    const std::set<uint8_t> previousSelection = selectedImportSlots_;
    selectedImportSlots_.clear();
    const ZVKLoopTable &table = status.loops;

    for (const SlotPlace &place : importSlots_) {
        Slot *slot = slotIn(place);
        if (!slot)
            continue;
        slot->setOccupied(false);
        slot->refresh();
        const ZVKLoop *loop = entryFor(table, place.number);
        if (!loop)
            continue;
        const bool kept = previousSelection.count(place.number) > 0;
        slot->setOccupied(true);
        slot->setSelected(kept);
        slot->setSamples(loop->samples);
        slot->setBytes(loop->bytes);
        slot->setAlignedBytes(loop->alignedBytes);
        slot->refresh();
        if (kept)
            selectedImportSlots_.insert(place.number);
    }
    // Comes after the loop, when the selection is complete again.
    enableSelectionButtons();

    bool overwrite = false;
    for (const SlotPlace &place : exportSlots_) {
        Slot *slot = slotIn(place);
        if (!slot)
            continue;
        slot->setOccupied(false);
        slot->refresh();
        const auto plan = selectedExportSlots_.find(place.number);
        ExportInfo *planned = plan == selectedExportSlots_.end() ? nullptr : &plan->second;
        // Plans survive a status change, but whether they overwrite a loop is decided afresh from
        // each table. If slot 4 is planned and the table lists it, the plan is marked and the
        // warning shows; once the loop is gone, the mark is cleared.
        if (planned)
            planned->setOccupied(false);
        const ZVKLoop *loop = entryFor(table, place.number);
        if (!loop)
            continue;
        slot->setOccupied(true);
        slot->setSamples(loop->samples);
        slot->setBytes(loop->bytes);
        slot->refresh();
        if (planned) {
            planned->setOccupied(true);
            overwrite = true;
        }
    }
    window_->warning()->setVisible(overwrite);
    setMeterValueAndCaption(existingAndTeedUpExportSamples());
}

void AppDelegate::deviceHasBeenDisconnected(ZVKDevice &device)
{
    if (!isLoopDevice(device) || !window_)
        return;
    if (about_)
        about_->window()->update();

    selectedImportSlots_.clear();
    // Deletes the converted files as well; the export rows that showed these plans are reset in
    // the last loop.
    dropPlannedWrites();
    for (QWidget *button : std::initializer_list<QWidget *>{window_->importButton(), window_->eraseButton(),
                                                            window_->selectAllButton(), window_->deselectAllButton()})
        button->setEnabled(false);
    window_->meter()->hide();
    window_->meterTrack()->hide();
    window_->meterCaption()->hide();
    setWidth(window_->meter(), 0);
    window_->meterCaption()->setText(FullCaption);

    for (const SlotPlace &place : importSlots_) {
        if (Slot *slot = slotIn(place)) {
            slot->setOccupied(false);
            // The rename ends before the custom name is cleared, so nothing that ending it may
            // store is left over for the next device.
            slot->endEditing();
            slot->setCustomImportName(QString());
            forgetLoop(*slot);
        }
    }
    for (const SlotPlace &place : exportSlots_) {
        if (Slot *slot = slotIn(place)) {
            slot->setExporting(QUrl());
            slot->setExported(false);
            slot->setOccupied(false);
            forgetLoop(*slot);
        }
    }
}

// Keyed by slot, so a planned write replaces the loop it will overwrite instead of adding to it: a
// loop of 100,000 frames in slot 3 with a plan of 60,000 for the same slot counts as 60,000. The
// import rows alone supply the existing loops, since both tabs show the same ones.
std::map<uint8_t, uint64_t> AppDelegate::teedUpFrames() const
{
    std::map<uint8_t, uint64_t> frames;
    for (const SlotPlace &place : importSlots_) {
        const Slot *slot = slotIn(place);
        if (slot && slot->occupied())
            frames[slot->number()] = slot->samples();
    }
    for (const auto &[key, info] : selectedExportSlots_) {
        // Destination 0 is no slot and is left out. The plan's size is in bytes and is turned into
        // frames here.
        if (info.destination() != 0)
            frames[info.destination()] = info.bytes() / PlannedWriteFrameBytes;
    }
    return frames;
}

namespace {

uint64_t sum(const std::map<uint8_t, uint64_t> &frames)
{
    uint64_t total = 0;
    for (const auto &[slot, count] : frames)
        total += count;
    return total;
}

} // namespace

uint64_t AppDelegate::existingAndTeedUpExportSamples() const
{
    return sum(teedUpFrames());
}

// Works on a local map, so nothing is planned by asking. The proposal replaces what the slot
// already counts for: a total of 500 with 200 in slot 4 becomes 600 for a proposed 300. The result
// is not capped and can exceed the capacity.
uint64_t AppDelegate::existingAndTeedUpExportSamplesWithProposedExport(uint64_t frames, uint8_t slot) const
{
    std::map<uint8_t, uint64_t> teedUp = teedUpFrames();
    teedUp[slot] = frames;
    return sum(teedUp);
}

void AppDelegate::setMeterValueAndCaption(uint64_t usedFrames)
{
    if (!window_)
        return;
    // Capped so that the unsigned subtraction below cannot wrap round when more is planned than
    // fits.
    const uint64_t used = std::min(usedFrames, CapacityFrames);
    const uint64_t left = CapacityFrames - used;
    ImageView *meter = window_->meter();
    // Red is tested first, because anything below its limit is below the orange one too.
    meter->setImageName(left < RedBelowFrames      ? QStringLiteral("Meter_bar_red")
                        : left < OrangeBelowFrames ? QStringLiteral("Meter_bar_orange")
                                                   : QStringLiteral("Meter_bar_green"));
    // Divided as doubles, since integers would give 0 until the device is full. Half the capacity
    // used gives 120 of the 240 width.
    setWidth(meter, qRound(double(used) / double(CapacityFrames) * MeterFullWidth));
    const uint64_t minutes = left / FramesPerMinute;
    // Whole seconds left, less those already counted as minutes, with part seconds dropped: 92 s
    // left gives 1 min, 32 sec.
    const uint64_t seconds = left / FramesPerSecond - minutes * 60;
    window_->meterCaption()->setText(QStringLiteral("Space remaining: %1 min, %2 sec").arg(minutes).arg(seconds));
}
