#pragma once
// The framework's log lines of this run, kept so that a failure can say why in the
// framework's own words: the request the kernel would refuse, the interface another
// driver holds, the time-out. The lines still go to the system log as well.

#include <cstddef>
#include <string>

namespace FrameworkLog {
// Starts keeping the lines; once, before the framework starts.
void listen();
// How many lines have been logged so far, to ask later what came after.
size_t mark();
// The last line logged after the mark that tells of a fault, "" when there is none. The
// plug and unplug notices tell of none.
std::string reasonSince(size_t mark);
} // namespace FrameworkLog
