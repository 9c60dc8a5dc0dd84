/*
 * Serves the current clock from one shared holder, which ZVKSetClock can give a replacement; the
 * built-in clock uses steady time.
 */
#include <ZVKDevice/ZVKDispatch.h>

#include "ZVKInstalled.h"

namespace {
ZVKInstalled<ZVKClock> &installedClock()
{
    static ZVKInstalled<ZVKClock> installed(
        []() -> std::shared_ptr<ZVKClock> { return std::make_shared<ZVKSystemClock>(); });
    return installed;
}
} // namespace

void ZVKSetClock(std::shared_ptr<ZVKClock> newClock)
{
    installedClock().install(std::move(newClock));
}

ZVKClock &ZVKCurrentClock()
{
    return installedClock().current();
}

double ZVKSystemClock::now() const
{
    using namespace std::chrono;
    // The steady clock's epoch is unspecified, so only differences between readings have meaning,
    // and changes to the wall clock do not disturb them.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void ZVKSystemClock::sleep(double seconds)
{
    if (seconds > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}
