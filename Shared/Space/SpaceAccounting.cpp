/*
 * Overlays the plans on its own copy of loops, then sums: {1: 100, 2: 50} with plan {2: 80} gives
 * 180.
 */
#include "Space/SpaceAccounting.h"

namespace SpaceAccounting {

uint64_t usedFrames(std::map<uint8_t, uint64_t> loops, const std::map<uint8_t, uint64_t> &plans)
{
    for (const auto &[slot, frames] : plans)
        loops[slot] = frames;
    uint64_t used = 0;
    for (const auto &[slot, frames] : loops)
        used += frames;
    return used;
}

} // namespace SpaceAccounting
