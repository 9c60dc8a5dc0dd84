#pragma once
// ZVKNumber: a number read from text. Whole numbers that fit 64 bits are kept exactly;
// anything else is kept as a double.

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

class ZVKNumber {
public:
    explicit ZVKNumber(int64_t value) : value_(value) {}
    explicit ZVKNumber(uint64_t value) : value_(value) {}
    explicit ZVKNumber(double value) : value_(value) {}

    // Reads a decimal number: an optional sign, digits, and an optional fraction behind a
    // full stop ("42", "-7", "+0.5", ".5", "3."). The same in every locale: no grouping
    // separators, no blanks, no exponent. Empty text and text that does not parse give nothing.
    static std::optional<ZVKNumber> numberWithString(std::string_view text);

    // True when the number is a whole number held exactly.
    bool isExactInteger() const { return !std::holds_alternative<double>(value_); }

    double doubleValue() const;
    // Conversions follow C's: fractions are cut off, negative numbers wrap in the unsigned
    // forms, and doubles beyond the range saturate.
    int64_t longLongValue() const;
    uint64_t unsignedLongLongValue() const;
    uint8_t unsignedCharValue() const { return static_cast<uint8_t>(unsignedLongLongValue()); }

private:
    std::variant<int64_t, uint64_t, double> value_;
};
