#include "Wave/RunningConversions.h"

#include <chrono>
#include <system_error>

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

std::optional<Wave::Conversion> RunningConversions::convert(const std::filesystem::path &source, uint64_t maximumFrames,
                                                            ConversionRefusal *refusal)
{
    const auto cancelled = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard guard(mutex_);
        running_.insert(cancelled);
    }
    std::optional<Wave::Conversion> conversion =
        Wave::convertAudioFile(source, {cancelled.get(), maximumFrames}, refusal);

    std::lock_guard guard(mutex_);
    running_.erase(cancelled);
    stopped_.notify_all();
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
    stopped_.wait_for(lock, StopWait, [this] { return running_.empty(); });
    for (const std::filesystem::path &file : untaken_)
        removeFile(file);
    untaken_.clear();
}
