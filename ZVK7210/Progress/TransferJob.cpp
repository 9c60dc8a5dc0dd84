/*
 * Gathers what a transfer reports, from whichever thread, into a progress fraction and a record of
 * slots that fell short. Byte counts go through showBytes to the coalescer, with addBytes keeping
 * a running sum on an atomic. Shortfalls go into a map from kind to slot numbers, guarded by a
 * mutex that is not recursive, so a method holding it must not call another that locks it.
 */
#include "TransferJob.h"

#include <QStringList>

#include <algorithm>

// "3", "3 and 9", "2, 4 and 7".
QString TransferJob::listed(const std::set<uint8_t> &slotNumbers)
{
    // The set is sorted and free of duplicates, so the numbers come out ascending. For 2, 4 and 7
    // the text grows from "2" to "2, 4" to "2, 4 and 7"; an empty set gives an empty string.
    QString list;
    size_t taken = 0;
    for (const uint8_t slot : slotNumbers) {
        const QString number = QString::number(slot);
        if (++taken == 1)
            list = number;
        else if (taken == slotNumbers.size())
            list = TransferJob::tr("%1 and %2", "the last two of a list of slot numbers").arg(list, number);
        else
            list = TransferJob::tr("%1, %2", "a list of slot numbers").arg(list, number);
    }
    return list;
}

TransferJob::TransferJob(uint64_t totalBytes, ProgressCoalescer::Display display)
    : totalBytes_(totalBytes), progress_(ProgressCoalescer::create(std::move(display)))
{
}

// The device counts alignment padding and headers that the total leaves out, so the
// count may pass the total a little; the bar stops at the end of its track.
void TransferJob::showBytes(uint64_t bytes)
{
    // A total of zero has no fraction, so nothing is reported and the division is never reached.
    if (totalBytes_ != 0)
        progress_->report(std::min(1.0, static_cast<double>(bytes) / static_cast<double>(totalBytes_)));
}

void TransferJob::addBytes(uint64_t bytes)
{
    // The atomic addition returns the new sum, so no second read is needed. A direct call to
    // showBytes leaves this sum alone.
    showBytes(running_ += bytes);
}

void TransferJob::noteShortfall(uint8_t slot, Shortfall shortfall)
{
    std::lock_guard guard(mutex_);
    // The kind's set is created on its first slot, so no kind is ever present with an empty set;
    // complete and onlyShortfall rely on that. Noting the same slot and kind again changes
    // nothing.
    shortfalls_[shortfall].insert(slot);
}

bool TransferJob::complete() const
{
    std::lock_guard guard(mutex_);
    return shortfalls_.empty();
}

size_t TransferJob::shortfallCount() const
{
    std::lock_guard guard(mutex_);
    size_t count = 0;
    for (const auto &[shortfall, slotNumbers] : shortfalls_)
        count += slotNumbers.size();
    return count;
}

std::set<uint8_t> TransferJob::shortfallSlots() const
{
    std::lock_guard guard(mutex_);
    std::set<uint8_t> all;
    // Merging the sets leaves a slot noted under two kinds in the result once.
    for (const auto &[shortfall, slotNumbers] : shortfalls_)
        all.insert(slotNumbers.begin(), slotNumbers.end());
    return all;
}

bool TransferJob::onlyShortfall(Shortfall shortfall) const
{
    std::lock_guard guard(mutex_);
    return shortfalls_.size() == 1 && shortfalls_.contains(shortfall);
}

QString TransferJob::shortfallText() const
{
    std::lock_guard guard(mutex_);
    QStringList sentences;
    // The map is ordered by kind, so the sentences follow the order of the Shortfall enumerators,
    // not the order of the failures.
    for (const auto &[shortfall, slotNumbers] : shortfalls_) {
        const int count = static_cast<int>(slotNumbers.size());
        const QString list = listed(slotNumbers);
        // There is no default case: a new kind of shortfall needs its own sentence here, or its
        // slots go unmentioned.
        switch (shortfall) {
        case Shortfall::NotDelivered:
            // The count only selects the singular or plural translation; the slot numbers come in
            // through %1.
            sentences << tr("Loop(s) %1 could not be read from the 7210.", nullptr, count).arg(list);
            break;
        case Shortfall::NotSaved:
            sentences << tr("Loop(s) %1 could not be saved in the chosen folder.", nullptr, count).arg(list);
            break;
        case Shortfall::NotWritten:
            sentences << tr("Slot(s) %1 could not be written to the 7210.", nullptr, count).arg(list);
            break;
        case Shortfall::NotErased:
            sentences << tr("Slot(s) %1 could not be erased.", nullptr, count).arg(list);
            break;
        case Shortfall::ReadBackDiffers:
            sentences << tr("Slot(s) %1 read back different from what was written.", nullptr, count).arg(list);
            break;
        case Shortfall::NotReadBack:
            sentences << tr("Slot(s) %1 written but not read back.", nullptr, count).arg(list);
            break;
        }
    }
    return sentences.join(QLatin1Char('\n'));
}
