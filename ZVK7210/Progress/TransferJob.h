#pragma once
// One import or export as its transfer thread and the main loop share it: the total, the
// bytes moved so far, the coalesced progress, and the slots that did not make it, which
// the end of the job tells the user in one alert.

#include "Progress/ProgressCoalescer.h"

#include <QCoreApplication>
#include <QString>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>

class TransferJob {
    Q_DECLARE_TR_FUNCTIONS(TransferJob)

public:
    enum class Shortfall {
        NotDelivered,    // the device gave no audio for the loop
        NotSaved,        // the loop's file could not be written
        NotWritten,      // the device took none of the file's bytes
        NotErased,       // the slot may still hold the loop it was to lose
        ReadBackDiffers, // the loop read back is not what was written
        NotReadBack,     // the loop was written, but not read back
    };

    // display shows a fraction on the main loop; it never gets more than 1.
    TransferJob(uint64_t totalBytes, ProgressCoalescer::Display display);

    uint64_t totalBytes() const { return totalBytes_; }

    // Any thread. Shows bytes as the fraction of the total moved so far.
    void showBytes(uint64_t bytes);
    // Any thread. Adds to the running count and shows it.
    void addBytes(uint64_t bytes);

    // Any thread.
    void noteShortfall(uint8_t slot, Shortfall shortfall);
    bool complete() const;
    // How many slots did not make it, and which.
    size_t shortfallCount() const;
    std::set<uint8_t> shortfallSlots() const;
    // Whether slots fell short, and all of them in that one way.
    bool onlyShortfall(Shortfall shortfall) const;
    // One sentence per kind of shortfall naming its slots, such as "Loops 3 and 9 could
    // not be read from the 7210."; empty when every slot made it.
    QString shortfallText() const;
    // "3", "3 and 9", "2, 4 and 7".
    static QString listed(const std::set<uint8_t> &slotNumbers);

private:
    const uint64_t totalBytes_;
    std::atomic<uint64_t> running_ = 0;
    std::shared_ptr<ProgressCoalescer> progress_;
    mutable std::mutex mutex_;
    std::map<Shortfall, std::set<uint8_t>> shortfalls_;
};
