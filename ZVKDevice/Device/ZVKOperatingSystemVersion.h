#pragma once
// The running operating system's version as the device layer compares it: macOS major
// version * 100 + minor version (10.14.6 gives 1014, 11.2 gives 1102), 0 on any other
// system. On macOS, isAtLeastMojave picks the version of the USB access interfaces; the
// Linux backend opens devices through libusb, which has no such choice, so on Linux the
// version is 0 and every check is false.

#include <cstdint>

namespace ZVKOperatingSystemVersion {

inline constexpr uint64_t macos = 0;

constexpr bool isAtLeastSierra(uint64_t version = macos)
{
    return version > 1011;
}
constexpr bool isAtLeastHighSierra(uint64_t version = macos)
{
    return version > 1012;
}
constexpr bool isAtLeastMojave(uint64_t version = macos)
{
    return version > 1013;
}
constexpr bool isAtLeastCatalina(uint64_t version = macos)
{
    return version > 1014;
}
constexpr bool isAtLeastBigSur(uint64_t version = macos)
{
    return version > 1099;
}

// 10.13 is High Sierra but not yet Mojave; 11.0 is Big Sur.
static_assert(isAtLeastHighSierra(1013) && !isAtLeastMojave(1013));
static_assert(isAtLeastBigSur(1100) && !isAtLeastBigSur(1015));

} // namespace ZVKOperatingSystemVersion
