#pragma once
// Ctrl+C (SIGINT) and SIGTERM as a request to stop, not a kill: the signals are blocked in
// every thread and taken by a watcher thread of their own, which raises the flag and
// calls the handler in plain thread context. The command then cancels its transfer the
// way the librarian's Cancel does, removes what it left half done and exits with
// 128 + the signal's number.

#include <atomic>
#include <functional>

namespace Interrupt {

// Call first in main, before any other thread exists, so that every thread inherits the
// blocked signals.
void install();
bool requested();
// The flag itself, for code that polls it (the converter).
const std::atomic<bool> *flag();
// Readable once a stop was requested, for code that waits on a file descriptor.
int descriptor();
// 128 + the number of the signal that asked to stop.
int exitStatus();
// Runs on the watcher thread when a stop is requested, or at once when one was; replaces
// the handler set before. An empty function removes it.
void setHandler(std::function<void()> handler);

} // namespace Interrupt
