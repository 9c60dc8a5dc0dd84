#pragma once
// Command frames of the VEXO serial device.
//
// A frame is an 8-byte header (code, access, 16-bit length, 4-byte parameter word, all
// little-endian) optionally followed by payload bytes, written to the port in one piece.
// There is no start byte, checksum or terminator. Every reply but the identification
// starts with a status byte (0 is success) and a second header byte; its data starts at 2.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

// One small number in a command's parameter word: the low `width` bytes of `value`.
class ZVKUARTCommandParameter {
public:
    // Width 1, 2 or 4; any other width makes the command that carries it fail.
    static ZVKUARTCommandParameter parameter(uint64_t value, uint8_t width);

    uint64_t value() const { return value_; }
    void setValue(uint64_t value) { value_ = value; }
    uint8_t width() const { return width_; }
    void setWidth(uint8_t width) { width_ = width; }

private:
    uint64_t value_ = 0;
    uint8_t width_ = 0;
};

// What follows the header: nothing, a count of reply data the command asks for (it fills
// the length field only), or data bytes sent to the device (their size fills the length
// field and they follow the header). A zero count and empty data count as nothing.
class ZVKUARTPayload {
public:
    ZVKUARTPayload() = default;
    static ZVKUARTPayload count(uint16_t count);
    static ZVKUARTPayload data(std::span<const uint8_t> bytes);

    uint16_t requestedCount() const;
    std::span<const uint8_t> outgoingBytes() const;

private:
    std::variant<std::monostate, uint16_t, std::vector<uint8_t>> content_;
};

class ZVKUARTCommand {
public:
    using Parameters = std::vector<ZVKUARTCommandParameter>;

    // Lays out the frame. Empty when the code is 0, a parameter's width is not 1, 2 or 4,
    // or the parameters need more than the 4 bytes of the word. The width is the unit
    // width of the command (8, 4 and 2 give access 3, 2 and 1; anything else 0).
    static std::optional<ZVKUARTCommand> command(uint8_t code, uint8_t width = 1, const Parameters &parameters = {},
                                                 const ZVKUARTPayload &payload = {});
    static std::optional<ZVKUARTCommand> command(uint8_t code, uint8_t width, const ZVKUARTPayload &payload);
    static std::optional<ZVKUARTCommand> command(uint8_t code, const Parameters &parameters,
                                                 const ZVKUARTPayload &payload = {});
    static std::optional<ZVKUARTCommand> command(uint8_t code, const ZVKUARTPayload &payload);

    // The access byte of a unit width.
    static uint8_t accessForWidth(uint8_t width);

    // --- The device's commands. Each is empty when its arguments are refused. ---
    static std::optional<ZVKUARTCommand> whoAreYou();
    static std::optional<ZVKUARTCommand> getBaudList();
    static std::optional<ZVKUARTCommand> getCommandList();
    static std::optional<ZVKUARTCommand> suspend(bool flag);
    static std::optional<ZVKUARTCommand> recover();
    static std::optional<ZVKUARTCommand> reboot();
    static std::optional<ZVKUARTCommand> getTimeouts();
    static std::optional<ZVKUARTCommand> setBaudRate(uint32_t speed);
    // Empty data is refused.
    static std::optional<ZVKUARTCommand> writePageData(std::span<const uint8_t> data);
    // Sizes 1 to 256.
    static std::optional<ZVKUARTCommand> readPageData(uint16_t size);
    // Offsets that are multiples of 256.
    static std::optional<ZVKUARTCommand> commitPageToFlashOffset(uint32_t offset);
    // Sizes 1 to 256, offsets that are multiples of 256.
    static std::optional<ZVKUARTCommand> readData(uint16_t size, uint32_t fromFlashOffset);
    static std::optional<ZVKUARTCommand> enableHotTransfers(bool flag);
    static std::optional<ZVKUARTCommand> hotTransfersEnabled();
    static std::optional<ZVKUARTCommand> getPresetInfo();
    static std::optional<ZVKUARTCommand> activatePreset(bool flag, uint8_t index);
    static std::optional<ZVKUARTCommand> activePreset();
    static std::optional<ZVKUARTCommand> erasePreset(uint8_t index);
    // The name goes out as ASCII with a terminating 0 byte; empty or non-ASCII names are refused.
    static std::optional<ZVKUARTCommand> setPresetName(std::string_view name, uint8_t index);
    static std::optional<ZVKUARTCommand> getPresetName(uint8_t index);
    // Width 8 is refused.
    static std::optional<ZVKUARTCommand> getPresetValues(uint8_t preset, uint8_t width, uint16_t size);
    // Width 8 and empty values are refused.
    static std::optional<ZVKUARTCommand> setPresetValues(uint8_t preset, uint8_t width,
                                                         std::span<const uint8_t> values);
    // Unit codes 1, 2 and 3 select 2-, 4- and 8-byte units, any other code 1-byte units.
    // Refused: count 0, an offset that is not a multiple of 256, more than 256 bytes.
    static std::optional<ZVKUARTCommand> read(uint16_t count, uint8_t units, uint32_t fromMemoryOffset);
    // Refused: no data or more than 256 bytes, an offset that is not a multiple of 256, or
    // data that is not a whole number of units.
    static std::optional<ZVKUARTCommand> write(std::span<const uint8_t> data, uint8_t units, uint32_t toMemoryOffset);
    static std::optional<ZVKUARTCommand> enableLocalControl(bool flag);
    // Empty data is refused.
    static std::optional<ZVKUARTCommand> sendMIDIBlast(std::span<const uint8_t> data);
    static std::optional<ZVKUARTCommand> getTMPresetInfo();
    // Width 8 is refused.
    static std::optional<ZVKUARTCommand> getValues(uint16_t count, uint8_t forTMPreset, uint8_t width);
    // Width 8 is refused.
    static std::optional<ZVKUARTCommand> setValues(std::span<const uint8_t> values, uint8_t forTMPreset, uint8_t width);
    static std::optional<ZVKUARTCommand> selectTMPreset(uint8_t preset);
    static std::optional<ZVKUARTCommand> selectedTMPreset();

    // The complete frame: the exact bytes written to the port.
    const std::vector<uint8_t> &serialized() const { return serialized_; }
    void setSerialized(std::vector<uint8_t> serialized) { serialized_ = std::move(serialized); }
    uint8_t code() const { return code_; }
    void setCode(uint8_t code) { code_ = code; }
    uint8_t access() const { return access_; }
    void setAccess(uint8_t access) { access_ = access; }
    // Empty when the command has none.
    const Parameters &parameters() const { return parameters_; }
    void setParameters(Parameters parameters) { parameters_ = std::move(parameters); }
    // The data payload behind the header; empty when the command carries none.
    const std::vector<uint8_t> &outgoing() const { return outgoing_; }
    void setOutgoing(std::vector<uint8_t> outgoing) { outgoing_ = std::move(outgoing); }
    // The amount of reply data asked for; 0 without a count payload.
    uint64_t expected() const { return expected_; }
    void setExpected(uint64_t expected) { expected_ = expected; }

private:
    ZVKUARTCommand() = default;

    std::vector<uint8_t> serialized_;
    uint8_t code_ = 0;
    uint8_t access_ = 0;
    Parameters parameters_;
    std::vector<uint8_t> outgoing_;
    uint64_t expected_ = 0;
};
