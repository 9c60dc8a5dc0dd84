#include "Space/SpaceAccounting.h"

#include <gtest/gtest.h>

namespace {

constexpr uint64_t Capacity = ZVKLoopFormat::CapacityFrames;

TEST(SpaceAccounting, APlannedWriteTakesThePlaceOfItsSlotsLoop)
{
    EXPECT_EQ(SpaceAccounting::usedFrames({{1, 10}, {2, 20}}, {{2, 5}, {3, 7}}), 10u + 5u + 7u);
    EXPECT_EQ(SpaceAccounting::usedFrames({{1, 10}}, {{1, 0}}), 0u);
}

// What is left for one more write is exactly what still fits: one frame more would fill
// the device, which it refuses.
TEST(SpaceAccounting, FramesLeftAreTheMostThatStillFit)
{
    for (const uint64_t used : {uint64_t{0}, uint64_t{1'000}, Capacity - 2, Capacity - 1}) {
        SCOPED_TRACE(used);
        const uint64_t left = SpaceAccounting::framesLeft(used);
        EXPECT_TRUE(SpaceAccounting::fits(used + left));
        EXPECT_FALSE(SpaceAccounting::fits(used + left + 1));
    }
    EXPECT_EQ(SpaceAccounting::framesLeft(Capacity - 1), 0u);
    EXPECT_EQ(SpaceAccounting::framesLeft(Capacity), 0u);
    EXPECT_EQ(SpaceAccounting::framesLeft(Capacity + 5), 0u);
}

} // namespace
