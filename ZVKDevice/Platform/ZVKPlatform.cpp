#include <ZVKDevice/ZVKPlatform.h>

#include "Dispatch/ZVKInstalled.h"

std::array<uint8_t, 8> ZVKSetupPacket::bytes() const
{
    return {requestType,
            request,
            static_cast<uint8_t>(value & 0xFF),
            static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(index & 0xFF),
            static_cast<uint8_t>(index >> 8),
            static_cast<uint8_t>(length & 0xFF),
            static_cast<uint8_t>(length >> 8)};
}

ZVKServiceList::ZVKServiceList(std::vector<std::shared_ptr<ZVKService>> services) : services_(std::move(services)) {}

std::shared_ptr<ZVKService> ZVKServiceList::next()
{
    if (position_ >= services_.size())
        return nullptr;
    return services_[position_++];
}

namespace {
ZVKInstalled<ZVKPlatform> &platform()
{
    static ZVKInstalled<ZVKPlatform> installed(ZVKMakeLinuxPlatform);
    return installed;
}
} // namespace

void ZVKSetPlatform(std::shared_ptr<ZVKPlatform> backend)
{
    platform().install(std::move(backend));
}

ZVKPlatform &ZVKCurrentPlatform()
{
    return platform().current();
}
