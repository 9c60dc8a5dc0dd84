#pragma once
// The conversions of dropped files under way, and the converted files no plan has taken
// yet. Quitting cancels the one and deletes the other, so no converted file outlives the
// program, whether its conversion was still decoding, finished but not yet planned, or
// waiting for an export to end.

#include "Wave/Wave.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

class RunningConversions {
public:
    // How many conversions decode at once: each holds a decoder, a resampler and a write
    // buffer, and a drop of many files must not take them all at once. More than the
    // processors would gain no time.
    static unsigned defaultLimit();
    // What converts one file; Wave::convertAudioFile unless a test puts another in its place.
    using Converter = std::function<std::optional<Wave::Conversion>(const std::filesystem::path &,
                                                                    const ConversionLimits &, ConversionRefusal *)>;
    explicit RunningConversions(unsigned limit = defaultLimit(), Converter converter = &Wave::convertAudioFile);

    // Converts on the calling worker thread, as Wave::convertAudioFile does with at most
    // maximumFrames, once fewer than the limit are decoding: until then the thread waits
    // its turn, in the order of the calls. The file made stays in this list until taken.
    std::optional<Wave::Conversion> convert(const std::filesystem::path &source,
                                            uint64_t maximumFrames = ZVKLoopFormat::CapacityFrames,
                                            ConversionRefusal *refusal = nullptr);
    // The file is the caller's from now on: planned, or deleted by it.
    void take(const std::filesystem::path &file);
    // Cancels the conversions under way and those waiting their turn, waits for them to
    // stop and deletes every file not taken. Conversions started afterwards run as usual.
    void cancel();

    // How many are decoding, and how many wait their turn.
    struct Counts {
        size_t decoding = 0;
        size_t waiting = 0;
    };
    Counts counts() const;

private:
    const unsigned limit_;
    const Converter converter_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::shared_ptr<std::atomic<bool>>> running_;   // decoding and waiting alike
    std::deque<std::shared_ptr<std::atomic<bool>>> waiting_; // in the order of the calls
    size_t decoding_ = 0;
    std::set<std::filesystem::path> untaken_;
};
