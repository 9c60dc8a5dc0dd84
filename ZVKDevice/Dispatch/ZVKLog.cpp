#include <ZVKDevice/ZVKLog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <syslog.h>

namespace {
std::mutex logMutex;
ZVKLogSink sink;
bool syslogOpen = false;
int stderrEnabled = -1; // -1: not decided yet; read the environment on first use

bool environmentAsksForStderr()
{
    const char *value = std::getenv("ZVK_LOG_STDERR");
    return value && *value && std::strcmp(value, "0") != 0;
}
} // namespace

void ZVKLog(std::string_view line)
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
    if (sink)
        sink(std::string(line));
}

void ZVKLogToStderr(bool enabled)
{
    std::lock_guard guard(logMutex);
    stderrEnabled = enabled ? 1 : 0;
}

void ZVKSetLogSink(ZVKLogSink newSink)
{
    std::lock_guard guard(logMutex);
    sink = std::move(newSink);
}
