#include "TransferJob.h"

#include <QStringList>

#include <algorithm>

namespace {

// "Loop 3", "Loops 3 and 9", "Slots 2, 4 and 7".
QString numbered(const QString &one, const QString &many, const std::set<uint8_t> &slotNumbers)
{
    QStringList numbers;
    for (const uint8_t slot : slotNumbers)
        numbers << QString::number(slot);
    if (numbers.size() == 1)
        return one + QLatin1Char(' ') + numbers.first();
    const QString last = numbers.takeLast();
    return QStringLiteral("%1 %2 and %3").arg(many, numbers.join(QStringLiteral(", ")), last);
}

} // namespace

TransferJob::TransferJob(uint64_t totalBytes, ProgressCoalescer::Display display)
    : totalBytes_(totalBytes), progress_(ProgressCoalescer::create(std::move(display)))
{
}

// The device counts alignment padding and headers that the total leaves out, so the
// count may pass the total a little; the bar stops at the end of its track.
void TransferJob::showBytes(uint64_t bytes)
{
    if (totalBytes_ != 0)
        progress_->report(std::min(1.0, static_cast<double>(bytes) / static_cast<double>(totalBytes_)));
}

void TransferJob::addBytes(uint64_t bytes)
{
    showBytes(running_ += bytes);
}

void TransferJob::noteShortfall(uint8_t slot, Shortfall shortfall)
{
    std::lock_guard guard(mutex_);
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

QString TransferJob::shortfallText() const
{
    std::lock_guard guard(mutex_);
    QStringList sentences;
    for (const auto &[shortfall, slotNumbers] : shortfalls_) {
        switch (shortfall) {
        case Shortfall::NotDelivered:
            sentences << numbered(QStringLiteral("Loop"), QStringLiteral("Loops"), slotNumbers)
                             + QStringLiteral(" could not be read from the 7210.");
            break;
        case Shortfall::NotSaved:
            sentences << numbered(QStringLiteral("Loop"), QStringLiteral("Loops"), slotNumbers)
                             + QStringLiteral(" could not be saved in the chosen folder.");
            break;
        case Shortfall::NotWritten:
            sentences << numbered(QStringLiteral("Slot"), QStringLiteral("Slots"), slotNumbers)
                             + QStringLiteral(" could not be written to the 7210.");
            break;
        }
    }
    return sentences.join(QLatin1Char('\n'));
}
