/*
 * Turns libusb descriptors, status codes and sysfs text into the answers the backend acts on, with
 * no I/O and no state kept between calls. A configuration descriptor is boiled down into a pipe
 * list and a list of endpoints per interface. The control-request check searches those interface
 * lists to tell whether a claim is needed, and when it answers Missing, the same request type and
 * index give the log line. The time-out, result and number helpers stand on their own.
 */
#include "Platform/Linux/ZVKLinuxUSBRules.h"

#include <libusb.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {
constexpr uint8_t typeMask = 0x60;
constexpr uint8_t typeVendor = 0x40;
constexpr uint8_t recipientMask = 0x1F;
constexpr uint8_t recipientInterface = 1;
constexpr uint8_t recipientEndpoint = 2;
constexpr uint8_t directionIn = 0x80;
// The kernel keeps a program's interface claims as bits of one machine word, of which
// it uses 32 on every architecture.
constexpr unsigned claimableInterfaces = 32;

// The result points into the caller's span and lives no longer than that storage. The direction
// bit is part of the match, so 0x01 does not find 0x81.
const ZVKLinuxInterfaceLayout *interfaceOwning(uint8_t endpoint, std::span<const ZVKLinuxInterfaceLayout> interfaces)
{
    for (const auto &interface : interfaces)
        if (std::find(interface.endpoints.begin(), interface.endpoints.end(), endpoint) != interface.endpoints.end())
            return &interface;
    return nullptr;
}
} // namespace

unsigned ZVKLinuxTimeouts::bulkMilliseconds(size_t bytes) const
{
    // Capped so the bound stays finite and in range for any size libusb accepts (< 2 GiB).
    const uint64_t kibibytes = std::min<uint64_t>(bytes / 1024 + (bytes % 1024 != 0), uint64_t{1} << 21);
    // With the default fields, 1025 bytes count as 2 KiB and get 10,000 + 2 * 50 = 10,100 ms. The
    // sum is done in 64 bits, so large field values meet the clamp below instead of wrapping.
    const uint64_t milliseconds = bulkMinimumMilliseconds + kibibytes * bulkMillisecondsPerKiB;
    return static_cast<unsigned>(std::min<uint64_t>(milliseconds, std::numeric_limits<unsigned>::max()));
}

ZVKTransferResult ZVKLinuxTransferResult(int transferStatus)
{
    switch (transferStatus) {
    case LIBUSB_TRANSFER_COMPLETED:
        return ZVKTransferResult::Success;
    case LIBUSB_TRANSFER_TIMED_OUT:
    case LIBUSB_TRANSFER_CANCELLED:
        return ZVKTransferResult::Timeout;
    default:
        return ZVKTransferResult::Failure;
    }
}

std::optional<ZVKLinuxConfiguration> ZVKLinuxConfigurationFrom(const libusb_config_descriptor &descriptor)
{
    // Interface 0 must have an alternate setting because the pipes are read from it below; a later
    // interface without one is merely skipped.
    if (descriptor.bNumInterfaces == 0 || !descriptor.interface || descriptor.interface[0].num_altsetting < 1)
        return std::nullopt;
    ZVKLinuxConfiguration configuration;
    for (int i = 0; i < descriptor.bNumInterfaces; ++i) {
        const libusb_interface &interface = descriptor.interface[i];
        if (interface.num_altsetting < 1)
            continue;
        ZVKLinuxInterfaceLayout layout;
        layout.number = interface.altsetting[0].bInterfaceNumber;
        // Endpoints are gathered across the alternate settings, so an address may appear twice;
        // the lists are only searched, so that does no harm.
        for (int a = 0; a < interface.num_altsetting; ++a) {
            const libusb_interface_descriptor &setting = interface.altsetting[a];
            for (int e = 0; e < setting.bNumEndpoints; ++e)
                layout.endpoints.push_back(setting.endpoint[e].bEndpointAddress);
        }
        configuration.interfaces.push_back(std::move(layout));
    }
    // Position in this list is the pipe number, so endpoints of other settings must not be mixed
    // in.
    const libusb_interface_descriptor &first = descriptor.interface[0].altsetting[0];
    configuration.firstInterface = first.bInterfaceNumber;
    for (int e = 0; e < first.bNumEndpoints; ++e)
        configuration.pipes.push_back(first.endpoint[e].bEndpointAddress);
    return configuration;
}

ZVKLinuxControlRecipient ZVKLinuxCheckControlRecipient(uint8_t requestType, uint16_t index,
                                                       std::span<const ZVKLinuxInterfaceLayout> interfaces)
{
    // 0xC0 & 0x60 is 0x40 and passes here, while 0xE1 & 0x60 is 0x60 and goes on to the recipient
    // check.
    if ((requestType & typeMask) == typeVendor)
        return {};
    // The kernel looks at the low byte of the index only.
    const auto target = static_cast<uint8_t>(index & 0xFF);
    switch (requestType & recipientMask) {
    case recipientInterface:
        if (target < claimableInterfaces)
            for (const auto &interface : interfaces)
                if (interface.number == target)
                    return {ZVKLinuxControlRecipient::Interface, target};
        return {ZVKLinuxControlRecipient::Missing, target};
    case recipientEndpoint: {
        // Endpoint 0 belongs to no interface and needs no claim.
        if ((target & ~directionIn) == 0)
            return {};
        // The exact address has priority over the flipped one. If the device has 0x81 but not
        // 0x01, index 0x01 fails here and finds its owner as 0x01 ^ 0x80 = 0x81.
        const ZVKLinuxInterfaceLayout *owner = interfaceOwning(target, interfaces);
        if (!owner)
            owner = interfaceOwning(static_cast<uint8_t>(target ^ directionIn), interfaces);
        if (!owner)
            return {ZVKLinuxControlRecipient::Missing, 0};
        return {ZVKLinuxControlRecipient::Interface, owner->number};
    }
    default:
        return {};
    }
}

// Meant for requests the check above found Missing: a recipient other than interface is worded as
// an endpoint.
std::string ZVKLinuxDescribeMissingRecipient(uint8_t requestType, uint16_t index)
{
    const unsigned target = index & 0xFFu;
    const char *format;
    if ((requestType & recipientMask) != recipientInterface)
        format = "USB request 0x%02X not sent: the device has no endpoint 0x%02X (recipient endpoint, index 0x%04X)";
    else if (target >= claimableInterfaces)
        format = "USB request 0x%02X not sent: Linux lets a program claim interfaces 0 to 31 only, not %u "
                 "(recipient interface, index 0x%04X)";
    else
        format = "USB request 0x%02X not sent: the device has no interface %u (recipient interface, index 0x%04X)";
    char line[160];
    // The three formats take the same arguments in the same order, so a changed format must keep
    // request type, target, index.
    std::snprintf(line, sizeof line, format, requestType, target, index);
    return line;
}

std::optional<uint16_t> ZVKLinuxParseUSBNumber(const char *text)
{
    if (!text)
        return std::nullopt;
    const size_t length = std::strlen(text);
    // Four hexadecimal digits reach 0xFFFF at most, so the final cast loses nothing.
    if (length == 0 || length > 4)
        return std::nullopt;
    unsigned value = 0;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        // "0403" runs through 0, 4, 64 and ends at 1027, which is 0x0403.
        value = value * 16 + digit;
    }
    return static_cast<uint16_t>(value);
}
