/*
 * Keeps the process's main loop and supplies a default one that runs tasks on a thread of its own.
 * Posting stores a task under its due time and wakes that thread, which takes the earliest entry,
 * runs it once it is due and looks again. The mutex guards the task list and the stop flag.
 */
#include <ZVKDevice/ZVKDispatch.h>

#include "ZVKInstalled.h"

namespace {
ZVKInstalled<ZVKMainLoop> &mainLoop()
{
    static ZVKInstalled<ZVKMainLoop> installed(
        []() -> std::shared_ptr<ZVKMainLoop> { return std::make_shared<ZVKStandaloneMainLoop>(); });
    return installed;
}
} // namespace

void ZVKSetMainLoop(std::shared_ptr<ZVKMainLoop> loop)
{
    mainLoop().install(std::move(loop));
}

ZVKMainLoop &ZVKCurrentMainLoop()
{
    return mainLoop().current();
}

// --- Standalone: a thread that runs tasks in due order ---

ZVKStandaloneMainLoop::ZVKStandaloneMainLoop() : thread_([this] { run(); }) {}

ZVKStandaloneMainLoop::~ZVKStandaloneMainLoop()
{
    {
        // Set under the mutex, so that run() cannot test the flag, miss the wake-up and then
        // sleep. Tasks still waiting are dropped, not run.
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
}

void ZVKStandaloneMainLoop::post(ZVKTask task)
{
    postAfter(0, std::move(task));
}

void ZVKStandaloneMainLoop::postAfter(double seconds, ZVKTask task)
{
    // A negative delay, or one that is not a number, counts as zero.
    const auto due = std::chrono::steady_clock::now()
                     + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(seconds > 0 ? seconds : 0));
    {
        std::lock_guard guard(mutex_);
        tasks_.emplace(due, std::move(task));
    }
    wake_.notify_all();
}

bool ZVKStandaloneMainLoop::isCurrentThread() const
{
    return thread_.get_id() == std::this_thread::get_id();
}

void ZVKStandaloneMainLoop::run()
{
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (tasks_.empty()) {
            wake_.wait(lock);
            continue;
        }
        auto first = tasks_.begin();
        if (first->first > std::chrono::steady_clock::now()) {
            // The wait gives up the mutex, so an earlier task can get in: with one due in 5 s,
            // posting one for 1 s wakes the thread, which then waits for the new first entry.
            wake_.wait_until(lock, first->first);
            continue;
        }
        ZVKTask task = std::move(first->second);
        tasks_.erase(first);
        // A task runs without the mutex, so it can post further tasks without a deadlock.
        lock.unlock();
        task();
        lock.lock();
    }
}
