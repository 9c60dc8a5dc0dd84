#pragma once
// A firmware version number: major.minor.patch with an optional lower-case variant letter.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class ZVKFirmwareVersion {
public:
    // Null when major, minor and patch are all 0.
    static std::shared_ptr<ZVKFirmwareVersion> versionWithMajor(uint64_t major, uint64_t minor, uint64_t patch,
                                                                char variant = 0);
    // The version the text spells, or null.
    static std::shared_ptr<ZVKFirmwareVersion> versionFromString(std::string_view text);

    bool isEqualToOrBetterThan(const ZVKFirmwareVersion &other) const;
    std::string description() const;

    char variant() const { return variant_; }
    uint64_t major() const { return major_; }
    uint64_t minor() const { return minor_; }
    uint64_t patch() const { return patch_; }
    void setVariant(char variant) { variant_ = variant; }
    void setMajor(uint64_t major) { major_ = major; }
    void setMinor(uint64_t minor) { minor_ = minor; }
    void setPatch(uint64_t patch) { patch_ = patch; }

    bool operator==(const ZVKFirmwareVersion &) const = default;

private:
    ZVKFirmwareVersion() = default;
    char variant_ = 0;
    uint64_t major_ = 0;
    uint64_t minor_ = 0;
    uint64_t patch_ = 0;
};
