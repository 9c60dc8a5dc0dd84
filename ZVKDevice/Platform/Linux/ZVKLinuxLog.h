#pragma once
// printf-style lines for the Linux backend's log messages.

#include <ZVKDevice/ZVKLog.h>

#include <cstdarg>
#include <cstdio>
#include <string>

[[gnu::format(printf, 1, 2)]] inline void ZVKLinuxLog(const char *format, ...)
{
    char line[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    ZVKLog(line);
}
