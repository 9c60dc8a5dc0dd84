/*
 * Stores outlines by slot and checks the loop-table entry on lookup, so a stale one is never
 * returned.
 */
#include "LoopOutlines.h"

void LoopOutlines::remember(uint8_t slot, const ZVKLoop &entry, std::shared_ptr<const WavePeaks> outline)
{
    // A null or empty outline is ignored and leaves an earlier one in place.
    if (outline && !outline->empty())
        outlines_.insert_or_assign(slot, Outline{entry, std::move(outline)});
}

std::shared_ptr<const WavePeaks> LoopOutlines::find(uint8_t slot, const ZVKLoop &entry) const
{
    const auto found = outlines_.find(slot);
    return found != outlines_.end() && found->second.entry == entry ? found->second.peaks : nullptr;
}

void LoopOutlines::keepOnly(const ZVKLoopTable &table)
{
    std::erase_if(outlines_, [&table](const auto &outline) {
        const auto entry = table.find(outline.first);
        return entry == table.end() || !(entry->second == outline.second.entry);
    });
}
