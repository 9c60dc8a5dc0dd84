#pragma once
// ExportInfo: one planned write of an audio file into a loop slot.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

class ExportInfo {
public:
    // A record holding the four values; empty when the slot is not one of the device's,
    // the source is an empty path or bytes is 0.
    static std::optional<ExportInfo> exportInfoForLoop(uint8_t slot, int8_t occupied, std::filesystem::path source,
                                                       uint64_t bytes);

    uint8_t destination() const { return destination_; }
    void setDestination(uint8_t destination) { destination_ = destination; }
    // Whether the slot already holds a loop; a boolean kept in the device's byte form.
    int8_t occupied() const { return occupied_; }
    void setOccupied(int8_t occupied) { occupied_ = occupied; }
    // The audio file to write.
    const std::filesystem::path &source() const { return source_; }
    void setSource(std::filesystem::path source) { source_ = std::move(source); }
    // The audio's size as the application reckons it, for the space meter and progress total.
    uint64_t bytes() const { return bytes_; }
    void setBytes(uint64_t bytes) { bytes_ = bytes; }

private:
    ExportInfo() = default;

    uint8_t destination_ = 0;
    int8_t occupied_ = 0;
    std::filesystem::path source_;
    uint64_t bytes_ = 0;
};
