/*
 * Builds the byte frames that ZVKUARTDevice writes to the serial port. The named factories check
 * their arguments where needed, then go through the command overloads to the full one, which lays
 * out an eight-byte header and appends the outgoing bytes. A payload holds either a count to
 * request or bytes to send, not both. Refused arguments give an empty optional, which
 * ZVKUARTDevice::exchange turns into a missing reply without touching the port.
 */
#include <ZVKDevice/ZVKUARTCommand.h>

#include <algorithm>

namespace {
constexpr size_t HeaderSize = 8;
constexpr size_t ParameterWordOffset = 4;
constexpr size_t ParameterWordSize = 4;
// Page, flash and memory transfers move at most one 256-byte page.
constexpr size_t PageSize = 256;

// The frame must already reach offset + width, since nothing is grown here. Value bytes above the
// width are dropped. A speed of 115200 (0x1C200) in four bytes becomes 00 C2 01 00.
void putLittleEndian(std::vector<uint8_t> &frame, size_t offset, uint64_t value, size_t width)
{
    for (size_t i = 0; i < width; ++i)
        frame[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

bool isPageAligned(uint32_t offset)
{
    return offset % PageSize == 0;
}

// The unit width that a memory command's unit code selects.
uint8_t unitWidth(uint8_t units)
{
    switch (units) {
    case 1:
        return 2;
    case 2:
        return 4;
    case 3:
        return 8;
    // Unknown codes are not refused: they count as single bytes, like code 0.
    default:
        return 1;
    }
}

ZVKUARTCommand::Parameters oneParameter(uint64_t value, uint8_t width)
{
    return {ZVKUARTCommandParameter::parameter(value, width)};
}
} // namespace

ZVKUARTCommandParameter ZVKUARTCommandParameter::parameter(uint64_t value, uint8_t width)
{
    ZVKUARTCommandParameter parameter;
    parameter.value_ = value;
    parameter.width_ = width;
    return parameter;
}

ZVKUARTPayload ZVKUARTPayload::count(uint16_t count)
{
    ZVKUARTPayload payload;
    if (count != 0)
        payload.content_ = count;
    return payload;
}

ZVKUARTPayload ZVKUARTPayload::data(std::span<const uint8_t> bytes)
{
    ZVKUARTPayload payload;
    if (!bytes.empty())
        payload.content_ = std::vector<uint8_t>(bytes.begin(), bytes.end());
    return payload;
}

uint16_t ZVKUARTPayload::requestedCount() const
{
    const auto *count = std::get_if<uint16_t>(&content_);
    return count ? *count : 0;
}

// The span looks into this payload's own vector, so the payload must outlive it.
std::span<const uint8_t> ZVKUARTPayload::outgoingBytes() const
{
    const auto *bytes = std::get_if<std::vector<uint8_t>>(&content_);
    return bytes ? std::span<const uint8_t>(*bytes) : std::span<const uint8_t>();
}

uint8_t ZVKUARTCommand::accessForWidth(uint8_t width)
{
    switch (width) {
    case 8:
        return 3;
    case 4:
        return 2;
    case 2:
        return 1;
    // Width 1 lands here, and so does any width without a code of its own, such as 3.
    default:
        return 0;
    }
}

std::optional<ZVKUARTCommand> ZVKUARTCommand::command(uint8_t code, uint8_t width, const Parameters &parameters,
                                                      const ZVKUARTPayload &payload)
{
    if (code == 0)
        return std::nullopt;

    const uint16_t count = payload.requestedCount();
    const std::span<const uint8_t> outgoing = payload.outgoingBytes();
    // Payloads beyond 65535 bytes cannot be described; the field keeps the low 16 bits.
    const uint16_t length = count != 0 ? count : static_cast<uint16_t>(outgoing.size());

    // Byte 0 holds the code, 1 the access, 2 and 3 the length, 4 to 7 the parameters. Starting
    // from zeros keeps unused parameter bytes defined.
    std::vector<uint8_t> frame(HeaderSize, 0);
    frame[0] = code;
    frame[1] = accessForWidth(width);
    putLittleEndian(frame, 2, length, 2);

    size_t offset = 0;
    for (const ZVKUARTCommandParameter &parameter : parameters) {
        const uint8_t parameterWidth = parameter.width();
        if (parameterWidth != 1 && parameterWidth != 2 && parameterWidth != 4)
            return std::nullopt;
        // Parameters are packed without padding: one of four bytes fills the word, two of one byte
        // leave two zeros, and four plus one is refused.
        if (offset + parameterWidth > ParameterWordSize)
            return std::nullopt;
        putLittleEndian(frame, ParameterWordOffset + offset, parameter.value(), parameterWidth);
        offset += parameterWidth;
    }
    // Added after the whole parameter word, so the payload starts at byte 8 however few parameters
    // there are.
    frame.insert(frame.end(), outgoing.begin(), outgoing.end());

    ZVKUARTCommand command;
    command.code_ = code;
    // Has to be read before the frame is moved away below.
    command.access_ = frame[1];
    command.parameters_ = parameters;
    command.outgoing_.assign(outgoing.begin(), outgoing.end());
    command.expected_ = count;
    command.serialized_ = std::move(frame);
    return command;
}

std::optional<ZVKUARTCommand> ZVKUARTCommand::command(uint8_t code, uint8_t width, const ZVKUARTPayload &payload)
{
    return command(code, width, {}, payload);
}

std::optional<ZVKUARTCommand> ZVKUARTCommand::command(uint8_t code, const Parameters &parameters,
                                                      const ZVKUARTPayload &payload)
{
    return command(code, 1, parameters, payload);
}

std::optional<ZVKUARTCommand> ZVKUARTCommand::command(uint8_t code, const ZVKUARTPayload &payload)
{
    return command(code, 1, {}, payload);
}

// ZVKUARTDevice dereferences this result and that of reboot without a test, so both must stay
// commands that cannot be refused: a fixed nonzero code and no parameters.
std::optional<ZVKUARTCommand> ZVKUARTCommand::whoAreYou()
{
    return command(13);
}
std::optional<ZVKUARTCommand> ZVKUARTCommand::getBaudList()
{
    return command(21, 4);
}
std::optional<ZVKUARTCommand> ZVKUARTCommand::getCommandList()
{
    return command(1);
}

std::optional<ZVKUARTCommand> ZVKUARTCommand::suspend(bool flag)
{
    return command(128, oneParameter(flag ? 7 : 6, 4));
}

std::optional<ZVKUARTCommand> ZVKUARTCommand::recover()
{
    return command(129);
}
std::optional<ZVKUARTCommand> ZVKUARTCommand::reboot()
{
    return command(130);
}
std::optional<ZVKUARTCommand> ZVKUARTCommand::getTimeouts()
{
    return command(133, ZVKUARTPayload::count(4));
}

std::optional<ZVKUARTCommand> ZVKUARTCommand::setBaudRate(uint32_t speed)
{
    return command(149, oneParameter(speed, 4));
}

std::optional<ZVKUARTCommand> ZVKUARTCommand::writePageData(std::span<const uint8_t> data)
{
    // An empty span would otherwise still build a frame, with length 0.
    if (data.empty())
        return std::nullopt;
    return command(132, ZVKUARTPayload::data(data));
}

std::optional<ZVKUARTCommand> ZVKUARTCommand::readPageData(uint16_t size)
{
    if (size == 0 || size > PageSize)
        return std::nullopt;
    return command(132, ZVKUARTPayload::count(size));
}

std::optional<ZVKUARTCommand> ZVKUARTCommand::commitPageToFlashOffset(uint32_t offset)
{
    if (!isPageAligned(offset))
        return std::nullopt;
    return command(131, oneParameter(offset, 4));
}

std::optional<ZVKUARTCommand> ZVKUARTCommand::readData(uint16_t size, uint32_t fromFlashOffset)
{
    // Only the start is tied to a page boundary: 100 bytes from offset 512 pass, but from offset
    // 600 they are refused.
    if (size == 0 || size > PageSize || !isPageAligned(fromFlashOffset))
        return std::nullopt;
    return command(3, oneParameter(fromFlashOffset, 4), ZVKUARTPayload::count(size));
}

std::optional<ZVKUARTCommand> ZVKUARTCommand::enableHotTransfers(bool flag)
{
    return command(148, 4, oneParameter(flag ? 1 : 0, 4));
}

std::optional<ZVKUARTCommand> ZVKUARTCommand::hotTransfersEnabled()
{
    return command(20, ZVKUARTPayload::count(4));
}
std::optional<ZVKUARTCommand> ZVKUARTCommand::getPresetInfo()
{
    return command(16);
}

std::optional<ZVKUARTCommand> ZVKUARTCommand::activatePreset(bool flag, uint8_t index)
{
    // The order matters, as the index goes to byte 4 and the flag to byte 5: index 3 with a true
    // flag gives 03 01 00 00.
    return command(145,
                   {ZVKUARTCommandParameter::parameter(index, 1), ZVKUARTCommandParameter::parameter(flag ? 1 : 0, 1)});
}

std::optional<ZVKUARTCommand> ZVKUARTCommand::activePreset()
{
    return command(18, ZVKUARTPayload::count(1));
}
std::optional<ZVKUARTCommand> ZVKUARTCommand::erasePreset(uint8_t index)
{
    return command(146, oneParameter(index, 1));
}

std::optional<ZVKUARTCommand> ZVKUARTCommand::setPresetName(std::string_view name, uint8_t index)
{
    // The cast is needed where char is signed: a byte such as 0xC3 would be negative there and
    // slip past the comparison.
    if (name.empty() || std::any_of(name.begin(), name.end(), [](char c) { return static_cast<uint8_t>(c) > 0x7F; }))
        return std::nullopt;
    std::vector<uint8_t> terminated(name.begin(), name.end());
    // The terminator counts towards the length, so a name of four letters is sent as 5 bytes.
    terminated.push_back(0);
    return command(147, oneParameter(index, 1), ZVKUARTPayload::data(terminated));
}

std::optional<ZVKUARTCommand> ZVKUARTCommand::getPresetName(uint8_t index)
{
    return command(19, oneParameter(index, 1));
}

std::optional<ZVKUARTCommand> ZVKUARTCommand::getPresetValues(uint8_t preset, uint8_t width, uint16_t size)
{
    if (width == 8)
        return std::nullopt;
    return command(17, width, oneParameter(preset, 1), ZVKUARTPayload::count(size));
}

std::optional<ZVKUARTCommand> ZVKUARTCommand::setPresetValues(uint8_t preset, uint8_t width,
                                                              std::span<const uint8_t> values)
{
    if (width == 8 || values.empty())
        return std::nullopt;
    return command(144, width, oneParameter(preset, 1), ZVKUARTPayload::data(values));
}

std::optional<ZVKUARTCommand> ZVKUARTCommand::read(uint16_t count, uint8_t units, uint32_t fromMemoryOffset)
{
    const uint8_t width = unitWidth(units);
    // The page limit applies to bytes while count is in units: with unit code 2, 64 units make 256
    // bytes and pass, 65 make 260 and are refused. The length field then carries the units.
    if (count == 0 || !isPageAligned(fromMemoryOffset) || size_t(width) * count > PageSize)
        return std::nullopt;
    return command(112, width, oneParameter(fromMemoryOffset, 4), ZVKUARTPayload::count(count));
}

std::optional<ZVKUARTCommand> ZVKUARTCommand::write(std::span<const uint8_t> data, uint8_t units,
                                                    uint32_t toMemoryOffset)
{
    const uint8_t width = unitWidth(units);
    // The data must be a whole number of units: with unit code 3, 24 bytes pass and 20 do not. The
    // width is at least 1, so the remainder is defined.
    if (data.empty() || data.size() > PageSize || !isPageAligned(toMemoryOffset) || data.size() % width != 0)
        return std::nullopt;
    return command(240, width, oneParameter(toMemoryOffset, 4), ZVKUARTPayload::data(data));
}

std::optional<ZVKUARTCommand> ZVKUARTCommand::enableLocalControl(bool flag)
{
    // The sense is reversed on the wire: true sends 0 and false sends 1.
    return command(241, oneParameter(flag ? 0 : 1, 1));
}

std::optional<ZVKUARTCommand> ZVKUARTCommand::sendMIDIBlast(std::span<const uint8_t> data)
{
    if (data.empty())
        return std::nullopt;
    return command(242, ZVKUARTPayload::data(data));
}

std::optional<ZVKUARTCommand> ZVKUARTCommand::getTMPresetInfo()
{
    return command(113, ZVKUARTPayload::count(7));
}

std::optional<ZVKUARTCommand> ZVKUARTCommand::getValues(uint16_t count, uint8_t forTMPreset, uint8_t width)
{
    if (width == 8)
        return std::nullopt;
    return command(115, width, oneParameter(forTMPreset, 1), ZVKUARTPayload::count(count));
}

std::optional<ZVKUARTCommand> ZVKUARTCommand::setValues(std::span<const uint8_t> values, uint8_t forTMPreset,
                                                        uint8_t width)
{
    if (width == 8)
        return std::nullopt;
    // Empty values still build a frame, eight bytes long with length 0; ZVKUARTDevice::setValues
    // turns them away before asking for one.
    return command(244, width, oneParameter(forTMPreset, 1), ZVKUARTPayload::data(values));
}

std::optional<ZVKUARTCommand> ZVKUARTCommand::selectTMPreset(uint8_t preset)
{
    return command(243, oneParameter(preset, 1));
}

std::optional<ZVKUARTCommand> ZVKUARTCommand::selectedTMPreset()
{
    // Requests one byte, from which ZVKUARTDevice::selectedTMPreset takes the preset number; that
    // method gives 255 when no reply comes.
    return command(114, ZVKUARTPayload::count(1));
}
