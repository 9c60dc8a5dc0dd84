#pragma once
// Whether planned writes fit on the device: every slot's loop counts, with each planned
// write in place of the loop of its slot, against the device's 24 minutes. A plan that
// would fill the device exactly is refused, as the device needs room to spare.

#include <ZVKDevice/ZVKLoopFormat.h>

#include <cstdint>
#include <map>

namespace SpaceAccounting {

// Frames of the loops (by slot) with the planned writes (frames by slot) replacing theirs.
uint64_t usedFrames(std::map<uint8_t, uint64_t> loops, const std::map<uint8_t, uint64_t> &plans);

inline bool fits(uint64_t usedFrames)
{
    return usedFrames < ZVKLoopFormat::CapacityFrames;
}

// The most frames one more write may have and still fit beside loops and plans using usedFrames.
inline uint64_t framesLeft(uint64_t usedFrames)
{
    return fits(usedFrames) ? ZVKLoopFormat::CapacityFrames - 1 - usedFrames : 0;
}

} // namespace SpaceAccounting
