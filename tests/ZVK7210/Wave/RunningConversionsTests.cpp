// The conversions of dropped files: only a few decode at once, the others wait their turn
// in the order they were dropped, and quitting ends the waiting ones without decoding them.
#include "Wave/RunningConversions.h"

#include "WaitUntil.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {
// Stands in for the converter: each conversion decodes until the test lets it finish, and
// then gives a file of the source's name in the test's folder.
class HeldConverter {
public:
    explicit HeldConverter(fs::path folder) : folder_(std::move(folder)) {}

    // The returned function captures this object, so the object must outlive the conversions that
    // call it. The tests declare it before their RunningConversions, which is therefore destroyed
    // first.
    RunningConversions::Converter converter()
    {
        return [this](const fs::path &source, const ConversionLimits &, ConversionRefusal *) {
            std::unique_lock lock(mutex_);
            // The name is recorded before the wait, so the list shows the order in which
            // conversions entered the converter, not the order in which they finished.
            started_.push_back(source.filename().string());
            // Waiting releases the mutex, so several conversions can be held here while the test
            // calls finish() and started().
            released_.wait(lock, [&] { return finishing_.count(source.filename().string()) > 0; });
            const fs::path made = folder_ / (source.filename().string() + ".converted.wav");
            std::ofstream(made) << "audio";
            return std::optional<Wave::Conversion>(Wave::Conversion{made, 0, nullptr});
        };
    }

    void finish(const std::string &name)
    {
        std::lock_guard guard(mutex_);
        // Names stay in the set, so a conversion finished before it starts passes straight
        // through.
        finishing_.insert(name);
        // All held conversions share one condition variable, each waiting for its own name; waking
        // just one could wake the wrong one and leave the named one asleep.
        released_.notify_all();
    }

    std::vector<std::string> started() const
    {
        std::lock_guard guard(mutex_);
        return started_;
    }

private:
    const fs::path folder_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::set<std::string> finishing_;
    std::vector<std::string> started_;
};

struct Outcome {
    std::optional<Wave::Conversion> conversion;
    ConversionRefusal refusal = ConversionRefusal::None;
};

std::future<Outcome> convertAside(RunningConversions &conversions, const std::string &name)
{
    // The name is captured by copy because the caller's temporary string is gone before the thread
    // needs it; the conversions are captured by reference and must outlive the future's work.
    return std::async(std::launch::async, [&conversions, name] {
        Outcome outcome;
        outcome.conversion = conversions.convert(name, ZVKLoopFormat::CapacityFrames, &outcome.refusal);
        return outcome;
    });
}

bool countsAre(const RunningConversions &conversions, size_t decoding, size_t waiting)
{
    // Both numbers come from a single call, not from two calls between which a conversion could
    // move from waiting to decoding.
    const RunningConversions::Counts counts = conversions.counts();
    return counts.decoding == decoding && counts.waiting == waiting;
}
} // namespace

TEST(RunningConversions, NoMoreThanTheLimitDecodeAtOnceAndTheOthersFollowInTheirOrder)
{
    QTemporaryDir folder;
    HeldConverter held(folder.path().toStdString());
    RunningConversions conversions(2, held.converter());

    auto a = convertAside(conversions, "a.wav");
    // Each drop is seen to arrive before the next is made; otherwise the threads could arrive in
    // any order and the order checked below would mean nothing.
    ASSERT_TRUE(waitUntil([&] { return held.started().size() == 1; }));
    auto b = convertAside(conversions, "b.wav");
    ASSERT_TRUE(waitUntil([&] { return countsAre(conversions, 2, 0) && held.started().size() == 2; }));
    auto c = convertAside(conversions, "c.wav");
    ASSERT_TRUE(waitUntil([&] { return countsAre(conversions, 2, 1); }));
    auto d = convertAside(conversions, "d.wav");
    ASSERT_TRUE(waitUntil([&] { return countsAre(conversions, 2, 2); }));

    // With a.wav still held, the place b.wav frees goes to c.wav: two decoding and two waiting
    // become two and one.
    held.finish("b.wav");
    EXPECT_TRUE(b.get().conversion);
    ASSERT_TRUE(waitUntil([&] { return countsAre(conversions, 2, 1) && held.started().size() == 3; }));
    EXPECT_EQ(held.started(), (std::vector<std::string>{"a.wav", "b.wav", "c.wav"}));

    for (const char *name : {"a.wav", "c.wav", "d.wav"})
        held.finish(name);
    EXPECT_TRUE(a.get().conversion);
    EXPECT_TRUE(c.get().conversion);
    EXPECT_TRUE(d.get().conversion);
    EXPECT_EQ(held.started(), (std::vector<std::string>{"a.wav", "b.wav", "c.wav", "d.wav"}));
    EXPECT_TRUE(countsAre(conversions, 0, 0));
}

TEST(RunningConversions, QuittingEndsTheWaitingOnesUndecodedAndDeletesWhatTheOthersMade)
{
    QTemporaryDir folder;
    HeldConverter held(folder.path().toStdString());
    RunningConversions conversions(1, held.converter());

    auto decoding = convertAside(conversions, "decoding.wav");
    ASSERT_TRUE(waitUntil([&] { return countsAre(conversions, 1, 0); }));
    auto waiting = convertAside(conversions, "waiting.wav");
    ASSERT_TRUE(waitUntil([&] { return countsAre(conversions, 1, 1); }));

    // The cancel runs on its own thread, so the test can still release the held conversion if
    // cancel() waits for it.
    auto quitting = std::async(std::launch::async, [&] { conversions.cancel(); });
    // The one waiting its turn gives up at once; the one decoding ends when the converter does.
    const Outcome gaveUp = waiting.get();
    EXPECT_FALSE(gaveUp.conversion);
    EXPECT_EQ(gaveUp.refusal, ConversionRefusal::Cancelled);
    // Released only now, so the waiting conversion ended while the single place was still taken.
    held.finish("decoding.wav");
    const Outcome ended = decoding.get();
    quitting.get();
    EXPECT_FALSE(ended.conversion);
    EXPECT_EQ(ended.refusal, ConversionRefusal::Cancelled);
    // The converter here ignores cancelling and does write this file, so its absence shows that it
    // was deleted afterwards.
    EXPECT_FALSE(fs::exists(fs::path(folder.path().toStdString()) / "decoding.wav.converted.wav"));
    EXPECT_EQ(held.started(), std::vector<std::string>{"decoding.wav"});

    // Conversions after the quit run as usual.
    auto after = convertAside(conversions, "after.wav");
    held.finish("after.wav");
    EXPECT_TRUE(after.get().conversion);
}
