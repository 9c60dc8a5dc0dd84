#pragma once
// The outlines of the device's loops that this session has read (imported or listened
// to), one per slot, each for the loop-table entry it was read under. An outline is shown
// only while its slot still holds that entry, and goes as soon as the entry changes.

#include "Wave/WavePeaks.h"

#include <ZVKDevice/ZVKStatus.h>

#include <cstdint>
#include <map>
#include <memory>

class LoopOutlines {
public:
    void remember(uint8_t slot, const ZVKLoop &entry, std::shared_ptr<const WavePeaks> outline);
    // The outline read under exactly that entry; null otherwise.
    std::shared_ptr<const WavePeaks> find(uint8_t slot, const ZVKLoop &entry) const;
    // Drops the outlines whose slot now holds another entry, or none.
    void keepOnly(const ZVKLoopTable &table);
    // A write into the slot may keep its entry (the same length) but not its audio.
    void forget(uint8_t slot) { outlines_.erase(slot); }
    void clear() { outlines_.clear(); }

private:
    struct Outline {
        ZVKLoop entry;
        std::shared_ptr<const WavePeaks> peaks;
    };
    std::map<uint8_t, Outline> outlines_;
};
