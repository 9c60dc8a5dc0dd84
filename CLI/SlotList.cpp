/*
 * Turns slot arguments into a sorted list without duplicates, and such a list back into short text
 * for messages. Parsing cuts each word at its commas, reads each item as a range, and gathers the
 * slots in a set that does the sorting; the first bad item ends it with an error and no slots.
 */
#include "SlotList.h"

#include <ZVKDevice/ZVKLoopFormat.h>

#include <algorithm>
#include <charconv>
#include <set>

namespace {

constexpr int LastSlot = ZVKLoopFormat::SlotCount;

std::optional<int> slotNumber(std::string_view text)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits within range: "4x" stops early, and a number too large for int
    // sets error.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 1 || value > LastSlot)
        return std::nullopt;
    return value;
}

} // namespace

SlotList SlotList::parse(std::span<const std::string> words)
{
    std::set<uint8_t> chosen;
    for (const std::string &word : words) {
        std::string_view rest(word);
        while (true) {
            const size_t comma = rest.find(',');
            const std::string_view item = rest.substr(0, comma);
            const size_t dash = item.find('-');
            const auto first = slotNumber(item.substr(0, dash));
            // A single number is a range from itself to itself. "3-" or an empty item, as in
            // "1,,2", leaves an empty text that slotNumber refuses.
            const auto last = dash == std::string_view::npos ? first : slotNumber(item.substr(dash + 1));
            if (!first || !last || *last < *first)
                return {{}, "\"" + std::string(item) + "\" is no slot or range of slots from 1 to 20"};
            for (int slot = *first; slot <= *last; ++slot)
                chosen.insert(static_cast<uint8_t>(slot));
            if (comma == std::string_view::npos)
                break;
            rest.remove_prefix(comma + 1);
        }
    }
    if (chosen.empty())
        return {{}, "no slot given"};
    return {std::vector<uint8_t>(chosen.begin(), chosen.end()), {}};
}

std::string describeSlots(std::span<const uint8_t> slotNumbers)
{
    std::string text;
    for (size_t i = 0; i < slotNumbers.size();) {
        size_t j = i;
        // Extends the run while the next slot is one higher, so the input must be ascending: 5, 6,
        // 9 gives "5-6, 9".
        while (j + 1 < slotNumbers.size() && slotNumbers[j + 1] == slotNumbers[j] + 1)
            ++j;
        if (!text.empty())
            text += ", ";
        text += std::to_string(slotNumbers[i]);
        if (j > i)
            text += "-" + std::to_string(slotNumbers[j]);
        i = j + 1;
    }
    return text;
}
