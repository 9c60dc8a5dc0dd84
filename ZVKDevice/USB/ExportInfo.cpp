/*
 * Builds the description of a file bound for one loop slot, refusing a slot outside FirstSlot to
 * SlotCount, an empty path or a zero size.
 */
#include <ZVKDevice/ExportInfo.h>

#include <ZVKDevice/ZVKLoopFormat.h>

std::optional<ExportInfo> ExportInfo::exportInfoForLoop(uint8_t slot, int8_t occupied, std::filesystem::path source,
                                                        uint64_t bytes)
{
    if (slot < ZVKLoopFormat::FirstSlot || slot > ZVKLoopFormat::SlotCount || source.empty() || bytes == 0)
        return std::nullopt;
    ExportInfo info;
    info.source_ = std::move(source);
    info.destination_ = slot;
    info.occupied_ = occupied;
    info.bytes_ = bytes;
    return info;
}
