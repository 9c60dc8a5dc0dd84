// ZVKUSBDevice: the loop batches: import, export and erase.

#include <ZVKDevice/ZVKUSBDevice.h>

#include "ZVKUSBMappedFile.h"

#include <ZVKDevice/ZVKDispatch.h>
#include <ZVKDevice/ZVKLog.h>
#include <ZVKDevice/ZVKLoopFormat.h>
#include <ZVKDevice/ZVKPlatform.h>
#include <ZVKDevice/ZVKWave.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <limits>
#include <new>
#include <string>

namespace {
bool isSlot(uint8_t slot)
{
    return slot >= ZVKLoopFormat::FirstSlot && slot <= ZVKLoopFormat::SlotCount;
}

// Once the receiver has dropped a loop, its buffer is a hole in the heap that the small
// allocations of the next status read split, so the next loop's buffer no longer fits
// there and the process would hold two loops. Handing the hole's pages back keeps an
// import at one loop of memory.
void releaseFreedMemory()
{
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}
// One log line per batch with the rate its loop audio moved at, so that the speed a real
// device reaches can be read from the log.
void logThroughput(const char *batch, uint32_t bytes, double seconds, const ZVKUSBBulkPlan &plan)
{
    if (bytes == 0)
        return;
    char line[160];
    const int length = std::snprintf(line, sizeof line, "%s :: %u bytes in %.3f s", batch, bytes, seconds);
    std::string text(line, static_cast<size_t>(std::max(length, 0)));
    if (seconds > 0) {
        std::snprintf(line, sizeof line, ", %.1f MB/s", bytes / seconds / 1e6);
        text += line;
    }
    std::snprintf(line, sizeof line, ", transfers of %u bytes, %u in flight", plan.transferBytes, plan.inFlight);
    ZVKLog(text + line);
}
} // namespace

// --- Bulk plan and streams ---

bool ZVKUSBBulkPlan::valid() const
{
    constexpr uint32_t PacketBytes = 512;
    constexpr uint64_t QueuedLimit = 16 * 1024 * 1024;
    return transferBytes != 0 && transferBytes % PacketBytes == 0 && inFlight != 0
           && uint64_t{transferBytes} * inFlight <= QueuedLimit;
}

bool ZVKUSBDevice::setBulkPlan(ZVKUSBBulkPlan plan)
{
    if (!plan.valid())
        return false;
    std::lock_guard guard(planMutex_);
    plan_ = plan;
    return true;
}

ZVKUSBBulkPlan ZVKUSBDevice::bulkPlan() const
{
    std::lock_guard guard(planMutex_);
    return plan_;
}

bool ZVKUSBDevice::stream(uint8_t pipe, size_t total, const std::function<bool(size_t, size_t)> &submit,
                          const std::function<void(uint32_t)> &moved)
{
    std::lock_guard guard(lock());
    if (!connection_)
        return false;
    const ZVKUSBBulkPlan plan = bulkPlan();
    std::deque<size_t> inFlight; // the lengths of the queued transfers, oldest first
    size_t submitted = 0;
    bool failed = false;
    ZVKTransferResult failure = ZVKTransferResult::Success;
    while (!failed) {
        while (!cancel_ && inFlight.size() < plan.inFlight && submitted < total) {
            const size_t length = std::min<size_t>(plan.transferBytes, total - submitted);
            if (!submit(submitted, length)) {
                failed = true;
                break;
            }
            inFlight.push_back(length);
            submitted += length;
        }
        if (failed || inFlight.empty())
            break;
        const ZVKBulkCompletion completion = connection_->reapPipe(pipe);
        const size_t length = inFlight.front();
        inFlight.pop_front();
        if (completion.result != ZVKTransferResult::Success || completion.transferred != length) {
            // A short transfer would leave a hole in the audio: a failure like any other.
            failed = true;
            failure = completion.result;
            break;
        }
        for (size_t piece = 0; piece < length; piece += ZVKUSBChunkSize)
            moved(static_cast<uint32_t>(std::min<size_t>(ZVKUSBChunkSize, length - piece)));
        if (cancel_ && !(submitted == total && inFlight.empty()))
            failed = true;
    }
    if (!inFlight.empty()) {
        connection_->abortPipe(pipe);
        for (; !inFlight.empty(); inFlight.pop_front())
            connection_->reapPipe(pipe);
    }
    // Only now, with the pipe empty, may a time-out's stall be cleared.
    succeeded(failure, pipe);
    return !failed && submitted == total;
}

