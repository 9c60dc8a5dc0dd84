#include "Wave/RunningConversions.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

namespace {
// The converter looks at its flag before every read of the source, a few milliseconds apart;
// a source on a stalled disk must not hold up quitting for longer than this. A conversion
// still running then has written no named file, so it leaves nothing once the process ends.
constexpr auto StopWait = std::chrono::seconds(5);

void removeFile(const std::filesystem::path &file)
{
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}
} // namespace

unsigned RunningConversions::defaultLimit()
{
    return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

RunningConversions::RunningConversions(unsigned limit, Converter converter)
    : limit_(std::max(limit, 1u)), converter_(std::move(converter))
{
}

std::optional<Wave::Conversion> RunningConversions::convert(const std::filesystem::path &source, uint64_t maximumFrames,
                                                            ConversionRefusal *refusal)
{
    const auto cancelled = std::make_shared<std::atomic<bool>>(false);
    {
        std::unique_lock lock(mutex_);
        running_.insert(cancelled);
        waiting_.push_back(cancelled);
        changed_.wait(lock, [&] { return *cancelled || (waiting_.front() == cancelled && decoding_ < limit_); });
        waiting_.erase(std::find(waiting_.begin(), waiting_.end(), cancelled));
        // The next in line may have a place as well, or be the one cancel() waits for.
        changed_.notify_all();
        if (*cancelled) {
            running_.erase(cancelled);
            if (refusal)
                *refusal = ConversionRefusal::Cancelled;
            return std::nullopt;
        }
        ++decoding_;
    }
    std::optional<Wave::Conversion> conversion = converter_(source, {cancelled.get(), maximumFrames}, refusal);

    std::lock_guard guard(mutex_);
    --decoding_;
    running_.erase(cancelled);
    changed_.notify_all();
    // Cancelled after its last packet: the file is made, but nobody waits for it any more.
    if (conversion && cancelled->load()) {
        removeFile(conversion->path);
        if (refusal)
            *refusal = ConversionRefusal::Cancelled;
        return std::nullopt;
    }
    if (conversion)
        untaken_.insert(conversion->path);
    return conversion;
}

void RunningConversions::take(const std::filesystem::path &file)
{
    std::lock_guard guard(mutex_);
    untaken_.erase(file);
}

void RunningConversions::cancel()
{
    std::unique_lock lock(mutex_);
    for (const auto &cancelled : running_)
        cancelled->store(true);
    changed_.notify_all();
    changed_.wait_for(lock, StopWait, [this] { return running_.empty(); });
    for (const std::filesystem::path &file : untaken_)
        removeFile(file);
    untaken_.clear();
}

RunningConversions::Counts RunningConversions::counts() const
{
    std::lock_guard guard(mutex_);
    return {decoding_, waiting_.size()};
}
