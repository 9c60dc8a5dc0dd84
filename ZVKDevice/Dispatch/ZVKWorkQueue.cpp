#include <ZVKDevice/ZVKDispatch.h>

#include <ZVKDevice/ZVKLog.h>

#include <atomic>
#include <exception>

namespace {
// Tasks in flight, so tests and shutdown can wait for the workers to finish. Detached
// workers may still be finishing while the process exits and runs its static
// destructors, so the record is made once and never destroyed.
// The count is atomic, so that a worker's end is ordered before whoever sees the count at
// zero; the mutex only pairs the condition's wait with its notification.
struct Flight {
    std::mutex mutex;
    std::condition_variable done;
    std::atomic<size_t> count = 0;
};

Flight &flight()
{
    static Flight *const record = new Flight;
    return *record;
}
} // namespace

void ZVKDispatchAsync(ZVKQueue, ZVKTask task)
{
    // A thread per task: a batch may hold a device lock for minutes and must not starve
    // the polls and queries behind it. Both queues run at the process's priority; the
    // background queue's work (the firmware check) waits on the network, not the CPU.
    flight().count.fetch_add(1, std::memory_order_acq_rel);
    std::thread([task = std::move(task)] {
        try {
            task();
        } catch (const std::exception &error) {
            ZVKLog(std::string("WORKER EXCEPTION: ") + error.what());
        } catch (...) {
            ZVKLog("WORKER EXCEPTION");
        }
        Flight &record = flight();
        if (record.count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            // Under the mutex: a waiter that saw the count above zero is waiting by now.
            std::lock_guard guard(record.mutex);
            record.done.notify_all();
        }
    }).detach();
}

bool ZVKWaitForWorkers(double wallSeconds)
{
    Flight &record = flight();
    std::unique_lock lock(record.mutex);
    return record.done.wait_for(lock, std::chrono::duration<double>(wallSeconds),
                                [&record] { return record.count.load(std::memory_order_acquire) == 0; });
}
