/*
 * Holds the shared parts of device access: the byte form of a USB setup packet, transfers that are
 * submitted and reaped separately, a walk over a list of services, and the choice of platform. A
 * submitted transfer runs at once through readPipe or writePipe, and its completion is parked in
 * finished_ until reapPipe collects it, oldest first for each pipe. Both platform functions reach
 * one holder, built on first use.
 */
#include <ZVKDevice/ZVKPlatform.h>

#include "Dispatch/ZVKInstalled.h"
#include "Platform/ZVKSystemSerialLine.h"

#include <algorithm>

std::array<uint8_t, 8> ZVKSetupPacket::bytes() const
{
    // Sixteen-bit fields go low byte first: a value of 0x0102 is sent as 02 01.
    return {requestType,
            request,
            static_cast<uint8_t>(value & 0xFF),
            static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(index & 0xFF),
            static_cast<uint8_t>(index >> 8),
            static_cast<uint8_t>(length & 0xFF),
            static_cast<uint8_t>(length >> 8)};
}

bool ZVKUSBConnection::submitRead(uint8_t pipe, std::span<uint8_t> buffer)
{
    ZVKBulkCompletion completion;
    completion.result = readPipe(pipe, buffer, completion.transferred);
    finished_.emplace_back(pipe, completion);
    // True even for a failed read, whose result waits in the completion.
    return true;
}

bool ZVKUSBConnection::submitWrite(uint8_t pipe, std::span<const uint8_t> data)
{
    ZVKBulkCompletion completion;
    completion.result = writePipe(pipe, data, completion.transferred);
    finished_.emplace_back(pipe, completion);
    return true;
}

ZVKBulkCompletion ZVKUSBConnection::reapPipe(uint8_t pipe)
{
    const auto oldest =
        std::find_if(finished_.begin(), finished_.end(), [pipe](const auto &entry) { return entry.first == pipe; });
    // With nothing queued for this pipe the caller gets a default completion; entries of other
    // pipes stay queued.
    if (oldest == finished_.end())
        return {};
    const ZVKBulkCompletion completion = oldest->second;
    finished_.erase(oldest);
    return completion;
}

std::unique_ptr<ZVKSerialLine> ZVKPlatform::serialLine(int file)
{
    return std::make_unique<ZVKSystemSerialLine>(file);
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
