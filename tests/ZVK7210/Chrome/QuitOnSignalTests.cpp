#include "Application/QuitOnSignal.h"
#include "WaitUntil.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <csignal>

// The signals a logout or Ctrl+C sends reach the main loop as a quit request instead of
// ending the process on the spot.
TEST(QuitOnSignal, TermAndIntReachTheMainLoopAndTheProcessLivesOn)
{
    QuitOnSignal *handler = QuitOnSignal::install();
    ASSERT_TRUE(handler);
    EXPECT_FALSE(QuitOnSignal::install()) << "one per process";
    std::vector<int> received;
    QObject::connect(handler, &QuitOnSignal::received, [&](int signal) { received.push_back(signal); });

    for (const int signal : {SIGTERM, SIGINT}) {
        ASSERT_EQ(::raise(signal), 0);
        EXPECT_TRUE(waitUntil([&] { return received.size() >= 1 + size_t(signal == SIGINT); }));
    }
    EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGINT}));
    delete handler;
}
