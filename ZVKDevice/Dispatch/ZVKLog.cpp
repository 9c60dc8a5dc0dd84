#include <ZVKDevice/ZVKLog.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <syslog.h>

namespace {
// Guards the system log's and standard error's writes and the sink's replacement. The sink
// itself runs outside it: a sink may wait for another thread that logs meanwhile.
std::mutex logMutex;
std::shared_ptr<const ZVKLogSink> sink;
// Calls of a sink under way; the sink is replaced only once none is left.
size_t sinkCalls = 0;
std::condition_variable sinkIdle;
bool syslogOpen = false;
int stderrEnabled = -1; // -1: not decided yet; read the environment on first use

bool environmentAsksForStderr()
{
    const char *value = std::getenv("ZVK_LOG_STDERR");
    return value && *value && std::strcmp(value, "0") != 0;
}
// One line whatever it holds: a file name with a line break in it must not start a line of
// its own that reads like another message. Control characters become \xHH, and a
// backslash is doubled so that an escape in the text cannot pass for one made here.
std::string oneLine(std::string_view text)
{
    std::string line;
    line.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            line += "\\\\";
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            line += escaped;
        } else {
            line += c;
        }
    }
    return line;
}
} // namespace

void ZVKLog(std::string_view text)
{
    const std::string line = oneLine(text);
    std::shared_ptr<const ZVKLogSink> current;
    {
        std::lock_guard guard(logMutex);
        if (!syslogOpen) {
            openlog("ZVK7210", LOG_PID, LOG_USER);
            syslogOpen = true;
        }
        syslog(LOG_NOTICE, "%.*s", static_cast<int>(line.size()), line.data());
        if (stderrEnabled < 0)
            stderrEnabled = environmentAsksForStderr() ? 1 : 0;
        if (stderrEnabled)
            std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
        if (!sink)
            return;
        current = sink;
        ++sinkCalls;
    }
    (*current)(line);
    std::lock_guard guard(logMutex);
    if (--sinkCalls == 0)
        sinkIdle.notify_all();
}

void ZVKLogToStderr(bool enabled)
{
    std::lock_guard guard(logMutex);
    stderrEnabled = enabled ? 1 : 0;
}

void ZVKSetLogSink(ZVKLogSink newSink)
{
    std::unique_lock lock(logMutex);
    sink = newSink ? std::make_shared<const ZVKLogSink>(std::move(newSink)) : nullptr;
    // What the sink replaced holds may go as soon as this returns, so no call of it may
    // still be under way then.
    sinkIdle.wait(lock, [] { return sinkCalls == 0; });
}
