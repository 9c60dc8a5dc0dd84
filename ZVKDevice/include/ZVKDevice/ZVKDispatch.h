#pragma once
// Where framework work runs: one main loop, two worker queues and a clock.
//
// The host installs a main loop (and, in tests, a clock) before ZVKDevice::initialize;
// ZVKDispatchTesting.h has the virtual-time clock and main loop that tests install.
// Everything the framework does on "the main thread" goes through ZVKMainLoop; everything
// that may block goes to a worker queue; every wait and every elapsed time goes through
// ZVKClock, so tests run timers and pauses in virtual time.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

using ZVKTask = std::function<void()>;

class ZVKMainLoop {
public:
    virtual ~ZVKMainLoop() = default;
    // Runs the task on the main loop's thread, after every task posted before it.
    virtual void post(ZVKTask task) = 0;
    // Runs the task on the main loop's thread once the delay has passed.
    virtual void postAfter(double seconds, ZVKTask task) = 0;
    // True when the caller runs on the main loop's thread.
    virtual bool isCurrentThread() const = 0;
};

// The installed main loop. Until a host installs one, a standalone loop on its own
// thread is created on first use.
void ZVKSetMainLoop(std::shared_ptr<ZVKMainLoop> loop);
ZVKMainLoop &ZVKCurrentMainLoop();

class ZVKClock {
public:
    virtual ~ZVKClock() = default;
    // Seconds on a monotonic time line.
    virtual double now() const = 0;
    // Blocks the calling thread for the given seconds (virtual clocks return at once).
    virtual void sleep(double seconds) = 0;
};

// The installed clock: the steady system clock unless a test installs another.
void ZVKSetClock(std::shared_ptr<ZVKClock> clock);
ZVKClock &ZVKCurrentClock();

class ZVKSystemClock final : public ZVKClock {
public:
    double now() const override;
    void sleep(double seconds) override;
};

// A main loop with a thread of its own, for tools and programs without another event loop.
class ZVKStandaloneMainLoop final : public ZVKMainLoop {
public:
    ZVKStandaloneMainLoop();
    ~ZVKStandaloneMainLoop() override;
    void post(ZVKTask task) override;
    void postAfter(double seconds, ZVKTask task) override;
    bool isCurrentThread() const override;

private:
    void run();
    std::mutex mutex_;
    std::condition_variable wake_;
    // Equal due times keep their posting order: a multimap inserts after its equals.
    std::multimap<std::chrono::steady_clock::time_point, ZVKTask> tasks_;
    bool stopping_ = false;
    std::thread thread_;
};

// Worker queues. Work there may block for minutes (a batch holds its device's lock for
// its whole run), so each task gets a thread of its own and nothing starves behind it.
enum class ZVKQueue { HighPriority, Background };
void ZVKDispatchAsync(ZVKQueue queue, ZVKTask task);
// Blocks until every task dispatched so far (and those they dispatched) has finished,
// or the wall-clock limit passes. For tests and orderly shutdown. True when drained.
bool ZVKWaitForWorkers(double wallSeconds = 30.0);
