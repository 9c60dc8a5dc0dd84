#pragma once
// The conversions of dropped files under way, and the converted files no plan has taken
// yet. Quitting cancels the one and deletes the other, so no converted file outlives the
// program, whether its conversion was still decoding, finished but not yet planned, or
// waiting for an export to end.

#include "Wave/Wave.h"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

class RunningConversions {
public:
    // Converts on the calling worker thread, as Wave::convertAudioFile does with at most
    // maximumFrames. The file made stays in this list until taken.
    std::optional<Wave::Conversion> convert(const std::filesystem::path &source,
                                            uint64_t maximumFrames = ZVKLoopFormat::CapacityFrames,
                                            ConversionRefusal *refusal = nullptr);
    // The file is the caller's from now on: planned, or deleted by it.
    void take(const std::filesystem::path &file);
    // Cancels the conversions under way, waits for them to stop and deletes every file not
    // taken. Conversions started afterwards run as usual.
    void cancel();

private:
    std::mutex mutex_;
    std::condition_variable stopped_;
    std::set<std::shared_ptr<std::atomic<bool>>> running_;
    std::set<std::filesystem::path> untaken_;
};
