/*
 * Turns the raw reply bytes of a serial device into typed values and keeps no state between calls.
 * Small helpers check the head, cut off the data behind it, stop at a 0 byte or trim text; the
 * public readers chain them, with length and head checks ahead of decoding. The readers differ in
 * what they ask of the head: several want only a zero first byte, the time-outs and the command
 * list also want a non-zero second one, and the speed list and the two whole-text readers do not
 * examine the status.
 */
#include "UART/ZVKUARTReply.h"

#include <ZVKDevice/ZVKFirmwareVersion.h>

#include <algorithm>
#include <functional>
#include <string_view>

namespace {
constexpr size_t HeadSize = 2;
constexpr uint32_t DefaultSpeed = 115200;
// The smallest identification text the device sends.
constexpr size_t IdentificationMinimum = 9;

bool headSaysSuccess(std::span<const uint8_t> reply)
{
    return !reply.empty() && reply[0] == 0;
}

// A successful reply whose second head byte is set, as the time-out and command-list replies need.
bool headIsComplete(std::span<const uint8_t> reply)
{
    return reply.size() >= HeadSize && reply[0] == 0 && reply[1] != 0;
}

// Skips the head without looking at the status, so a caller that cares must check it first. A
// reply of 2 bytes or fewer gives an empty span.
std::span<const uint8_t> dataOf(std::span<const uint8_t> reply)
{
    return reply.size() > HeadSize ? reply.subspan(HeadSize) : std::span<const uint8_t>();
}

// Without a 0 byte, find returns the end and the whole span is kept.
std::span<const uint8_t> upToFirstZero(std::span<const uint8_t> bytes)
{
    return bytes.first(static_cast<size_t>(std::find(bytes.begin(), bytes.end(), 0) - bytes.begin()));
}

bool isASCII(std::span<const uint8_t> bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t byte) { return byte <= 0x7F; });
}

// Strips both ends up to the first character that keep accepts and leaves the interior alone. The
// result points into the caller's text, so that text must outlive it.
std::string_view trimmed(std::string_view text, const std::function<bool(char)> &keep)
{
    while (!text.empty() && !keep(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && !keep(text.back()))
        text.remove_suffix(1);
    return text;
}

bool isWhiteSpaceOrLineEnd(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool isVersionCharacter(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-';
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isUTF8(std::span<const uint8_t> bytes)
{
    size_t i = 0;
    while (i < bytes.size()) {
        const uint8_t lead = bytes[i];
        size_t extra;
        uint32_t minimum;
        uint32_t code;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1, minimum = 0x80, code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, minimum = 0x800, code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, minimum = 0x10000, code = lead & 0x07;
        } else {
            return false;
        }
        // Guards the reads below: with 2 bytes left and extra = 2, the sequence is one byte short.
        if (bytes.size() - i <= extra)
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            const uint8_t continuation = bytes[i + k];
            if ((continuation & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (continuation & 0x3F);
        }
        // C0 80 decodes to 0, below the two-byte minimum of 0x80; ED A0 80 gives 0xD800, a
        // surrogate; a lead of F5 gives at least 0x140000.
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// Text replies are read as a C string: a 0 byte is appended before decoding.
std::string withTerminator(std::span<const uint8_t> reply)
{
    std::string text(reply.begin(), reply.end());
    text.push_back('\0');
    return text;
}
} // namespace

namespace ZVKUARTReply {

bool succeeded(std::span<const uint8_t> reply)
{
    return headSaysSuccess(reply);
}

std::optional<std::vector<uint8_t>> data(std::span<const uint8_t> reply)
{
    if (reply.size() < HeadSize || !headSaysSuccess(reply))
        return std::nullopt;
    const auto bytes = dataOf(reply);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

uint8_t presetNumber(std::span<const uint8_t> reply)
{
    if (reply.size() <= HeadSize || !headSaysSuccess(reply))
        return 255;
    return reply[HeadSize];
}

bool hotTransfersFlag(std::span<const uint8_t> reply)
{
    return reply.size() > HeadSize && headSaysSuccess(reply) && (reply[HeadSize] & 1) != 0;
}

std::optional<ZVKUARTTimeouts> timeouts(std::span<const uint8_t> reply)
{
    if (reply.size() < HeadSize + 4 || !headIsComplete(reply))
        return std::nullopt;
    const auto values = dataOf(reply).first(4);
    if (std::find(values.begin(), values.end(), 0) != values.end())
        return std::nullopt;
    return ZVKUARTTimeouts{values[0], values[1], values[2], values[3]};
}

std::optional<std::set<uint8_t>> commandList(std::span<const uint8_t> reply)
{
    if (!headIsComplete(reply))
        return std::nullopt;
    const auto codes = upToFirstZero(dataOf(reply));
    // Repeated codes merge: 00 01 05 03 05 00 07 gives {3, 5}. A list that starts with 0 gives an
    // empty set, which is distinct from the nullopt of a failed reply.
    return std::set<uint8_t>(codes.begin(), codes.end());
}

std::vector<uint32_t> baudList(std::span<const uint8_t> reply)
{
    std::vector<uint32_t> speeds;
    // Each value is little-endian: 00 C2 01 00 is 115200. One to three bytes left over at the end
    // are ignored.
    for (auto rest = dataOf(reply); rest.size() >= 4; rest = rest.subspan(4)) {
        const uint32_t speed =
            uint32_t(rest[0]) | uint32_t(rest[1]) << 8 | uint32_t(rest[2]) << 16 | uint32_t(rest[3]) << 24;
        if (speed == 0)
            break;
        speeds.push_back(speed);
    }
    std::sort(speeds.begin(), speeds.end(), std::greater<>());
    if (speeds.empty())
        speeds.push_back(DefaultSpeed);
    return speeds;
}

std::optional<std::string> presetName(std::span<const uint8_t> reply)
{
    if (!headSaysSuccess(reply))
        return std::nullopt;
    const auto bytes = upToFirstZero(dataOf(reply));
    if (!isASCII(bytes))
        return std::nullopt;
    const std::string text(bytes.begin(), bytes.end());
    const std::string_view name = trimmed(text, [](char c) { return !isWhiteSpaceOrLineEnd(c); });
    // Missing name data gets this far, because isASCII accepts an empty span.
    if (name.empty())
        return std::nullopt;
    return std::string(name);
}

std::optional<std::string> printableText(std::span<const uint8_t> reply)
{
    // The whole reply counts as text here, head bytes included, so a leading 0 is simply trimmed
    // away.
    if (reply.size() < HeadSize || !isASCII(reply))
        return std::nullopt;
    const std::string text = withTerminator(reply);
    return std::string(trimmed(text, [](char c) { return c >= 0x21 && c <= 0x7E; }));
}

std::shared_ptr<ZVKFirmwareVersion> identification(std::span<const uint8_t> reply)
{
    if (reply.size() < IdentificationMinimum || !isUTF8(reply))
        return nullptr;
    // Trimming white space from the text first cannot change its last word: the appended
    // 0 byte is not white space, and leading blanks only shorten the words before it.
    const std::string text = withTerminator(reply);
    // Without a space, rfind gives npos and adding 1 wraps to 0, so the whole text is the last
    // word. "UNIT (1.02)" leaves "(1.02)" plus the 0 byte, which trims to "1.02".
    const std::string_view lastWord = std::string_view(text).substr(text.rfind(' ') + 1);
    return ZVKFirmwareVersion::versionFromString(trimmed(lastWord, isVersionCharacter));
}

} // namespace ZVKUARTReply
