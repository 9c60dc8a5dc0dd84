#include <ZVKDevice/ZVKDispatch.h>

#include <ZVKDevice/ZVKLog.h>

#include <exception>

namespace {
// Tasks in flight, so tests and shutdown can wait for the workers to finish.
std::mutex flightMutex;
std::condition_variable flightDone;
size_t inFlight = 0;
} // namespace

void ZVKDispatchAsync(ZVKQueue, ZVKTask task)
{
    // A thread per task: a batch may hold a device lock for minutes and must not starve
    // the polls and queries behind it. Both queues run at the process's priority; the
    // background queue's work (the firmware check) waits on the network, not the CPU.
    {
        std::lock_guard guard(flightMutex);
        ++inFlight;
    }
    std::thread([task = std::move(task)] {
        try {
            task();
        } catch (const std::exception &error) {
            ZVKLog(std::string("WORKER EXCEPTION: ") + error.what());
        } catch (...) {
            ZVKLog("WORKER EXCEPTION");
        }
        std::lock_guard guard(flightMutex);
        if (--inFlight == 0)
            flightDone.notify_all();
    }).detach();
}

bool ZVKWaitForWorkers(double wallSeconds)
{
    std::unique_lock lock(flightMutex);
    return flightDone.wait_for(lock, std::chrono::duration<double>(wallSeconds), [] { return inFlight == 0; });
}
