#pragma once
// Virtual time for tests: a clock and a main loop that move only when the test tells them.
// Installed with ZVKSetClock and ZVKSetMainLoop, they let a test run the framework's
// timers, poll delays and pauses, and the simulated devices, without waiting on the wall
// clock and in an order that does not depend on the machine's load.

#include <ZVKDevice/ZVKDispatch.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

// A clock that only moves when told to; sleep() advances it by the time slept.
class ZVKManualClock final : public ZVKClock {
public:
    double now() const override;
    void sleep(double seconds) override;
    void advance(double seconds);

private:
    mutable std::mutex mutex_;
    double now_ = 1000.0;
};

// A main loop for deterministic tests. Tasks run only inside runUntilIdle() or
// advance(), on the thread that calls them, which counts as the main loop's thread.
// Delays are virtual: advance() moves time forward and runs what becomes due, in order.
// When it shares a ZVKManualClock, advance() moves that clock too.
class ZVKManualMainLoop final : public ZVKMainLoop {
public:
    explicit ZVKManualMainLoop(std::shared_ptr<ZVKManualClock> clock = nullptr);
    ~ZVKManualMainLoop() override;
    void post(ZVKTask task) override;
    void postAfter(double seconds, ZVKTask task) override;
    bool isCurrentThread() const override;

    // Runs every task that is due now, including tasks they post; returns how many ran.
    size_t runUntilIdle();
    // Moves virtual time forward by the given seconds, running due tasks on the way.
    void advance(double seconds);
    // Runs due tasks until the predicate holds or the wall-clock limit passes; lets
    // worker threads post back to the loop. Returns the predicate's last value. The limit
    // only ends a test that hangs, so it is generous: a loaded machine under a sanitizer
    // may take many seconds over a batch that passes.
    bool runUntil(const std::function<bool()> &predicate, double wallSeconds = 120.0);
    double now() const;
    size_t pendingCount() const;

private:
    bool takeDue(ZVKTask &task);
    std::shared_ptr<ZVKManualClock> clock_;
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::multimap<std::pair<double, uint64_t>, ZVKTask> tasks_;
    double now_ = 0.0;
    uint64_t sequence_ = 0;
    std::thread::id owner_;
};
