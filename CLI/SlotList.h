#pragma once
// Slot arguments as users type them: single numbers and ranges, comma-separated or as
// separate words ("1-4,7" "12").

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct SlotList {
    std::vector<uint8_t> slotNumbers; // ascending, each once
    std::string error;                // why the words were refused; empty when they were not

    // Every number must lie between 1 and 20 and every range must run upwards.
    static SlotList parse(std::span<const std::string> words);
};

// "1-4, 7": the slots as the shortest list of ranges, for messages.
std::string describeSlots(std::span<const uint8_t> slotNumbers);
