// The Linux backend's device-free decisions: which control requests the kernel lets
// through, which endpoints are the pipes, how transfer outcomes are classed.

#include "Platform/Linux/ZVKLinuxUSBRules.h"

#include <libusb-1.0/libusb.h>

#include <gtest/gtest.h>

namespace {
using Kind = ZVKLinuxControlRecipient::Kind;

// A device like the loop device: interface 0 with bulk IN 0x81 and bulk OUT 0x02, a
// second interface 1 with an interrupt endpoint 0x83 in its alternate setting, and an
// interface 32, which no program on Linux can claim.
const std::vector<ZVKLinuxInterfaceLayout> layout = {{0, {0x81, 0x02}}, {1, {0x83}}, {32, {}}};

// One row holds the request type and index to check and the verdict expected. interfaceNumber is
// compared only when kind is Interface, so the 0 in the Unchecked and Missing rows is mere filler.
struct RecipientCase {
    const char *name;
    uint8_t requestType;
    uint16_t index;
    Kind kind;
    uint8_t interfaceNumber;
};

// GoogleTest finds this overload through the namespace of its argument, so it must stay beside the
// struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const RecipientCase &c, std::ostream *out)
{
    *out << c.name;
}

// The instantiated suite is registered with its prefix, as Cases/ControlRecipient, so the plain
// TEST of the same name further down forms a suite of its own and takes no parameter.
class ControlRecipient : public testing::TestWithParam<RecipientCase> {};

TEST_P(ControlRecipient, MatchesWhatTheKernelChecks)
{
    const RecipientCase &c = GetParam();
    const ZVKLinuxControlRecipient result = ZVKLinuxCheckControlRecipient(c.requestType, c.index, layout);
    EXPECT_EQ(result.kind, c.kind);
    if (c.kind == Kind::Interface) {
        EXPECT_EQ(result.interfaceNumber, c.interfaceNumber);
    }
}

// The low five bits of the request type pick the recipient, bits 5 and 6 the type: 0xE2 has
// recipient 2 (endpoint), and 0xC1 has type 2 (vendor), which passes whatever its index. Where a
// check is made, only the low byte of the index counts. For 0xE2 with 0x0001 the layout has no
// endpoint 0x01, but flipping the direction bit gives 0x81 on interface 0; 0x0004 finds neither
// 0x04 nor 0x84 and is Missing. The case names become test names, so they must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ControlRecipient,
    testing::Values(
        // Export (0xE2, recipient endpoint) carries the occupied flag.
        RecipientCase{"ExportIntoEmptySlotNamesEndpointZero", 0xE2, 0x0000, Kind::Unchecked, 0},
        RecipientCase{"ExportOverLoopNamesEndpoint1ByItsFlippedTwin", 0xE2, 0x0001, Kind::Interface, 0},
        RecipientCase{"EndpointZeroInIsUnchecked", 0xE2, 0x0080, Kind::Unchecked, 0},
        RecipientCase{"EndpointInByItsAddress", 0xE2, 0x0081, Kind::Interface, 0},
        RecipientCase{"EndpointOutByItsAddress", 0xE2, 0x0002, Kind::Interface, 0},
        RecipientCase{"EndpointOutByItsFlippedTwin", 0xE2, 0x0082, Kind::Interface, 0},
        RecipientCase{"FlippedTwinInAnAlternateSetting", 0xE2, 0x0003, Kind::Interface, 1},
        RecipientCase{"NoEndpointEitherWay", 0xE2, 0x0004, Kind::Missing, 0},
        RecipientCase{"IndexThatIsNoEndpointAddress", 0xE2, 0x0011, Kind::Missing, 0},
        RecipientCase{"EndpointHighByteIgnoredLowByteZero", 0xE2, 0x0100, Kind::Unchecked, 0},
        RecipientCase{"EndpointHighByteIgnored", 0xE2, 0x0181, Kind::Interface, 0},
        // Import (0xE1, recipient interface) carries the loop's channel byte.
        RecipientCase{"ImportChannel0NamesInterface0", 0xE1, 0x0000, Kind::Interface, 0},
        RecipientCase{"ImportChannel1NamesInterface1", 0xE1, 0x0001, Kind::Interface, 1},
        RecipientCase{"ImportChannel2NamesNoInterface", 0xE1, 0x0002, Kind::Missing, 0},
        RecipientCase{"InterfaceHighByteIgnored", 0xE1, 0x0101, Kind::Interface, 1},
        RecipientCase{"Interface32IsBeyondWhatLinuxClaims", 0xE1, 0x0020, Kind::Missing, 0},
        // Every other recipient and the vendor type pass unchecked.
        RecipientCase{"RecipientDevice", 0xE0, 0x0007, Kind::Unchecked, 0},
        RecipientCase{"RecipientOther", 0xE3, 0x0004, Kind::Unchecked, 0},
        RecipientCase{"ReservedRecipient4", 0xE4, 0x0009, Kind::Unchecked, 0},
        RecipientCase{"ReservedRecipient15", 0xEF, 0x0009, Kind::Unchecked, 0},
        RecipientCase{"ReservedRecipient31", 0xFF, 0x0009, Kind::Unchecked, 0},
        RecipientCase{"VendorTypeInterface", 0xC1, 0x0009, Kind::Unchecked, 0},
        RecipientCase{"VendorTypeEndpoint", 0x42, 0x0004, Kind::Unchecked, 0},
        RecipientCase{"StandardTypeIsChecked", 0x81, 0x0009, Kind::Missing, 0},
        RecipientCase{"ClassTypeIsChecked", 0xA2, 0x0083, Kind::Interface, 1}),
    [](const testing::TestParamInfo<RecipientCase> &info) { return std::string(info.param.name); });

