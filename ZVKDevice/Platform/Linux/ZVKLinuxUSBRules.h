#pragma once
// The decisions of the Linux USB backend that do not need a device: how long a transfer
// may take, how a libusb outcome maps to a transfer result, which endpoints are the
// pipes, and which control requests the kernel lets through. Kept free of I/O so that
// they can be checked without hardware.

#include <ZVKDevice/ZVKPlatform.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct libusb_config_descriptor;

// Every transfer gets a finite time-out, so a device that stops answering never blocks
// a batch (and the device lock it holds) for good. The defaults are sized for the device
// at its slowest; tests of the backend shorten them.
struct ZVKLinuxTimeouts {
    // The device answers a control request when it has done what it was asked, and an
    // erase of a slot that holds all 24 minutes (381 MB) takes the longest: some 3000
    // flash blocks at 2 to 3 ms each. 30 s leaves three times that.
    unsigned controlMilliseconds = 30'000;
    // A bulk transfer gets a floor, plus time for its size at the speed at which flash
    // memory is programmed at the slowest (20 KiB/s): a whole firmware image written in
    // one transfer takes minutes, not seconds.
    unsigned bulkMinimumMilliseconds = 10'000;
    unsigned bulkMillisecondsPerKiB = 50;

    unsigned bulkMilliseconds(size_t bytes) const;
};

// How a completed libusb transfer (its libusb_transfer_status) ended. A cancelled
// transfer is an aborted one and counts with the time-outs, as aborted transfers do
// for the drivers; a vanished device, a stall or an overflow is an ordinary failure.
ZVKTransferResult ZVKLinuxTransferResult(int transferStatus);

// One interface of the active configuration: its number and the addresses of the
// endpoints of all its alternate settings.
struct ZVKLinuxInterfaceLayout {
    uint8_t number = 0;
    std::vector<uint8_t> endpoints;
};

// What the backend needs to know of the active configuration.
struct ZVKLinuxConfiguration {
    // The first interface, the one that is claimed and carries the bulk pipes.
    uint8_t firstInterface = 0;
    // Endpoint addresses of the first interface's first alternate setting, in descriptor
    // order: pipes[0] is pipe 1, pipes[1] is pipe 2.
    std::vector<uint8_t> pipes;
    std::vector<ZVKLinuxInterfaceLayout> interfaces;
};

// Empty when the configuration has no interface.
std::optional<ZVKLinuxConfiguration> ZVKLinuxConfigurationFrom(const libusb_config_descriptor &descriptor);

// Linux's usbfs looks at every control request before sending it, unless its type bits
// (requestType & 0x60) say "vendor" (0x40). Only the low byte of the index counts:
//   recipient endpoint (low five bits 2): an index naming endpoint 0 (0x00 or 0x80) goes
//     through unchecked. Otherwise some interface of the active configuration, in any
//     alternate setting, must own an endpoint with that address, or else with the
//     address whose direction bit is flipped; the kernel then claims that interface for
//     the caller if nobody holds it, and refuses the request if somebody else does;
//   recipient interface (1): the interface with that number, claimed as above; numbers
//     of 32 and more are refused outright;
//   recipients device (0), other (3) and the reserved ones (4 to 31): not checked.
// The loop device's commands all use request types 0xE1 to 0xEF (type bits "reserved"),
// so two of them are checked: 0xE1 (loop import, index = the loop's channel byte) needs
// an interface with that number, and 0xE2 (export, index = the occupied flag, 0 or 1)
// needs nothing for 0 and endpoint 0x01 or 0x81 for 1. The backend claims the interface
// itself before sending, so that a request the kernel would refuse fails with a clear log
// line instead of a bare errno.
struct ZVKLinuxControlRecipient {
    enum Kind {
        Unchecked, // the kernel lets the request through as it is
        Interface, // the kernel needs `interfaceNumber` claimed by us
        Missing,   // the named interface or endpoint does not exist: the kernel refuses
    };
    Kind kind = Unchecked;
    uint8_t interfaceNumber = 0;
};

ZVKLinuxControlRecipient ZVKLinuxCheckControlRecipient(uint8_t requestType, uint16_t index,
                                                       std::span<const ZVKLinuxInterfaceLayout> interfaces);

// The log line for a request that Linux would refuse: names the code, the recipient and
// the index, e.g. "USB request 0xE1 not sent: the device has no interface 3 (recipient
// interface, index 0x0003)".
std::string ZVKLinuxDescribeMissingRecipient(uint8_t requestType, uint16_t index);

// A USB number as sysfs and udev write it: one to four hexadecimal digits ("0403").
std::optional<uint16_t> ZVKLinuxParseUSBNumber(const char *text);
