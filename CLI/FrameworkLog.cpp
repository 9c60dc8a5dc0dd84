/*
 * Collects log lines in a list that only grows and is guarded by a mutex, so a mark is simply its
 * length and a search can run back from the newest line.
 */
#include "FrameworkLog.h"

#include <ZVKDevice/ZVKLog.h>

#include <mutex>
#include <vector>

namespace {

struct Kept {
    std::mutex mutex;
    std::vector<std::string> lines;
};

Kept &kept()
{
    static Kept lines;
    return lines;
}

bool tellsOfAFault(const std::string &line)
{
    return line.rfind("PLUGGED", 0) != 0 && line.rfind("UNPLUGGED", 0) != 0;
}

} // namespace

void FrameworkLog::listen()
{
    ZVKSetLogSink([](const std::string &line) {
        std::lock_guard guard(kept().mutex);
        kept().lines.push_back(line);
    });
}

size_t FrameworkLog::mark()
{
    std::lock_guard guard(kept().mutex);
    return kept().lines.size();
}

std::string FrameworkLog::reasonSince(size_t mark)
{
    std::lock_guard guard(kept().mutex);
    // The counter stays one above the line tested, so an unsigned value can stop at mark 0.
    for (size_t at = kept().lines.size(); at > mark; --at)
        if (tellsOfAFault(kept().lines[at - 1]))
            return kept().lines[at - 1];
    return {};
}
