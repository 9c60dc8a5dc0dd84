/*
 * Plays the audio of one row at a time and moves a playhead over its waveform. A planned export
 * plays straight from its converted file; a loop on the device is first read into a temporary
 * file, which is kept so that the same loop can be played again without another read. The current
 * row is set both while its loop is read and while it plays, and a flag tells the two apart. The
 * transfer thread writes the file and posts it to the main thread, where the end of the read
 * starts playback. Playback that ends, by itself or by a stop, is tidied up through the player's
 * signal.
 */
#include "ListeningFlow.h"

#include "DeviceFlows.h"
#include "TransferWindows.h"

#include "Misc/PostBack.h"
#include "Progress/TransferJob.h"
#include "Slot/PlayButton.h"
#include "Slot/Slot.h"
#include "Slot/SlotTable.h"
#include "Slot/SlotWaveform.h"
#include "Wave/Wave.h"
#include "Wave/WavePeaks.h"

#include <ZVKDevice/ZVKLoopFormat.h>
#include <ZVKDevice/ZVKUSBDevice.h>

#include <QUuid>

#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace {

// The playhead moves this often, in milliseconds: smooth enough at a pixel a column.
constexpr int PlayheadInterval = 40;

void removeFile(const std::filesystem::path &file)
{
    // Takes the empty path of a failed write as well, and the error code keeps a failed removal
    // from throwing.
    std::error_code ignored;
    if (!file.empty())
        std::filesystem::remove(file, ignored);
}

// A loop read for listening, in the converted files' folder (the user's alone, emptied at
// the next start should this run not end well); empty when it could not be written.
std::filesystem::path writeHeardLoop(const std::vector<uint8_t> &wave)
{
    const std::filesystem::path folder = Wave::temporaryFolder();
    if (folder.empty())
        return {};
    const std::filesystem::path file =
        folder / ("heard-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() + ".wav");
    // O_EXCL makes the open fail rather than reuse an existing file, and mode 0600 keeps the audio
    // readable by its owner only.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return {};
    size_t written = 0;
    while (written < wave.size()) {
        // A write may take fewer bytes than asked: if 4096 of 10000 go out, the next call starts
        // at offset 4096 with 5904 left.
        const ssize_t now = ::write(fd, wave.data() + written, wave.size() - written);
        if (now <= 0)
            break;
        written += size_t(now);
    }
    // close() comes first in the test so that the descriptor is closed even after a short write;
    // an incomplete file is never handed to the player.
    if (::close(fd) != 0 || written != wave.size()) {
        removeFile(file);
        return {};
    }
    return file;
}

} // namespace

ListeningFlow::ListeningFlow(SlotTable &table, TransferWindows &windows) : table_(table), windows_(windows)
{
    playhead_.setInterval(PlayheadInterval);
    // The player is the context object of these connections, so they end with it and cannot call
    // into a flow that is gone.
    QObject::connect(&playhead_, &QTimer::timeout, &player_, [this] {
        if (!current_ || reading_)
            return;
        if (!rowStillHolds()) {
            // Only the player is stopped here; the timer, the current row and its button are reset
            // in stopped(), through the player's signal.
            player_.stop();
            return;
        }
        if (Slot *slot = table_.slotNumber(current_->number, current_->tab))
            slot->waveform()->setPlayhead(player_.position());
    });
    QObject::connect(&player_, &Player::stopped, &player_, [this] { stopped(); });
    QObject::connect(&player_, &Player::availabilityChanged, &player_, [this] {
        if (!player_.unavailableReason().isEmpty())
            stop();
        showAvailability();
    });
}

// The table must outlive the flow, since stopping can still reset a row's button and waveform.
ListeningFlow::~ListeningFlow()
{
    quit();
}

void ListeningFlow::showAvailability()
{
    const QString reason = player_.unavailableReason();
    for (const SlotTab tab : {SlotTab::Import, SlotTab::Export}) {
        for (const SlotTable::Place &place : table_.places(tab)) {
            if (Slot *slot = table_.slotNumber(place.number, tab))
                slot->playButton()->setUnavailable(reason);
        }
    }
}

void ListeningFlow::playButtonClicked(Slot &slot)
{
    const Row row{slot.tab(), slot.number()};
    // The current row is also set during a read, so a second press gives up a loop that is not
    // playing yet.
    if (current_ == row) {
        stop();
        return;
    }
    stop();
    if (!player_.unavailableReason().isEmpty() || !slot.playable())
        return;
    const auto plan = table_.selectedExportSlots().find(slot.number());
    // An export row plays its planned file only until that has been written; after that it falls
    // through to the loop on the device.
    if (!slot.isImport() && !slot.exporting().isEmpty() && !slot.exported()
        && plan != table_.selectedExportSlots().end()) {
        start(row, plan->second.source());
        return;
    }
    const std::optional<ZVKLoop> entry = table_.loopEntry(slot.number());
    // The whole table entry is compared, not just the slot number, so a loop changed since it was
    // heard is read again.
    if (heard_ && entry && heard_->number == slot.number() && heard_->entry == *entry) {
        start(row, heard_->file);
        return;
    }
    listenToDeviceLoop(row);
}

