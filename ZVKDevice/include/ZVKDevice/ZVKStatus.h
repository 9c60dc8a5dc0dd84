#pragma once
// The loop device's status: free space, firmware version and the loop table.

#include <cstdint>
#include <map>
#include <memory>

class ZVKFirmwareVersion;

// One occupied slot of the loop table.
struct ZVKLoop {
    int32_t address = 0;       // slot - 1, the address commands take
    uint32_t samples = 0;      // length in sample frames (6 bytes each)
    uint8_t tempo = 0;         // passed on unchanged
    uint8_t channel = 0;       // sent back as the index of the import command
    uint32_t bytes = 0;        // samples * 6, computed in 32 bits
    uint32_t alignedBytes = 0; // bytes rounded up to a multiple of 64: what the device sends

    bool operator==(const ZVKLoop &) const = default;
};

// Keyed by slot number, 1 to 20, in ascending order.
using ZVKLoopTable = std::map<int32_t, ZVKLoop>;

struct ZVKStatus {
    uint32_t remaining = 0;
    std::shared_ptr<const ZVKFirmwareVersion> version;
    ZVKLoopTable loops;
};

// Equal remaining counts, equal versions (all four fields) and equal loop tables.
bool operator==(const ZVKStatus &a, const ZVKStatus &b);
