/*
 * Provides a clock and a main loop whose time moves only when told to. Posted tasks wait in a map
 * ordered by due time and are run by whichever thread calls runUntilIdle, advance or runUntil. The
 * mutex guards the queue and the loop's time but is released before a task runs, so tasks may post
 * more work. An attached clock is moved forward in step with the loop.
 */
#include <ZVKDevice/ZVKDispatchTesting.h>

#include <algorithm>
#include <chrono>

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

// The manual main loop runs its tasks on the caller's thread, in virtual time.

ZVKManualMainLoop::ZVKManualMainLoop(std::shared_ptr<ZVKManualClock> clock)
    : clock_(std::move(clock)), owner_(std::this_thread::get_id())
{
}

// Tasks still queued go under the lock: the thread that posted them last (a bus's event
// thread, say) may never have been joined with this one.
ZVKManualMainLoop::~ZVKManualMainLoop()
{
    // Declared before the guard, so it is destroyed after the unlock and the tasks' destructors
    // run without the mutex held.
    decltype(tasks_) left;
    std::lock_guard guard(mutex_);
    left.swap(tasks_);
}

void ZVKManualMainLoop::post(ZVKTask task)
{
    postAfter(0, std::move(task));
}

void ZVKManualMainLoop::postAfter(double seconds, ZVKTask task)
{
    {
        std::lock_guard guard(mutex_);
        // The sequence number orders tasks with equal due times by posting order and keeps their
        // keys distinct.
        tasks_.emplace(std::make_pair(now_ + (seconds > 0 ? seconds : 0), sequence_++), std::move(task));
    }
    posted_.notify_all();
}

bool ZVKManualMainLoop::isCurrentThread() const
{
    return owner_ == std::this_thread::get_id();
}

bool ZVKManualMainLoop::takeDue(ZVKTask &task)
{
    std::lock_guard guard(mutex_);
    auto first = tasks_.begin();
    if (first == tasks_.end() || first->first.first > now_)
        return false;
    task = std::move(first->second);
    tasks_.erase(first);
    return true;
}

size_t ZVKManualMainLoop::runUntilIdle()
{
    size_t count = 0;
    ZVKTask task;
    // Tasks posted for now by a running task are run and counted too, so one that keeps reposting
    // itself without delay never lets this return.
    while (takeDue(task)) {
        task();
        ++count;
    }
    return count;
}

void ZVKManualMainLoop::advance(double seconds)
{
    const double target = now() + (seconds > 0 ? seconds : 0);
    // Time jumps from one due task to the next, so each sees its own due time. With tasks at 3 and
    // 7, advance(10) from 0 steps by 3, 4 and a final 3.
    for (;;) {
        runUntilIdle();
        double next;
        {
            std::lock_guard guard(mutex_);
            auto first = tasks_.begin();
            if (first == tasks_.end() || first->first.first > target)
                break;
            next = first->first.first;
        }
        const double step = next - now();
        {
            std::lock_guard guard(mutex_);
            now_ = next;
        }
        if (clock_)
            clock_->advance(step);
    }
    const double step = target - now();
    {
        std::lock_guard guard(mutex_);
        now_ = target;
    }
    if (clock_)
        clock_->advance(step);
    runUntilIdle();
}

bool ZVKManualMainLoop::runUntil(const std::function<bool()> &predicate, double wallSeconds)
{
    const auto deadline =
        std::chrono::steady_clock::now()
        + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(wallSeconds));
    for (;;) {
        runUntilIdle();
        if (predicate())
            return true;
        std::unique_lock lock(mutex_);
        auto first = tasks_.begin();
        const bool due = first != tasks_.end() && first->first.first <= now_;
        // The wait lasts at most 5 ms, so a predicate that changes without a post is still
        // noticed. Virtual time stands still here; only wallSeconds limits the wait.
        if (!due
            && posted_.wait_until(lock,
                                  std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5)))
                   == std::cv_status::timeout
            && std::chrono::steady_clock::now() >= deadline) {
            // runUntilIdle takes the same mutex, so it must be released first.
            lock.unlock();
            runUntilIdle();
            return predicate();
        }
    }
}

double ZVKManualMainLoop::now() const
{
    std::lock_guard guard(mutex_);
    return now_;
}

size_t ZVKManualMainLoop::pendingCount() const
{
    std::lock_guard guard(mutex_);
    return tasks_.size();
}