void ZVKUSBDevice::stopTransfer(std::optional<uint8_t> abortPipe)
{
    if (abortPipe)
        abortBulkTransfer(*abortPipe);
    // The device's answer to the stop changes nothing here.
    control(ZVKUSBCommand::Stop);
}

ZVKUSBDevice::ChunkCallback ZVKUSBDevice::runningTotal(uint32_t &total, const ImportProgress &progress)
{
    return [this, &total, &progress](uint32_t bytes, uint8_t slotOrAddress) {
        if (cancel_)
            return;
        total += bytes;
        progress(total, slotOrAddress);
    };
}

bool ZVKUSBDevice::claimBatch(Operation operation)
{
    if (busy())
        return false;
    int32_t none = NoOperation;
    return operation_.compare_exchange_strong(none, operation);
}

void ZVKUSBDevice::runBatch(size_t steps, const std::function<bool(size_t)> &step, std::optional<uint8_t> abortPipe,
                            bool busyThroughCompletion, const BatchCompletion &completion)
{
    {
        std::lock_guard guard(lock());
        uint8_t count = 0;
        bool cancelled = false;
        for (size_t i = 0; i < steps; ++i) {
            if ((cancelled = cancel_))
                break;
            if (step(i))
                ++count;
            if ((cancelled = cancel_))
                break;
        }
        if (cancelled)
            stopTransfer(abortPipe);
        if (cancelled || !busyThroughCompletion)
            operation_ = NoOperation;
        completion(count);
    }
    operation_ = NoOperation;
}

// --- Import ---

std::optional<std::vector<uint8_t>> ZVKUSBDevice::importLoop(uint8_t slot, const ChunkCallback &chunk)
{
    if (!isSlot(slot) || !chunk)
        return std::nullopt;
    std::lock_guard guard(lock());
    const auto table = loops();
    if (!table)
        return std::nullopt;
    const auto entry = table->find(slot);
    if (entry == table->end())
        return std::nullopt;
    // The status read refuses tables longer than the device holds, so the sizes never wrap.
    const ZVKLoop &loop = entry->second;
    if (!ZVKUSBAccepted(control(ZVKUSBCommand::ImportLoop, static_cast<uint8_t>(loop.address), loop.channel)))
        return std::nullopt;

    // The audio goes straight behind the room for the WAV header, so the loop exists in
    // memory once.
    std::vector<uint8_t> wave;
    try {
        wave.resize(ZVKWave::HeaderSize + static_cast<size_t>(loop.alignedBytes));
    } catch (const std::bad_alloc &) {
        return std::nullopt;
    }
    uint8_t *const audio = wave.data() + ZVKWave::HeaderSize;
    const auto submit = [&](size_t offset, size_t length) {
        return connection_->submitRead(ZVKUSBReadPipe, std::span<uint8_t>(audio + offset, length));
    };
    if (!stream(ZVKUSBReadPipe, loop.alignedBytes, submit, [&](uint32_t bytes) { chunk(bytes, slot); }))
        return std::nullopt;
    // The device pads every loop to a multiple of 64 bytes; the padding is not audio.
    wave.resize(ZVKWave::HeaderSize + loop.bytes);
    if (!ZVKWave::writeWaveHeader(std::span<uint8_t, ZVKWave::HeaderSize>(wave.data(), ZVKWave::HeaderSize), loop.bytes,
                                  ZVKLoopFormat::Channels))
        return std::nullopt;
    return wave;
}

bool ZVKUSBDevice::importLoops(std::vector<uint8_t> slots, ImportProgress progress,
                               ImportPartialCompletion partialCompletion, BatchCompletion completion)
{
    if (!progress || !partialCompletion || !completion || slots.empty())
        return false;
    if (!claimBatch(ImportOperation))
        return false;
    cancel_ = false;
    ZVKDispatchAsync(ZVKQueue::HighPriority,
                     [this, slots = std::move(slots), progress = std::move(progress),
                      partialCompletion = std::move(partialCompletion), completion = std::move(completion)] {
                         uint32_t total = 0;
                         const ChunkCallback chunk = runningTotal(total, progress);
                         const auto importOne = [&](size_t i) {
                             auto wave = importLoop(slots[i], chunk);
                             const bool delivered = wave.has_value();
                             partialCompletion(std::move(wave), slots[i]);
                             if (delivered)
                                 releaseFreedMemory();
                             return delivered;
                         };
                         const double started = ZVKCurrentClock().now();
                         runBatch(slots.size(), importOne, ZVKUSBReadPipe, false, [&](uint8_t count) {
                             logThroughput("IMPORT", total, ZVKCurrentClock().now() - started, bulkPlan());
                             completion(count);
                         });
                     });
    return true;
}

