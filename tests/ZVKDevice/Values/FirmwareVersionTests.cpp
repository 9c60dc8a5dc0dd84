/*
 * Pins down how ZVKFirmwareVersion reads, prints and orders versions of up to three numbers and an
 * optional letter. Accepted texts are parsed, compared field by field, printed and parsed again;
 * refused texts must give null. Ordering is tested through isEqualToOrBetterThan alone, first on
 * parsed pairs and then on objects built directly from numbers, which can carry letters the parser
 * would refuse.
 */
#include <ZVKDevice/ZVKFirmwareVersion.h>

#include <gtest/gtest.h>

#include <string>

namespace {

struct ParsedText {
    std::string text;
    uint64_t major, minor, patch;
    // Zero stands for no letter, which is also what the parser must report when the text ends in a
    // digit.
    char variant;
    std::string description;
};

class FirmwareVersionParsing : public testing::TestWithParam<ParsedText> {};

TEST_P(FirmwareVersionParsing, ReadsNumbersLetterAndTextForm)
{
    const ParsedText &expected = GetParam();
    const auto version = ZVKFirmwareVersion::versionFromString(expected.text);
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->major(), expected.major);
    EXPECT_EQ(version->minor(), expected.minor);
    EXPECT_EQ(version->patch(), expected.patch);
    EXPECT_EQ(version->variant(), expected.variant);
    EXPECT_EQ(version->description(), expected.description);

    // The text form reads back as the same version.
    const auto reread = ZVKFirmwareVersion::versionFromString(version->description());
    ASSERT_NE(reread, nullptr);
    // No equality call is used; being equal or better in both directions can only hold when
    // neither version is ahead.
    EXPECT_TRUE(reread->isEqualToOrBetterThan(*version));
    EXPECT_TRUE(version->isEqualToOrBetterThan(*reread));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FirmwareVersionParsing,
    testing::Values(ParsedText{"1", 1, 0, 0, 0, "1"}, ParsedText{"1.2", 1, 2, 0, 0, "1.2"},
                    ParsedText{"1.2.3", 1, 2, 3, 0, "1.2.3"}, ParsedText{"1.0.3", 1, 0, 3, 0, "1.0.3"},
                    ParsedText{"1.2a", 1, 2, 0, 'a', "1.2a"}, ParsedText{"1.2.3c", 1, 2, 3, 'c', "1.2.3c"},
                    ParsedText{"3z", 3, 0, 0, 'z', "3z"}, ParsedText{"0.1", 0, 1, 0, 0, "0.1"},
                    ParsedText{"0.0.1", 0, 0, 1, 0, "0.0.1"}, ParsedText{"2.0.0", 2, 0, 0, 0, "2"},
                    ParsedText{"01.002", 1, 2, 0, 0, "1.2"}, ParsedText{"1.2\n", 1, 2, 0, 0, "1.2"},
                    ParsedText{"1.2b\r\n", 1, 2, 0, 'b', "1.2b"}, ParsedText{"1.2\r", 1, 2, 0, 0, "1.2"},
                    ParsedText{"1.2\u2028", 1, 2, 0, 0, "1.2"},
                    ParsedText{"18446744073709551615.9007199254740993", 18446744073709551615u, 9007199254740993u, 0, 0,
                               "18446744073709551615.9007199254740993"}));

class FirmwareVersionRefusal : public testing::TestWithParam<std::string> {};

TEST_P(FirmwareVersionRefusal, GivesNull)
{
    EXPECT_EQ(ZVKFirmwareVersion::versionFromString(GetParam()), nullptr) << '"' << GetParam() << '"';
}

