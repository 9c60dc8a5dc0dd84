/*
 * Passes serial line calls to the system for a descriptor that it neither opens nor closes.
 */
#include "Platform/ZVKSystemSerialLine.h"

#include <cerrno>
#include <cmath>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

void ZVKSystemSerialLine::dropInput()
{
    ::tcflush(file_, TCIFLUSH);
}

std::ptrdiff_t ZVKSystemSerialLine::write(std::span<const uint8_t> data)
{
    return ::write(file_, data.data(), data.size());
}

std::ptrdiff_t ZVKSystemSerialLine::read(std::span<uint8_t> buffer)
{
    return ::read(file_, buffer.data(), buffer.size());
}

ZVKSerialLine::Wait ZVKSystemSerialLine::waitForInput(double seconds)
{
    const int milliseconds = static_cast<int>(std::lround(seconds * 1000.0));
    for (;;) {
        pollfd port{file_, POLLIN, 0};
        const int ready = ::poll(&port, 1, milliseconds);
        // A signal restarts the full wait, so interruptions can lengthen it.
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            return Wait::Quiet;
        // A hang-up with bytes still waiting counts as input; without them it is a failure.
        return ready > 0 && (port.revents & POLLIN) ? Wait::Input : Wait::Failure;
    }
}
