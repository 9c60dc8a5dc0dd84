// The simulated bus: what a subscription lists at once, which models reach which
// handlers, and the order of notices when models come and go from several threads.

#include <ZVKDevice/ZVKDispatch.h>
#include <ZVKDevice/ZVKDispatchTesting.h>
#include <ZVKDevice/ZVKSimulatedPlatform.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace {
class Model final : public ZVKSimulatedDevice {
public:
    explicit Model(ZVKMatching identity) : identity_(identity) {}
    ZVKMatching identity() const override { return identity_; }

private:
    ZVKMatching identity_;
};

constexpr ZVKMatching loopDevice{false, 0x308A, 0x0104};
constexpr ZVKMatching bridge{true, 0x0403, 0x6015};

struct Notice {
    char kind; // 'P' arrival, 'T' removal
    uint16_t vendor;
};

class SimulatedBus : public testing::Test {
protected:
    void SetUp() override { ZVKSetMainLoop(loop); }
    void TearDown() override { ZVKSetMainLoop(nullptr); }

    ZVKPlatform::Handler record(char kind)
    {
        return [this, kind](ZVKServiceIterator &iterator) {
            while (auto service = iterator.next())
                heard.push_back({kind, service->vendor()});
        };
    }

    std::shared_ptr<ZVKManualMainLoop> loop = std::make_shared<ZVKManualMainLoop>();
    std::shared_ptr<ZVKSimulatedPlatform> bus = std::make_shared<ZVKSimulatedPlatform>();
    std::vector<Notice> heard;
};

TEST_F(SimulatedBus, SubscriptionListsMatchingModelsAlreadyPresentAndLaterOnesArriveOnTheMainLoop)
{
    auto loopModel = std::make_shared<Model>(loopDevice);
    bus->attach(loopModel);
    bus->attach(std::make_shared<Model>(bridge));
    bus->attach(std::make_shared<Model>(ZVKMatching{false, 0x308A, 0x0105}));
    bus->attach(std::make_shared<Model>(ZVKMatching{true, 0x308A, 0x0104})); // right numbers, wrong kind
    loop->runUntilIdle();

    auto present = bus->subscribe(ZVKNotice::Publish, loopDevice, record('P'));
    auto removals = bus->subscribe(ZVKNotice::Terminate, loopDevice, record('T'));
    auto first = present->next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->product(), 0x0104);
    EXPECT_FALSE(present->next());
    EXPECT_FALSE(removals->next());

    auto second = std::make_shared<Model>(loopDevice);
    bus->attach(second);
    bus->attach(second); // already on the bus: nothing happens
    bus->attach(std::make_shared<Model>(bridge));
    EXPECT_TRUE(heard.empty()) << "notices wait for the main loop";
    loop->runUntilIdle();
    bus->detach(loopModel);
    bus->detach(loopModel); // already gone: nothing happens
    loop->runUntilIdle();

    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].kind, 'P');
    EXPECT_EQ(heard[1].kind, 'T');
    const auto attached = bus->attached();
    EXPECT_EQ(std::count(attached.begin(), attached.end(), second), 1);
    EXPECT_EQ(std::count(attached.begin(), attached.end(), loopModel), 0);
}

TEST_F(SimulatedBus, NoticesFollowTheOrderOfTheBusChangesAcrossThreads)
{
    bus->subscribe(ZVKNotice::Publish, loopDevice, record('P'));
    bus->subscribe(ZVKNotice::Terminate, loopDevice, record('T'));
    auto model = std::make_shared<Model>(loopDevice);

    // One thread keeps plugging the model in, another keeps pulling it out: whichever
    // wins each time, a removal can only follow an arrival.
    constexpr int rounds = 20000;
    std::thread plugging([&] {
        for (int i = 0; i < rounds; ++i)
            bus->attach(model);
    });
    std::thread pulling([&] {
        for (int i = 0; i < rounds; ++i)
            bus->detach(model);
    });
    plugging.join();
    pulling.join();
    bus->detach(model);
    loop->runUntilIdle();

    ASSERT_FALSE(heard.empty());
    for (size_t i = 0; i < heard.size(); ++i)
        ASSERT_EQ(heard[i].kind, i % 2 == 0 ? 'P' : 'T') << "notice " << i;
    EXPECT_EQ(heard.back().kind, 'T');
}
} // namespace
