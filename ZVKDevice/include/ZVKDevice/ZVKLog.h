#pragma once
// The framework's log: plain lines without levels, such as "PLUGGED (7210)" or "TIMEOUT".
// Lines go to the system log (syslog, ident "ZVK7210"). They also go to stderr when the
// environment variable ZVK_LOG_STDERR is set to a non-empty value other than "0", or when
// the host asks for it with ZVKLogToStderr(true). A line stays one line: control characters
// in it are written as \xHH and a backslash as two.

#include <functional>
#include <string>
#include <string_view>

void ZVKLog(std::string_view line);
void ZVKLogToStderr(bool enabled);

// Tests capture lines with a sink; while a sink is set, every line reaches it as well, on
// the thread that logs it. The sink runs outside the log's lock, so lines of several threads
// may reach it at once, and it may wait for another thread that logs. ZVKSetLogSink returns
// once no call of the sink it replaces is under way; a sink must not call it.
using ZVKLogSink = std::function<void(const std::string &line)>;
void ZVKSetLogSink(ZVKLogSink sink);
