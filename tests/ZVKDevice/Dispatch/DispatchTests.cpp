/*
 * Exercises the main loops, clocks, worker queue and log sink that device code runs on. With the
 * manual loop, time moves when a test advances it, so order and due times can be checked exactly;
 * the standalone loop runs tasks on a thread of its own and is checked against real time. The log
 * tests install a process-wide sink that captures locals by reference, so each one resets it
 * before returning.
 */
#include <ZVKDevice/ZVKDispatch.h>
#include <ZVKDevice/ZVKDispatchTesting.h>
#include <ZVKDevice/ZVKLog.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

TEST(ManualMainLoop, RunsDueTasksInTimeThenPostOrder)
{
    auto clock = std::make_shared<ZVKManualClock>();
    ZVKManualMainLoop loop(clock);
    std::vector<int> order;
    loop.postAfter(5.0, [&] { order.push_back(3); });
    loop.postAfter(1.0, [&] {
        order.push_back(2);
        // Posted from inside a running task, this falls due between 2.0 and 2.5: too late for the
        // first advance, yet ahead of the task due at 5.0.
        loop.postAfter(1.0, [&] { order.push_back(4); });
    });
    loop.post([&] { order.push_back(1); });

    const double start = clock->now();
    loop.advance(1.5);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    loop.advance(4.0);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 4, 3}));
    EXPECT_DOUBLE_EQ(clock->now() - start, 5.5);
    EXPECT_DOUBLE_EQ(loop.now(), 5.5);
}

TEST(ManualMainLoop, RunUntilWaitsForWorkersPostingBack)
{
    ZVKManualMainLoop loop;
    std::atomic<bool> ranOnLoop = false;
    ZVKDispatchAsync(ZVKQueue::HighPriority, [&] { loop.post([&] { ranOnLoop = loop.isCurrentThread(); }); });
    EXPECT_TRUE(loop.runUntil([&] { return ranOnLoop.load(); }));
    // The flag can be set while the worker is still returning from post, and its closure refers to
    // this test's locals.
    EXPECT_TRUE(ZVKWaitForWorkers());
}

TEST(StandaloneMainLoop, RunsPostedAndDelayedTasksOnItsThread)
{
    ZVKStandaloneMainLoop loop;
    std::promise<std::vector<bool>> done;
    auto seen = std::make_shared<std::vector<bool>>();
    // Posted first but due later: if it overtook the immediate task, the snapshot would hold one
    // entry instead of two.
    loop.postAfter(0.02, [&, seen] {
        seen->push_back(loop.isCurrentThread());
        done.set_value(*seen);
    });
    loop.post([&, seen] { seen->push_back(loop.isCurrentThread()); });
    auto result = done.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(result.get(), (std::vector<bool>{true, true}));
    EXPECT_FALSE(loop.isCurrentThread());
}

TEST(ManualClock, SleepAdvancesWithoutWaiting)
{
    ZVKManualClock clock;
    const double start = clock.now();
    clock.sleep(8.0);
    // A negative pause must not turn time back: the total stays 8.0, not 7.0.
    clock.sleep(-1.0);
    EXPECT_DOUBLE_EQ(clock.now() - start, 8.0);
}

TEST(Log, SinkReceivesEveryLine)
{
    std::vector<std::string> lines;
    ZVKSetLogSink([&](const std::string &line) { lines.push_back(line); });
    ZVKLog("PLUGGED (7210)");
    ZVKLog("TIMEOUT");
    ZVKSetLogSink(nullptr);
    ZVKLog("UNSEEN");
    EXPECT_EQ(lines, (std::vector<std::string>{"PLUGGED (7210)", "TIMEOUT"}));
}

// A file name is logged as it is given: one with a line break must not forge a line.
TEST(Log, ALineStaysOneLineWhateverItHolds)
{
    std::vector<std::string> lines;
    ZVKSetLogSink([&](const std::string &line) { lines.push_back(line); });
    ZVKLog("refused a\nFORGED LOG LINE :: x.wav");
    // The nul is appended as a char because a string literal would end there.
    ZVKLog(std::string("tab\tcarriage\rnul") + '\0' + "del\x7F end");
    // Doubling the backslash keeps a literal \x0A in a name distinct from an escaped line break.
    ZVKLog("C:\\x0A is no escape; Grüße.wav");
    ZVKSetLogSink(nullptr);
    EXPECT_EQ(lines, (std::vector<std::string>{"refused a\\x0AFORGED LOG LINE :: x.wav",
                                               "tab\\x09carriage\\x0Dnul\\x00del\\x7F end",
                                               "C:\\\\x0A is no escape; Grüße.wav"}));
}

// A sink that holds a worker's line until this thread has logged one of its own, as a test
// holds a batch mid-transfer; and the sink replaced only once that call has returned.
TEST(Log, ASinkMayWaitForAnotherThreadThatLogs)
{
    std::promise<void> heard;
    std::future<void> heardLater = heard.get_future();
    std::atomic<bool> holding = false;
    // Needs no atomic: the worker writes it, and this thread reads it only after join.
    bool heldUntilHeard = false;
    ZVKSetLogSink([&](const std::string &line) {
        if (line == "GO")
            heard.set_value();
        if (line != "HOLD")
            return;
        holding = true;
        // The limit only ends a hang: with the sink under the log's lock, "GO" never comes.
        heldUntilHeard = heardLater.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    });
    std::thread worker([] { ZVKLog("HOLD"); });
    // "GO" must not be logged until the worker is inside the sink, or the two calls might never
    // overlap.
    while (!holding)
        std::this_thread::yield();
    ZVKLog("GO");
    ZVKSetLogSink(nullptr);
    worker.join();
    EXPECT_TRUE(heldUntilHeard);
}
