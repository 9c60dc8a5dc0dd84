#pragma once
// The operating system's device services, as the drivers see them.
//
// One interface, two backends: the Linux one (libusb-1.0 for the loop device, libudev
// for serial ports) and the simulated one (in-process models of both devices). The host
// picks one with ZVKSetPlatform() before ZVKDevice::initialize; the Linux backend is the
// default. No call here throws; failures are results.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// How a transfer ended. Time-out covers every result that means "the device did not
// answer in time or the transfer was aborted"; Failure is everything else (a vanished
// device, a stall, a request the system refused).
enum class ZVKTransferResult { Success, Timeout, Failure };

// The 8-byte USB SETUP packet, multi-byte fields little-endian on the wire.
struct ZVKSetupPacket {
    uint8_t requestType = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;

    std::array<uint8_t, 8> bytes() const;
};

// How a queued bulk transfer ended, and how many bytes it moved.
struct ZVKBulkCompletion {
    ZVKTransferResult result = ZVKTransferResult::Failure;
    size_t transferred = 0;
};

// An opened USB device with its first interface claimed for exclusive use.
// Pipe 0 is the default control pipe; pipes 1, 2, ... are the first interface's
// endpoints in descriptor order. Closing happens when the object is destroyed.
//
// Bulk transfers come in two forms. readPipe and writePipe move one transfer and return
// when it has ended. submitRead and submitWrite queue a transfer and return at once, so
// that several can be on a pipe together and the bus never waits for the host between
// them; the system moves a pipe's queued transfers in the order they were submitted, and
// reapPipe hands back their ends in that order. A queued transfer's buffer belongs to the
// system until the transfer is reaped. abortPipe ends every transfer queued on the pipe
// that has not yet completed: each is still reaped, with the bytes it moved before the
// abort and a time-out (or its own result, when it completed first).
class ZVKUSBConnection {
public:
    virtual ~ZVKUSBConnection() = default;
    // A control request on pipe 0 whose data stage (device to host when the top bit of
    // requestType is set) goes into data; data.size() equals setup.length.
    virtual ZVKTransferResult control(const ZVKSetupPacket &setup, std::span<uint8_t> data, size_t &transferred) = 0;
    // Bulk IN on the given pipe into buffer.
    virtual ZVKTransferResult readPipe(uint8_t pipe, std::span<uint8_t> buffer, size_t &transferred) = 0;
    // Bulk OUT on the given pipe; the system splits the data into packets.
    virtual ZVKTransferResult writePipe(uint8_t pipe, std::span<const uint8_t> data, size_t &transferred) = 0;
    // Queues a bulk transfer; false when the system refused it (nothing was queued). A
    // backend that cannot queue transfers keeps these forms: the transfer then runs to its
    // end inside the submit, and reapPipe hands back what it did.
    virtual bool submitRead(uint8_t pipe, std::span<uint8_t> buffer);
    virtual bool submitWrite(uint8_t pipe, std::span<const uint8_t> data);
    // Waits for the oldest transfer on the pipe that has not been reaped; a failure when
    // there is none.
    virtual ZVKBulkCompletion reapPipe(uint8_t pipe);
    virtual void abortPipe(uint8_t pipe) = 0;
    // Clears a halt at the host end only.
    virtual void clearPipeStall(uint8_t pipe) = 0;
    // Clears a halt at the host end and at the device (CLEAR_FEATURE ENDPOINT_HALT).
    virtual void clearPipeStallBothEnds(uint8_t pipe) = 0;

private:
    // The ends of transfers that ran inside the default submits, oldest first.
    std::deque<std::pair<uint8_t, ZVKBulkCompletion>> finished_;
};

// One announced device: a USB device that can be opened, or a serial port.
class ZVKService {
public:
    virtual ~ZVKService() = default;
    // Opens the USB device without seizing it from another program and claims its first
    // interface; empty when the device is gone, held by someone else, or not a USB device.
    virtual std::unique_ptr<ZVKUSBConnection> openUSB() = 0;
    // For a serial port: its call-out device path ("/dev/ttyUSB0"); empty otherwise.
    virtual std::optional<std::string> calloutPath() const = 0;
    // The USB numbers of the device, or for a serial port those of its USB bridge.
    virtual uint16_t vendor() const = 0;
    virtual uint16_t product() const = 0;
};

// The devices of one notice. Reading it to its end re-arms the notice.
class ZVKServiceIterator {
public:
    virtual ~ZVKServiceIterator() = default;
    // The next device, or empty at the end.
    virtual std::shared_ptr<ZVKService> next() = 0;
};

// An iterator over a fixed list of devices; backends hand one to each notice.
class ZVKServiceList final : public ZVKServiceIterator {
public:
    explicit ZVKServiceList(std::vector<std::shared_ptr<ZVKService>> services = {});
    std::shared_ptr<ZVKService> next() override;

private:
    std::vector<std::shared_ptr<ZVKService>> services_;
    size_t position_ = 0;
};

// What a subscription matches: USB devices, or serial ports behind a USB bridge,
// with these USB numbers.
struct ZVKMatching {
    bool serial = false;
    uint16_t vendor = 0;
    uint16_t product = 0;
};

enum class ZVKNotice { Publish, Terminate };

// The bytes of a serial port that its driver has opened and set up itself: raw, with VMIN 0
// and a VTIME for the first bytes of a read. The line does not own the descriptor, and goes
// before it is closed. Every wait of the line is on it: the Linux backend makes the
// system's calls, and a simulated device behind the port answers in the installed clock's
// time (ZVKCurrentClock), so that its pauses and the driver's time-outs take no real time
// under a test's clock.
class ZVKSerialLine {
public:
    enum class Wait { Input, Quiet, Failure };
    virtual ~ZVKSerialLine() = default;
    // Drops what has come in and not been read (tcflush).
    virtual void dropInput() = 0;
    // One write() of the data; the count written, or -1.
    virtual std::ptrdiff_t write(std::span<const uint8_t> data) = 0;
    // One read() as the port is set up: it waits up to VTIME for the first bytes and takes
    // what has come; the count read, 0 when nothing came, -1 on a failure.
    virtual std::ptrdiff_t read(std::span<uint8_t> buffer) = 0;
    // Waits at most the given seconds for bytes to read. Quiet when none came; Failure when
    // the port failed or hung up.
    virtual Wait waitForInput(double seconds) = 0;
};

class ZVKPlatform {
public:
    using Handler = std::function<void(ZVKServiceIterator &)>;
    virtual ~ZVKPlatform() = default;
    // Subscribes to arrivals (Publish) or removals (Terminate) of matching devices. Later
    // notices call the handler on the main loop. The returned iterator lists, for Publish,
    // the matching devices already present; for Terminate it is empty.
    virtual std::unique_ptr<ZVKServiceIterator> subscribe(ZVKNotice notice, const ZVKMatching &matching,
                                                          Handler handler) = 0;
    // Waits (at most the given seconds) until the system has finished announcing devices.
    virtual void waitQuiet(double seconds) = 0;
    // The line of a serial port that the caller opened and set up on this descriptor: the
    // system's own calls on it, unless the backend has a device of its own behind the port.
    virtual std::unique_ptr<ZVKSerialLine> serialLine(int file);
};

// The backend in use. Until ZVKSetPlatform is called, the Linux backend is created on first use.
void ZVKSetPlatform(std::shared_ptr<ZVKPlatform> platform);
ZVKPlatform &ZVKCurrentPlatform();
std::shared_ptr<ZVKPlatform> ZVKMakeLinuxPlatform();
