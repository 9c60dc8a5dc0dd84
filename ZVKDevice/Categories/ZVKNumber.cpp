/*
 * Parses decimal text into a number that holds either an integer or a double, and converts it back
 * to fixed types. The text is checked by hand first, so exponents, spaces, "inf" and "nan" are
 * refused before from_chars sees them. Integers keep all their digits while they fit 64 bits; the
 * getters saturate doubles but convert stored integers with a plain cast.
 */
#include <ZVKDevice/ZVKNumber.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A whole double cut to an integer type, saturating at its ends (NaN never gets here).
template <typename Integer>
Integer saturatingCast(double value)
{
    constexpr auto lowest = std::numeric_limits<Integer>::lowest();
    constexpr auto highest = std::numeric_limits<Integer>::max();
    if (value <= static_cast<double>(lowest))
        return lowest;
    // For int64_t, highest rounds up to 2^63 as a double, which does not fit the type. Testing
    // with >= returns early there and avoids an undefined cast.
    if (value >= static_cast<double>(highest))
        return highest;
    return static_cast<Integer>(value);
}

} // namespace

std::optional<ZVKNumber> ZVKNumber::numberWithString(std::string_view text)
{
    std::string_view unsignedPart = text;
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '-' || text.front() == '+'))
        unsignedPart.remove_prefix(1);

    const size_t point = unsignedPart.find('.');
    const std::string_view whole = unsignedPart.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : unsignedPart.substr(point + 1);
    const auto allDigits = [](std::string_view run) {
        for (const char c : run) {
            if (!isDigit(c))
                return false;
        }
        return true;
    };
    // One side of the point may be empty: "5." and ".5" pass, while "", "-" and "." have no digit
    // and fail.
    if (whole.size() + fraction.size() == 0 || !allDigits(whole) || !allDigits(fraction))
        return std::nullopt;

    // Whole numbers are read exactly while they fit; the rest goes through the double reader.
    if (point == std::string_view::npos) {
        uint64_t magnitude = 0;
        const auto [end, error] = std::from_chars(whole.data(), whole.data() + whole.size(), magnitude);
        if (error == std::errc() && end == whole.data() + whole.size()) {
            if (!negative)
                return ZVKNumber(magnitude);
            constexpr uint64_t lowestMagnitude = uint64_t(1) << 63;
            // The unsigned subtraction wraps to the two's complement pattern: "-5" becomes 2^64 -
            // 5, which casts to -5. A magnitude of 2^63 gives the lowest int64_t; anything larger
            // falls through to the double reader.
            if (magnitude <= lowestMagnitude)
                return ZVKNumber(static_cast<int64_t>(0 - magnitude));
        }
    }
    // from_chars takes no leading '+' and is locale-independent.
    const std::string_view signedPart = text.front() == '+' ? text.substr(1) : text;
    double value = 0;
    const auto [end, error] =
        std::from_chars(signedPart.data(), signedPart.data() + signedPart.size(), value, std::chars_format::fixed);
    if (end != signedPart.data() + signedPart.size())
        return std::nullopt;
    if (error == std::errc::result_out_of_range)
        value = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    else if (error != std::errc())
        return std::nullopt;
    return ZVKNumber(value);
}

double ZVKNumber::doubleValue() const
{
    return std::visit([](auto value) { return static_cast<double>(value); }, value_);
}

int64_t ZVKNumber::longLongValue() const
{
    if (const auto *value = std::get_if<double>(&value_))
        return saturatingCast<int64_t>(std::trunc(*value));
    return std::visit([](auto value) { return static_cast<int64_t>(value); }, value_);
}

uint64_t ZVKNumber::unsignedLongLongValue() const
{
    if (const auto *value = std::get_if<double>(&value_)) {
        // Negative doubles go through the signed type, so -1.5 is cut to -1 and then wraps to 2^64
        // - 1 instead of saturating at 0.
        if (*value < 0)
            return static_cast<uint64_t>(saturatingCast<int64_t>(std::trunc(*value)));
        return saturatingCast<uint64_t>(std::trunc(*value));
    }
    return std::visit([](auto value) { return static_cast<uint64_t>(value); }, value_);
}
