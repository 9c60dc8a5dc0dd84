#include <ZVKDevice/ZVKFirmwareVersion.h>

std::shared_ptr<ZVKFirmwareVersion> ZVKFirmwareVersion::versionWithMajor(uint64_t major, uint64_t minor,
                                                                         uint64_t patch, char variant)
{
    if (major == 0 && minor == 0 && patch == 0)
        return nullptr;
    std::shared_ptr<ZVKFirmwareVersion> version(new ZVKFirmwareVersion);
    version->major_ = major;
    version->minor_ = minor;
    version->patch_ = patch;
    version->variant_ = variant;
    return version;
}
