/*
 * Checks the limits that ExportInfo's factory puts on its input and the plain read-back of its
 * setters. Each row of the table goes through exportInfoForLoop; an accepted row is then compared
 * getter by getter, while a refused one must yield no object at all.
 */
#include <ZVKDevice/ExportInfo.h>

#include <gtest/gtest.h>

namespace {

struct FactoryCase {
    uint8_t slot;
    const char *source;
    uint64_t bytes;
    bool accepted;
};

class ExportInfoFactory : public testing::TestWithParam<FactoryCase> {};

TEST_P(ExportInfoFactory, RefusesSlotOutsideRangeEmptySourceAndZeroBytes)
{
    const FactoryCase &input = GetParam();
    // The second argument stays at 1 throughout and comes back as occupied(), so the rows vary
    // only slot, source and byte count.
    const auto info = ExportInfo::exportInfoForLoop(input.slot, 1, input.source, input.bytes);
    ASSERT_EQ(info.has_value(), input.accepted);
    if (!info)
        return;
    EXPECT_EQ(info->destination(), input.slot);
    EXPECT_EQ(info->occupied(), 1);
    EXPECT_EQ(info->source(), std::filesystem::path(input.source));
    EXPECT_EQ(info->bytes(), input.bytes);
}

// Slots 1 and 20 pass while 0, 21 and 255 fail, which fixes the range at 1 to 20 inclusive. For
// the byte count only zero is refused: 1 and UINT64_MAX both pass.
INSTANTIATE_TEST_SUITE_P(Edges, ExportInfoFactory,
                         testing::Values(FactoryCase{1, "/tmp/a.wav", 6, true}, FactoryCase{20, "/tmp/a.wav", 6, true},
                                         FactoryCase{21, "/tmp/a.wav", 6, false},
                                         FactoryCase{0, "/tmp/a.wav", 6, false},
                                         FactoryCase{255, "/tmp/a.wav", 6, false}, FactoryCase{5, "", 6, false},
                                         FactoryCase{5, "/tmp/a.wav", 0, false}, FactoryCase{5, "/tmp/a.wav", 1, true},
                                         FactoryCase{5, "/tmp/a.wav", UINT64_MAX, true}));

TEST(ExportInfo, SettersKeepWhatTheApplicationUpdates)
{
    auto info = ExportInfo::exportInfoForLoop(3, 0, "/tmp/take.wav", 600);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->occupied(), 0);
    info->setOccupied(1);
    info->setDestination(4);
    info->setSource("/tmp/other.wav");
    info->setBytes(1200);
    EXPECT_EQ(info->occupied(), 1);
    EXPECT_EQ(info->destination(), 4);
    EXPECT_EQ(info->source(), "/tmp/other.wav");
    EXPECT_EQ(info->bytes(), 1200u);
}

} // namespace
