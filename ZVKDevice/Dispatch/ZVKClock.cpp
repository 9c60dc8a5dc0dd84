#include <ZVKDevice/ZVKDispatch.h>

#include <atomic>

namespace {
std::mutex installMutex;
std::shared_ptr<ZVKClock> installedClock;
} // namespace

void ZVKSetClock(std::shared_ptr<ZVKClock> clock)
{
    std::lock_guard guard(installMutex);
    installedClock = std::move(clock);
}

ZVKClock &ZVKCurrentClock()
{
    std::lock_guard guard(installMutex);
    if (!installedClock)
        installedClock = std::make_shared<ZVKSystemClock>();
    return *installedClock;
}

double ZVKSystemClock::now() const
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void ZVKSystemClock::sleep(double seconds)
{
    if (seconds > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

double ZVKManualClock::now() const
{
    std::lock_guard guard(mutex_);
    return now_;
}

void ZVKManualClock::sleep(double seconds)
{
    advance(seconds);
}

void ZVKManualClock::advance(double seconds)
{
    if (seconds <= 0)
        return;
    std::lock_guard guard(mutex_);
    now_ += seconds;
}
