#pragma once
// ZVKUARTDevice: the VEXO, reached over a USB-serial bridge (vendor 0x0403, product 0x6015)
// that shows up as a serial port. Model 1 of the registry.
//
// The port runs raw 8-bit at 115200 baud. Every operation writes one command frame and
// reads its reply: it waits at most 1.0 s for the first bytes, then takes the pieces that
// follow until the line has been quiet for 50 ms (a bridge passes a reply on in 62-byte
// packets as much as 16 ms apart), up to 2048 bytes. Operations hold the device lock for
// the whole exchange and block their caller, so a reply has ended before the next command
// goes; input left over from an earlier command is dropped when a command is written.
// The driver opens and sets up the port itself; its bytes go through the platform's line
// for the port (ZVKPlatform::serialLine), where every wait is.

#include <ZVKDevice/ZVKDevice.h>
#include <ZVKDevice/ZVKUARTCommand.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class ZVKSerialLine;
class ZVKService;

// The device's time-out for each of its stages, in the device's own unit.
struct ZVKUARTTimeouts {
    uint8_t booting = 0;
    uint8_t running = 0;
    uint8_t flashing = 0;
    uint8_t recovering = 0;

    bool operator==(const ZVKUARTTimeouts &) const = default;
};

class ZVKUARTDevice : public ZVKDevice {
public:
    static std::unique_ptr<ZVKUARTDevice> device();
    ZVKUARTDevice();
    // Closes the port if one is open.
    ~ZVKUARTDevice() override;

    // --- Identity and connection ---

    // Opens and sets up the first announced port whose bridge is the VEXO's, identifies the
    // device and tells the delegate. The iterator is always read to its end.
    void plugged(ZVKServiceIterator &iterator) override;
    // Tells the delegate of every removal of a bridge with the VEXO's numbers. When the
    // removed port is the open one, first closes it and forgets the cached version, so a
    // device plugged in again is identified afresh and a dead descriptor is never used.
    void unplugged(ZVKServiceIterator &iterator) override;
    bool uart() const override;
    uint16_t vendor() const override;
    uint16_t product() const override;
    uint16_t statusFrequency() const override;
    // The cached version, or the device's answer to the identification (then cached).
    std::shared_ptr<const ZVKFirmwareVersion> version() override;
    std::string name() override;

    // Writes the frame in one write(); the count written, 0 without a port or on a short write.
    int64_t sendCommand(const std::optional<ZVKUARTCommand> &command);
    // The reply, up to 2048 bytes; nothing when fewer than 2 bytes came, the first within 1.0 s.
    std::optional<std::vector<uint8_t>> getResponse();
    // As getResponse, as ASCII text trimmed of everything but 0x21 to 0x7E at both ends.
    std::optional<std::string> getStringResponse();

    // The call-out path of the open port.
    const std::string &path() const { return path_; }
    void setPath(std::string path) { path_ = std::move(path); }
    // The port's descriptor; negative when no port is open.
    int file() const { return file_; }
    // Takes the descriptor as the open port, with the current platform's line on it.
    void setFile(int file);

    // --- Operations. Failures are results: false, nothing, or 255 for a preset number. ---

    std::shared_ptr<ZVKFirmwareVersion> getFirmwareVersion();
    // The speeds the device offers, highest first. Only informs: the port stays at 115200.
    std::optional<std::vector<uint32_t>> getBaudList();
    // Tells the device a speed; the port itself stays at 115200.
    bool setBaudRate(uint32_t speed);
    std::optional<ZVKUARTTimeouts> getTimeouts();
    std::optional<std::set<uint8_t>> getCommandList();
    bool hotTransfersEnabled();
    bool enableHotTransfers(bool flag);
    // True on any reply: the device answers suspension without a meaningful status.
    bool suspend(bool flag);
    bool writePageData(std::span<const uint8_t> data);
    std::optional<std::vector<uint8_t>> readPageData(uint16_t size);
    bool commitPageToFlashOffset(uint32_t offset);
    std::optional<std::vector<uint8_t>> readData(uint16_t size, uint32_t fromFlashOffset);
    bool recover();
    // Writes the frame and reads nothing: whatever the device answers waits for the next read.
    void reboot();
    bool setPresetValues(uint8_t preset, uint8_t width, std::span<const uint8_t> values);
    bool activatePreset(bool flag, uint8_t index);
    uint8_t activePreset();
    bool erasePreset(uint8_t index);
    bool setPresetName(std::string_view name, uint8_t index);
    std::optional<std::string> getPresetName(uint8_t index);
    std::optional<std::vector<uint8_t>> read(uint16_t count, uint8_t units, uint32_t fromMemoryOffset);
    bool write(std::span<const uint8_t> data, uint8_t units, uint32_t toMemoryOffset);
    bool enableLocalControl(bool flag);
    bool sendMIDIBlast(std::span<const uint8_t> data);
    bool setValues(std::span<const uint8_t> values, uint8_t forTMPreset, uint8_t width);
    bool selectTMPreset(uint8_t preset);
    uint8_t selectedTMPreset();

    // The layouts of these replies are not known, so these four send nothing and answer
    // nothing; their commands exist for callers that build frames themselves.
    std::optional<std::vector<uint8_t>> getPresetInfo();
    std::optional<std::vector<uint8_t>> getPresetValues(uint8_t preset, uint8_t width, uint16_t size);
    std::optional<std::vector<uint8_t>> getTMPresetInfo();
    std::optional<std::vector<uint8_t>> getValues(uint16_t count, uint8_t forTMPreset, uint8_t width);

private:
    // Opens the port at path with the VEXO's line settings; the descriptor, or -1 after
    // logging why not.
    static int openPort(const std::string &path);
    void acquire(ZVKService &service);
    void closePort();
    // Sends the command and reads its reply; nothing when there is no command, the write
    // falls short or no reply came.
    std::optional<std::vector<uint8_t>> exchange(const std::optional<ZVKUARTCommand> &command);
    // The bytes of one reply as they came, up to 2048; nothing when the port failed.
    std::optional<std::vector<uint8_t>> receiveReply();

    // Writes the frame, after dropping what waits in the port from earlier commands; true
    // when all of it went.
    bool writeFrame(const ZVKUARTCommand &command);

    std::string path_;
    int file_ = -1;
    std::unique_ptr<ZVKSerialLine> line_;
};
