#pragma once
// Listening: a row's play button (or Space on its name) plays what the row holds, a planned
// file from its converted samples, a device loop once it has been read like a one-loop
// import, with the progress window and its Cancel. Pressing again, Escape or playing
// another row stops it, and so does the row losing what plays (its plan or its loop). Playing itself never touches the device, so it never holds the
// device's lock; only the read does, as any batch.

#include "Listening/Player.h"
#include "Slot/SlotTab.h"

#include <ZVKDevice/ZVKStatus.h>

#include <QTimer>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class Slot;
class SlotTable;
class TransferJob;
class TransferWindows;

class ListeningFlow : public std::enable_shared_from_this<ListeningFlow> {
public:
    // Make it with std::make_shared: the device's reports find it through a weak pointer.
    ListeningFlow(SlotTable &table, TransferWindows &windows);
    ~ListeningFlow();

    // The row's play button: plays the row, or stops it when it is the one playing.
    void playButtonClicked(Slot &slot);
    // Nothing plays any more; a read for listening is cancelled.
    void stop();
    // The device went: what was read from it is no longer known to be on it.
    void deviceWentAway();
    // Quitting: playback stops and the loop read for it goes.
    void quit();

    // The row playing, or whose loop is being read to be played.
    struct Row {
        SlotTab tab;
        uint8_t number;
        bool operator==(const Row &) const = default;
    };
    std::optional<Row> current() const { return current_; }
    bool reading() const { return reading_; }
    Player &player() { return player_; }
    // The play buttons follow whether an output is there.
    void showAvailability();
    // Told whenever a row starts or stops playing or being read for it.
    void setListeningChanged(std::function<void(bool listening)> changed) { listeningChanged_ = std::move(changed); }

private:
    void listenToDeviceLoop(const Row &row);
    void readEnded(const Row &row, const std::shared_ptr<TransferJob> &job);
    void start(const Row &row, const std::filesystem::path &file);
    bool rowStillHolds() const;
    void show(const Row &row, bool playing);
    void forgetHeardLoop();
    void stopped();

    SlotTable &table_;
    TransferWindows &windows_;
    Player player_;
    QTimer playhead_;
    std::optional<Row> current_;
    std::filesystem::path playing_;
    bool reading_ = false;

    // The last device loop read for listening, kept to be heard again while its slot holds it.
    struct HeardLoop {
        uint8_t number = 0;
        ZVKLoop entry;
        std::filesystem::path file;
    };
    std::optional<HeardLoop> heard_;
    std::function<void(bool)> listeningChanged_;
};