void ListeningFlow::listenToDeviceLoop(const Row &row)
{
    const std::optional<ZVKLoop> entry = table_.loopEntry(row.number);
    if (!entry)
        return;
    ZVKUSBDevice *device = DeviceFlows::freeLoopDevice();
    if (!device)
        return;
    // One heard file is kept at most. It goes only now that the device is known to be free, so a
    // press met by the busy alert does not lose it.
    forgetHeardLoop();
    current_ = row;
    // Set before show(), which leaves the playhead off while a loop is being read.
    reading_ = true;
    show(row, true);

    const std::shared_ptr<TransferJob> job = windows_.start(entry->bytes, SlotTab::Import, 1);
    const std::weak_ptr<ListeningFlow> weakSelf = weak_from_this();
    const auto progress = [job](uint32_t received, uint8_t) { job->showBytes(received); };
    const auto partialCompletion = [weakSelf, job, number = row.number,
                                    entry = *entry](std::optional<std::vector<uint8_t>> wave, uint8_t) {
        if (!wave)
            return;
        job->addBytes(wave->size());
        // On the transfer thread: the file and the outline are made from the bytes in memory.
        std::shared_ptr<const WavePeaks> outline = outlineOfWave(*wave);
        std::filesystem::path file = writeHeardLoop(*wave);
        // Posted ahead of the completion's own post, as readEnded() looks for the file in heard_.
        // If the flow is gone by then, the last argument deletes the file, which nobody else
        // knows.
        postWhileAlive(
            weakSelf,
            [number, entry, file, outline](ListeningFlow &self) {
                self.table_.rememberOutline(number, entry, outline);
                if (!file.empty())
                    self.heard_ = HeardLoop{number, entry, file};
            },
            [file] { removeFile(file); });
    };
    const auto completion = [weakSelf, job, row](uint8_t) {
        postWhileAlive(weakSelf, [row, job](ListeningFlow &self) { self.readEnded(row, job); });
    };
    if (!device->importLoops({row.number}, progress, partialCompletion, completion)) {
        reading_ = false;
        current_.reset();
        show(row, false);
        windows_.refused();
    }
}

// A read cut short by Cancel, by pressing again or by the device going plays nothing.
void ListeningFlow::readEnded(const Row &row, const std::shared_ptr<TransferJob> &)
{
    windows_.closeProgress();
    windows_.liftShield();
    // Worked out before reading_ is cleared: stop() empties current_, so a read given up by then
    // no longer matches its row.
    const bool wanted = reading_ && current_ == row;
    reading_ = false;
    if (!wanted)
        return;
    current_.reset();
    show(row, false);
    // Still empty when no loop arrived or its file could not be written, because the earlier one
    // was forgotten before the read.
    if (heard_ && heard_->number == row.number)
        start(row, heard_->file);
}

// A plan removed, replaced or written, or a loop erased, overwritten or renamed, takes its
// playback with it: the row no longer holds what plays.
bool ListeningFlow::rowStillHolds() const
{
    // The path being played tells a heard loop from a plan. The caller must have checked that
    // current_ is set.
    if (heard_ && playing_ == heard_->file) {
        const std::optional<ZVKLoop> entry = table_.loopEntry(current_->number);
        return heard_->number == current_->number && entry && *entry == heard_->entry;
    }
    const auto plan = table_.selectedExportSlots().find(current_->number);
    return plan != table_.selectedExportSlots().end() && plan->second.source() == playing_;
}

void ListeningFlow::start(const Row &row, const std::filesystem::path &file)
{
    // State changes only after the player has accepted the file, so a refusal leaves the row
    // looking idle.
    if (!player_.play(file))
        return;
    playing_ = file;
    current_ = row;
    show(row, true);
    playhead_.start();
}

void ListeningFlow::show(const Row &row, bool playing)
{
    Slot *slot = table_.slotNumber(row.number, row.tab);
    if (!slot)
        return;
    slot->playButton()->setPlaying(playing);
    slot->waveform()->setPlayhead(playing && !reading_ ? std::optional<double>(0.0) : std::nullopt);
    if (listeningChanged_)
        listeningChanged_(playing);
}

void ListeningFlow::stop()
{
    if (reading_) {
        // The read ends through its completion, which plays nothing now.
        const Row row = *current_;
        current_.reset();
        show(row, false);
        if (ZVKDevice *device = DeviceFlows::loopDevice())
            device->cancelTransfer();
        return;
    }
    player_.stop();
}

void ListeningFlow::stopped()
{
    playhead_.stop();
    if (!current_)
        return;
    // Copied because current_ is emptied before show(), which still needs the row.
    const Row row = *current_;
    current_.reset();
    show(row, false);
}

void ListeningFlow::deviceWentAway()
{
    // Its plans go with it, and its loops may not be what the next device holds.
    stop();
    forgetHeardLoop();
}

void ListeningFlow::quit()
{
    // Playback stops before the file it may be using is deleted.
    stop();
    forgetHeardLoop();
}

void ListeningFlow::forgetHeardLoop()
{
    if (heard_)
        removeFile(heard_->file);
    heard_.reset();
}