// --- Export ---

uint32_t ZVKUSBDevice::exportLoop(const ExportInfo &info, const ChunkCallback &chunk)
{
    if (!chunk)
        return 0;
    std::lock_guard guard(lock());
    const auto file = ZVKUSBMappedFile::open(info.source());
    if (!file)
        return 0;
    const auto audio = ZVKWave::lpcm(file->bytes());
    // The device takes a 32-bit length; longer audio would be cut short without notice.
    if (!audio || audio->empty() || audio->size() > std::numeric_limits<uint32_t>::max())
        return 0;
    const auto length = static_cast<uint32_t>(audio->size());
    const auto address = static_cast<uint8_t>(info.destination() - 1);
    const auto occupied = static_cast<uint16_t>(static_cast<int16_t>(info.occupied()));

    if (!ZVKUSBAccepted(control(ZVKUSBCommand::OpenSlot, address, occupied)))
        return 0;
    if (!ZVKUSBAccepted(control(ZVKUSBCommand::AnnounceLength, static_cast<uint16_t>(length & 0xFFFF),
                                static_cast<uint16_t>(length >> 16))))
        return 0;
    const auto submit = [&](size_t offset, size_t piece) {
        return connection_->submitWrite(ZVKUSBWritePipe, audio->subspan(offset, piece));
    };
    if (!stream(ZVKUSBWritePipe, length, submit, [&](uint32_t bytes) { chunk(bytes, address); }))
        return 0;
    return length;
}

bool ZVKUSBDevice::exportLoops(std::map<uint8_t, ExportInfo> infos, ExportProgress progress,
                               ExportPartialCompletion partialCompletion, BatchCompletion completion)
{
    if (!progress || !partialCompletion || !completion || infos.empty())
        return false;
    if (!claimBatch(ExportOperation))
        return false;
    cancel_ = false;
    ZVKDispatchAsync(ZVKQueue::HighPriority,
                     [this, infos = std::move(infos), progress = std::move(progress),
                      partialCompletion = std::move(partialCompletion), completion = std::move(completion)] {
                         uint32_t total = 0;
                         const ChunkCallback chunk = runningTotal(total, progress);
                         // The map walks its slots in ascending order, one step each.
                         auto next = infos.begin();
                         const auto exportOne = [&](size_t) {
                             const auto &[slot, info] = *next++;
                             const uint32_t written = exportLoop(info, chunk);
                             partialCompletion(written, slot);
                             return written != 0;
                         };
                         const double started = ZVKCurrentClock().now();
                         runBatch(infos.size(), exportOne, ZVKUSBWritePipe, false, [&](uint8_t count) {
                             logThroughput("EXPORT", total, ZVKCurrentClock().now() - started, bulkPlan());
                             completion(count);
                         });
                     });
    return true;
}

// --- Erase ---

bool ZVKUSBDevice::eraseLoop(uint8_t slot)
{
    if (!isSlot(slot))
        return false;
    std::lock_guard guard(lock());
    if (!ZVKUSBAccepted(control(ZVKUSBCommand::Erase, static_cast<uint16_t>(slot - 1), 0)))
        return false;
    ZVKCurrentClock().sleep(ErasePause);
    return true;
}

bool ZVKUSBDevice::eraseLoops(std::vector<uint8_t> slots, BatchCompletion completion)
{
    if (!completion || slots.empty())
        return false;
    // An erase runs as operation 2, like an import; it has no bulk phase to abort, and it is
    // still busy inside its completion.
    if (!claimBatch(ImportOperation))
        return false;
    cancel_ = false;
    ZVKDispatchAsync(ZVKQueue::HighPriority, [this, slots = std::move(slots), completion = std::move(completion)] {
        runBatch(
            slots.size(), [&](size_t i) { return eraseLoop(slots[i]); }, std::nullopt, true, completion);
    });
    return true;
}
