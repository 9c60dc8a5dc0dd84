// ZVKUSBDevice: the status read, the poll and the on-demand queries.

#include <ZVKDevice/ZVKUSBDevice.h>

#include <ZVKDevice/ZVKDispatch.h>
#include <ZVKDevice/ZVKFirmwareVersion.h>
#include <ZVKDevice/ZVKLoopFormat.h>
#include <ZVKDevice/ZVKLog.h>

#include <algorithm>
#include <charconv>
#include <string>

namespace {
constexpr double PollPeriod = 5.0;
constexpr double MinimumPollGap = 1.0;
constexpr size_t LoopEntrySize = 6;
constexpr size_t LoopEntriesPerAnswer = 10;

uint32_t readU32(std::span<const uint8_t> bytes)
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8
           | static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Computes the answer on a worker and calls back there, both under the device lock.
template <typename Callback, typename Query>
bool answerOnWorker(std::recursive_mutex &deviceLock, Callback callback, Query query)
{
    if (!callback)
        return false;
    ZVKDispatchAsync(ZVKQueue::HighPriority, [&deviceLock, callback = std::move(callback), query] {
        std::lock_guard guard(deviceLock);
        callback(query());
    });
    return true;
}

// Why no device could have sent the table: a loop, or all of them together, longer than
// the device holds. Such sizes would have an import write gigabytes, or a few bytes where
// the 32-bit sizes wrap, so the table is not believed at all. Empty for a table that fits.
std::optional<std::string> impossibility(const ZVKLoopTable &table)
{
    uint64_t total = 0;
    for (const auto &[slot, loop] : table) {
        if (loop.samples > ZVKLoopFormat::CapacityFrames)
            return "slot " + std::to_string(slot) + " holds " + std::to_string(loop.samples) + " frames";
        total += loop.samples;
    }
    if (total > ZVKLoopFormat::CapacityFrames)
        return "the slots hold " + std::to_string(total) + " frames";
    return std::nullopt;
}

std::string elapsedLine(double seconds)
{
    char number[32];
    const auto end = std::to_chars(number, number + sizeof number, seconds).ptr;
    return "ELAPSED = " + std::string(number, end);
}
} // namespace

void ZVKUSBDevice::addLoops(ZVKLoopTable &table, std::span<const uint8_t> answer, int32_t firstAddress)
{
    const size_t entries = std::min(answer.size() / LoopEntrySize, LoopEntriesPerAnswer);
    for (size_t i = 0; i < entries; ++i) {
        const auto entry = answer.subspan(i * LoopEntrySize, LoopEntrySize);
        ZVKLoop loop;
        loop.samples = readU32(entry);
        loop.tempo = entry[4];
        loop.channel = entry[5];
        if (loop.samples == 0 || loop.tempo == 0 || loop.channel == 0)
            continue;
        loop.address = firstAddress + static_cast<int32_t>(i);
        // The device's own 32-bit arithmetic.
        loop.bytes = loop.samples * ZVKLoopFormat::FrameBytes;
        loop.alignedBytes = static_cast<uint32_t>(ZVKLoopFormat::alignedBytes(loop.bytes));
        table[loop.address + 1] = loop;
    }
}

std::optional<ZVKStatus> ZVKUSBDevice::status(bool withLoops)
{
    std::lock_guard guard(lock());
    if (!control(ZVKUSBCommand::Stage))
        return std::nullopt;
    const auto answer = query(ZVKUSBCommand::Remaining, ZVKUSBAnswerLength);
    if (!answer)
        return std::nullopt;
    const std::string versionText(answer->begin() + 4, answer->begin() + 8);
    auto version = ZVKFirmwareVersion::versionFromString(versionText);
    if (!version)
        return std::nullopt;

    ZVKStatus result;
    result.remaining = readU32(*answer);
    result.version = version;
    cache().version = version;
    if (!withLoops)
        return result;

    for (const auto &[code, firstAddress] : {std::pair{ZVKUSBCommand::LoopsLow, 0}, {ZVKUSBCommand::LoopsHigh, 10}}) {
        const auto entries = query(code, ZVKUSBLoopTableAnswerLength);
        if (!entries)
            return std::nullopt;
        addLoops(result.loops, *entries, firstAddress);
    }
    if (const auto reason = impossibility(result.loops)) {
        ZVKLog("IMPOSSIBLE LOOP TABLE :: " + *reason + ", more than the device holds");
        return std::nullopt;
    }
    return result;
}

void ZVKUSBDevice::timer(bool repeat)
{
    const double start = ZVKCurrentClock().now();
    // Runs on the main loop once the poll is over: logs its time and, for a periodic
    // poll, schedules the next one about a period after this one started.
    const auto finish = whileAlive([this, repeat, start] {
        const double elapsed = ZVKCurrentClock().now() - start;
        ZVKLog(elapsedLine(elapsed));
        if (repeat)
            scheduleTimer(std::max(MinimumPollGap, PollPeriod - elapsed));
    });
    ZVKDispatchAsync(ZVKQueue::HighPriority, [this, repeat, finish] {
        // A batch sets operation before it takes the lock, so this answers at once.
        if (!repeat || !busy()) {
            std::lock_guard guard(lock());
            auto current = status(true);
            if (current && (!repeat || !cache().status || !(*cache().status == *current))) {
                cache().status = *current;
                ZVKCurrentMainLoop().post(whileAlive([this, announced = std::move(*current), finish] {
                    if (auto listener = delegate())
                        listener->deviceInternalStateChanged(*this, announced);
                    finish();
                }));
                return;
            }
        }
        if (repeat)
            ZVKCurrentMainLoop().post(finish);
    });
}

std::optional<ZVKLoopTable> ZVKUSBDevice::loops()
{
    std::lock_guard guard(lock());
    auto current = status(true);
    if (!current)
        return std::nullopt;
    return std::move(current->loops);
}

uint32_t ZVKUSBDevice::remaining()
{
    std::lock_guard guard(lock());
    const auto current = status(false);
    return current ? current->remaining : 0;
}

bool ZVKUSBDevice::loops(std::function<void(std::optional<ZVKLoopTable>)> callback)
{
    return answerOnWorker(lock(), std::move(callback), [this] { return loops(); });
}

bool ZVKUSBDevice::remaining(std::function<void(uint32_t)> callback)
{
    return answerOnWorker(lock(), std::move(callback), [this] { return remaining(); });
}

std::shared_ptr<const ZVKFirmwareVersion> ZVKUSBDevice::version()
{
    std::lock_guard guard(lock());
    return cache().version;
}

std::string ZVKUSBDevice::name()
{
    return "ZVK7210";
}

bool ZVKUSBDevice::busy(bool *counterChanged)
{
    if (operation_ != NoOperation)
        return true;
    std::lock_guard guard(lock());
    if (stage() == ZVKUSBStageUpdate)
        return false;
    const auto answer = control(ZVKUSBCommand::Busy);
    if (!answer)
        return true;
    if (counterChanged)
        *counterChanged = answer->counter != autoincrement_;
    return !answer->accepted();
}

bool ZVKUSBDevice::busy()
{
    return busy(nullptr);
}