TEST(ControlRecipient, MissingRecipientLineNamesCodeRecipientAndIndex)
{
    EXPECT_EQ(ZVKLinuxDescribeMissingRecipient(0xE1, 0x0003),
              "USB request 0xE1 not sent: the device has no interface 3 (recipient interface, index 0x0003)");
    // The endpoint is named by the low byte alone, 0x04, while the index in brackets keeps all 16
    // bits, 0x0104.
    EXPECT_EQ(ZVKLinuxDescribeMissingRecipient(0xE2, 0x0104),
              "USB request 0xE2 not sent: the device has no endpoint 0x04 (recipient endpoint, index 0x0104)");
    // The function is given no layout, so the wording turns on the number alone: 0x20 is 32, one
    // past the last interface that can be claimed.
    EXPECT_EQ(ZVKLinuxDescribeMissingRecipient(0xE1, 0x0020),
              "USB request 0xE1 not sent: Linux lets a program claim interfaces 0 to 31 only, not 32 (recipient "
              "interface, index 0x0020)");
}

TEST(LinuxConfiguration, PipesAreTheFirstInterfacesEndpointsInDescriptorOrder)
{
    // The descriptors below point into these local arrays and hold no copies, so the arrays must
    // outlive each use of configuration. The empty braces zero the fields that the test leaves
    // unset.
    libusb_endpoint_descriptor firstEndpoints[2] = {};
    firstEndpoints[0].bEndpointAddress = 0x02; // OUT listed first: pipe 1 is whatever comes first
    firstEndpoints[1].bEndpointAddress = 0x81;
    libusb_endpoint_descriptor alternateEndpoint[1] = {};
    alternateEndpoint[0].bEndpointAddress = 0x85;
    libusb_endpoint_descriptor secondEndpoint[1] = {};
    secondEndpoint[0].bEndpointAddress = 0x83;

    // The numbers 4 and 7 differ from the array positions 0 and 1, so code that took the position
    // for the interface number would fail here. Both settings carry 4 because they are
    // alternatives of one interface.
    libusb_interface_descriptor firstSettings[2] = {};
    firstSettings[0].bInterfaceNumber = 4;
    firstSettings[0].bNumEndpoints = 2;
    firstSettings[0].endpoint = firstEndpoints;
    firstSettings[1].bInterfaceNumber = 4;
    firstSettings[1].bAlternateSetting = 1;
    firstSettings[1].bNumEndpoints = 1;
    firstSettings[1].endpoint = alternateEndpoint;
    libusb_interface_descriptor secondSettings[1] = {};
    secondSettings[0].bInterfaceNumber = 7;
    secondSettings[0].bNumEndpoints = 1;
    secondSettings[0].endpoint = secondEndpoint;

    libusb_interface interfaces[2] = {};
    interfaces[0].altsetting = firstSettings;
    interfaces[0].num_altsetting = 2;
    interfaces[1].altsetting = secondSettings;
    interfaces[1].num_altsetting = 1;
    libusb_config_descriptor configuration = {};
    configuration.bNumInterfaces = 2;
    configuration.interface = interfaces;

    const auto layout = ZVKLinuxConfigurationFrom(configuration);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->firstInterface, 4);
    // Pipes come from setting 0 of the first interface: 0x85, which only setting 1 has, gets no
    // pipe number. The endpoints list checked below gathers both settings, since it serves the
    // recipient check.
    EXPECT_EQ(layout->pipes, (std::vector<uint8_t>{0x02, 0x81}));
    ASSERT_EQ(layout->interfaces.size(), 2u);
    EXPECT_EQ(layout->interfaces[0].endpoints, (std::vector<uint8_t>{0x02, 0x81, 0x85}));
    EXPECT_EQ(layout->interfaces[1].number, 7);
    // Endpoint 0x85 exists only in an alternate setting; the kernel still finds it.
    EXPECT_EQ(ZVKLinuxCheckControlRecipient(0xE2, 0x0085, layout->interfaces).interfaceNumber, 4);

    // The interface array is still filled in, so the count alone decides: with no interface there
    // is no first one to name, and the result is an empty optional.
    configuration.bNumInterfaces = 0;
    EXPECT_FALSE(ZVKLinuxConfigurationFrom(configuration));
}

