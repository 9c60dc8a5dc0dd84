/*
 * Checks two independent helpers: the SHA-256 digest against published vectors, and ZVKNumber's
 * reading of decimal text. The number tests first separate accepted from refused texts, then look
 * at the conversions, where integers within 64 bits must stay exact and values beyond the target
 * type must saturate. The last test switches the process locale for a moment to show that parsing
 * does not depend on it.
 */
#include <ZVKDevice/ZVKChecksum.h>
#include <ZVKDevice/ZVKNumber.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>
#include <vector>

namespace {

std::string hex(const ZVKSHA256Digest &digest)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const uint8_t byte : digest) {
        // The high four bits go first, so 0x0f is written as 0f and every byte takes exactly two
        // characters.
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// Returns a view into the string without copying, so the string must outlive the span.
std::span<const uint8_t> bytesOf(const std::string &text)
{
    return {reinterpret_cast<const uint8_t *>(text.data()), text.size()};
}

TEST(SHA256, MatchesKnownVectors)
{
    // The lengths reach different padding paths. The 56-byte message leaves no room in its 64-byte
    // block for the marker byte and the 8-byte length, so a second block is needed. The million
    // letters fill 15625 blocks exactly and push the padding into one of its own.
    const struct {
        std::string message;
        const char *digest;
    } vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto &vector : vectors) {
        const auto digest = ZVKSHA256(bytesOf(vector.message));
        // The length is printed on failure because the last message is a million characters long.
        ASSERT_TRUE(digest) << vector.message.size();
        EXPECT_EQ(hex(*digest), vector.digest) << vector.message.size();
    }
}

struct NumberCase {
    std::string text;
    // True only for text held as a 64-bit integer; a decimal point rules that out even when the
    // value is whole, as in 3. with nothing behind the point.
    bool exact;
    double value;
};

class NumberWithString : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberWithString, ReadsDecimalText)
{
    const auto number = ZVKNumber::numberWithString(GetParam().text);
    ASSERT_TRUE(number) << GetParam().text;
    EXPECT_EQ(number->isExactInteger(), GetParam().exact);
    EXPECT_DOUBLE_EQ(number->doubleValue(), GetParam().value);
}

// The last row is 2^64, one more than the largest unsigned 64-bit integer, so it is still accepted
// but falls back to a double.
INSTANTIATE_TEST_SUITE_P(Texts, NumberWithString,
                         testing::Values(NumberCase{"0", true, 0}, NumberCase{"42", true, 42},
                                         NumberCase{"007", true, 7}, NumberCase{"-7", true, -7},
                                         NumberCase{"+12", true, 12}, NumberCase{"2.5", false, 2.5},
                                         NumberCase{"-0.25", false, -0.25}, NumberCase{".5", false, 0.5},
                                         NumberCase{"3.", false, 3},
                                         NumberCase{"18446744073709551616", false, 18446744073709551616.0}));

TEST(NumberWithString, RefusesTextThatIsNotADecimalNumber)
{
    // Exponents, hexadecimal, inf and nan are forms that strtod would accept, so a parser resting
    // on it alone would fail here.
    for (const char *text : {"", "-", "+", ".", "-.", "1,5", "1 000", " 1", "1 ", "1e3", "0x10", "1.2.3", "abc", "++1",
                             "nan", "inf", "1-"})
        EXPECT_FALSE(ZVKNumber::numberWithString(text)) << '"' << text << '"';
}

// The two limits would not both survive a detour through double: 18446744073709551615 would round
// up to 2^64.
TEST(NumberWithString, KeepsSixtyFourBitIntegersExact)
{
    const auto largest = ZVKNumber::numberWithString("18446744073709551615");
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->unsignedLongLongValue(), UINT64_MAX);
    const auto smallest = ZVKNumber::numberWithString("-9223372036854775808");
    ASSERT_TRUE(smallest);
    EXPECT_EQ(smallest->longLongValue(), INT64_MIN);
    const auto slot = ZVKNumber::numberWithString("17");
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->unsignedCharValue(), 17);
}

TEST(NumberWithString, ConvertsFractionsAndOutOfRangeValuesWithoutUndefinedCasts)
{
    // Fractions are cut toward zero, so -2.9 gives -2 and not -3.
    EXPECT_EQ(ZVKNumber::numberWithString("2.9")->unsignedLongLongValue(), 2u);
    EXPECT_EQ(ZVKNumber::numberWithString("-2.9")->longLongValue(), -2);
    // 10^30 lies far outside 64 bits, and casting such a double to an integer is undefined in C++;
    // the result must stop at the nearest limit instead.
    EXPECT_EQ(ZVKNumber::numberWithString("1" + std::string(30, '0'))->unsignedLongLongValue(), UINT64_MAX);
    EXPECT_EQ(ZVKNumber::numberWithString("-1" + std::string(30, '0'))->longLongValue(), INT64_MIN);
    // 401 nines exceed the largest double, about 1.8e308, so the text is still accepted and reads
    // as infinity.
    EXPECT_TRUE(std::isinf(ZVKNumber::numberWithString("9" + std::string(400, '9'))->doubleValue()));
}

TEST(NumberWithString, IgnoresTheProcessLocale)
{
    // A locale whose decimal separator is a comma must not change what is read.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    // A failed setlocale returns null and leaves the locale as it was, so skipping here needs no
    // restore.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "fr_FR.UTF-8"))
        GTEST_SKIP() << "no locale with a decimal comma installed";
    const auto point = ZVKNumber::numberWithString("2.5");
    const auto comma = ZVKNumber::numberWithString("2,5");
    // Restored before the first assertion, since a failing ASSERT returns at once and would leave
    // later tests in the comma locale. The name was copied into a string because later setlocale
    // calls may overwrite the returned buffer.
    std::setlocale(LC_ALL, previous.c_str());
    ASSERT_TRUE(point);
    EXPECT_DOUBLE_EQ(point->doubleValue(), 2.5);
    EXPECT_FALSE(comma);
}

} // namespace
