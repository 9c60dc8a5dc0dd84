// Version texts: parsing never misbehaves, and every version read prints back to itself.

#include <ZVKDevice/ZVKFirmwareVersion.h>

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(bytes), size);
    const auto version = ZVKFirmwareVersion::versionFromString(text);
    if (!version)
        return 0;
    if (version->major() == 0 && version->minor() == 0 && version->patch() == 0)
        std::abort();
    if (version->variant() != 0 && (version->variant() < 'a' || version->variant() > 'z'))
        std::abort();

    const std::string description = version->description();
    const auto reread = ZVKFirmwareVersion::versionFromString(description);
    if (!reread || !reread->isEqualToOrBetterThan(*version) || !version->isEqualToOrBetterThan(*reread)
        || reread->description() != description)
        std::abort();
    // The text form is never longer than what was read, less one final line terminator at most.
    if (description.size() > text.size())
        std::abort();
    return 0;
}