TEST(LinuxTransferResult, AbortedAndTimedOutAreTheTimeoutClassEverythingElseFails)
{
    EXPECT_EQ(ZVKLinuxTransferResult(LIBUSB_TRANSFER_COMPLETED), ZVKTransferResult::Success);
    EXPECT_EQ(ZVKLinuxTransferResult(LIBUSB_TRANSFER_TIMED_OUT), ZVKTransferResult::Timeout);
    EXPECT_EQ(ZVKLinuxTransferResult(LIBUSB_TRANSFER_CANCELLED), ZVKTransferResult::Timeout);
    // Together with the three statuses above, these four make up the whole of
    // libusb_transfer_status.
    for (const int status :
         {LIBUSB_TRANSFER_ERROR, LIBUSB_TRANSFER_STALL, LIBUSB_TRANSFER_NO_DEVICE, LIBUSB_TRANSFER_OVERFLOW})
        EXPECT_EQ(ZVKLinuxTransferResult(status), ZVKTransferResult::Failure) << status;
}

// The firmware figure works out as 4096 KiB at 20 KiB/s, which is 204.8 s, a little above the
// 200,000 ms demanded below.
TEST(LinuxTimeouts, BoundsFitASlowDeviceAndAreAlwaysFinite)
{
    const ZVKLinuxTimeouts timeouts;
    EXPECT_EQ(timeouts.bulkMilliseconds(1024), timeouts.bulkMilliseconds(1));
    // A 4 MiB firmware image written in one transfer into flash at 20 KiB/s: over 3 minutes.
    EXPECT_GE(timeouts.bulkMilliseconds(4u << 20), 200'000u);
    // An erase of a full slot answers after seconds, not milliseconds.
    EXPECT_GE(timeouts.controlMilliseconds, 10'000u);
    // SIZE_MAX probes for overflow. The bound must stay below 2^31 ms, about 24.8 days, and by the
    // next line must still exceed the one for 4 MiB, which a product that wrapped round could fail
    // to do.
    EXPECT_LT(timeouts.bulkMilliseconds(SIZE_MAX), 1u << 31);
    EXPECT_GT(timeouts.bulkMilliseconds(SIZE_MAX), timeouts.bulkMilliseconds(4u << 20));
}

TEST(LinuxUSBNumber, ParsesSysfsHexAndRejectsAnythingElse)
{
    struct Case {
        const char *text;
        std::optional<uint16_t> number;
    };
    // Five digits are refused, not cut short: 0x10403 does not fit 16 bits, and dropping its top
    // digit would give 0x0403, a false match. A null pointer is an ordinary input with the same
    // answer as empty text, and nullopt keeps a rejected text apart from the number 0.
    const Case cases[] = {{"0403", 0x0403},        {"6015", 0x6015},       {"308a", 0x308A},
                          {"308A", 0x308A},        {"1", 0x0001},          {"", std::nullopt},
                          {"10403", std::nullopt}, {"04 3", std::nullopt}, {"0x43", std::nullopt},
                          {nullptr, std::nullopt}};
    for (const Case &c : cases)
        EXPECT_EQ(ZVKLinuxParseUSBNumber(c.text), c.number) << (c.text ? c.text : "(null)");
}
} // namespace