// Only one line ending may follow the version, so 1.2\n\n is refused although 1.2\n parses. An
// all-zero version is refused with or without a letter. The two strings with an explicit length of
// 4 keep their embedded NUL, which a plain literal would cut off, leaving the valid texts 1.2 and
// 1.
INSTANTIATE_TEST_SUITE_P(Texts, FirmwareVersionRefusal,
                         testing::Values("", "0", "0.0", "0.0.0", "0.0.0a", "00.0.0b", "v1.2", " 1.2", "1.2 ",
                                         "1.2.3.4", "1.2A", "1.2ab", "1..2", "1.", "1.2.", "a", ".1", "1a.2", "1.2\n\n",
                                         "\n1.2", "1.2\n3", "\n", "1,2", "-1", "+1", "1.2\t", std::string("1.2\0", 4),
                                         std::string("1\0.2", 4),
                                         "\xd9\xa1.2",             // ARABIC-INDIC DIGIT ONE: digits are ASCII only
                                         "18446744073709551616")); // beyond 64 bits

struct OrderedPair {
    std::string receiver, argument;
    // Expected result of asking the receiver; swapping the two texts gives the opposite answer
    // unless the versions are equal.
    bool equalOrBetter;
};

class FirmwareVersionOrdering : public testing::TestWithParam<OrderedPair> {};

TEST_P(FirmwareVersionOrdering, ComparesNumbersBeforeTheLetter)
{
    const auto receiver = ZVKFirmwareVersion::versionFromString(GetParam().receiver);
    const auto argument = ZVKFirmwareVersion::versionFromString(GetParam().argument);
    ASSERT_NE(receiver, nullptr);
    ASSERT_NE(argument, nullptr);
    EXPECT_EQ(receiver->isEqualToOrBetterThan(*argument), GetParam().equalOrBetter);
}

// Parts compare as numbers from left to right, so 1.10 beats 1.9 although it sorts lower as text.
// The letter decides only between equal numbers: 1.2.3b beats 1.2.3a, yet 1.2.4 beats 1.2.3z. A
// missing letter ranks below any of the letters used here.
INSTANTIATE_TEST_SUITE_P(Pairs, FirmwareVersionOrdering,
                         testing::Values(OrderedPair{"1.2.3", "1.2.3", true}, OrderedPair{"1.2.3a", "1.2.3", true},
                                         OrderedPair{"1.2.3", "1.2.3a", false}, OrderedPair{"1.2.3b", "1.2.3a", true},
                                         OrderedPair{"1.2.3a", "1.2.3b", false}, OrderedPair{"1.2.4", "1.2.3z", true},
                                         OrderedPair{"1.2.3z", "1.2.4", false}, OrderedPair{"1.3", "1.2.9", true},
                                         OrderedPair{"2", "1.99.99", true}, OrderedPair{"1.99.99", "2", false},
                                         OrderedPair{"1.10", "1.9", true}, OrderedPair{"1.9", "1.10", false},
                                         OrderedPair{"2.0.0", "2", true},
                                         OrderedPair{"18446744073709551615", "9223372036854775808",
                                                     true})); // unsigned comparison

// A letter does not rescue 0.0.0, but a single nonzero part is enough, as 0.0.7q shows.
TEST(FirmwareVersion, ConstructorRefusesTheZeroVersionWhateverTheLetter)
{
    EXPECT_EQ(ZVKFirmwareVersion::versionWithMajor(0, 0, 0), nullptr);
    EXPECT_EQ(ZVKFirmwareVersion::versionWithMajor(0, 0, 0, 'a'), nullptr);
    const auto version = ZVKFirmwareVersion::versionWithMajor(0, 0, 7, 'q');
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->description(), "0.0.7q");
}

TEST(FirmwareVersion, LetterComparesAsSignedCharacterCode)
{
    // Setters store without checks; a code above 0x7F counts as negative, below "no letter".
    const auto plain = ZVKFirmwareVersion::versionWithMajor(1, 0, 0);
    // 0xE9 is 233 unsigned but 233 - 256 = -23 as a signed char, which puts it below the 0 of a
    // version without a letter.
    const auto high = ZVKFirmwareVersion::versionWithMajor(1, 0, 0, static_cast<char>(0xE9));
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(high, nullptr);
    EXPECT_TRUE(plain->isEqualToOrBetterThan(*high));
    EXPECT_FALSE(high->isEqualToOrBetterThan(*plain));
}

} // namespace
