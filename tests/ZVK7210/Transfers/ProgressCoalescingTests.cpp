// Progress from a transfer thread reaches the main loop coalesced, newest value winning.
#include "TransferTest.h"

#include "Progress/ProgressCoalescer.h"

#include <thread>

TEST_F(TransferTest, ReportsFromAnotherThreadLeaveOneShowingPendingWithTheNewestValue)
{
    ZVKWaitForWorkers();
    app().loop->runUntilIdle();
    const size_t idle = app().loop->pendingCount();
    std::vector<double> shown;
    const auto coalescer = ProgressCoalescer::create([&shown](double fraction) { shown.push_back(fraction); });

    constexpr int Reports = 370'000;
    std::thread transfer([&] {
        for (int i = 1; i <= Reports; ++i)
            coalescer->report(double(i) / Reports);
    });
    transfer.join();
    EXPECT_EQ(app().loop->pendingCount(), idle + 1);
    app().loop->runUntilIdle();
    EXPECT_EQ(shown, std::vector<double>{1.0});

    // Once shown, the next report is shown again.
    coalescer->report(0.25);
    app().loop->runUntilIdle();
    EXPECT_EQ(shown, (std::vector<double>{1.0, 0.25}));
}

// While the main loop keeps up, reports racing its showings are never lost: the last
// value reported is the last value shown.
TEST_F(TransferTest, TheLastReportIsAlwaysTheLastShown)
{
    std::atomic<double> last = -1.0;
    const auto coalescer = ProgressCoalescer::create([&last](double fraction) { last = fraction; });
    std::atomic<bool> done = false;
    std::thread transfer([&] {
        for (int i = 1; i <= 200'000; ++i)
            coalescer->report(i);
        done = true;
    });
    while (!done)
        app().loop->runUntilIdle();
    transfer.join();
    app().loop->runUntilIdle();
    EXPECT_EQ(last.load(), 200'000.0);
}
