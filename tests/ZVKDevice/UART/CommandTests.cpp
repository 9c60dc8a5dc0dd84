/*
 * Pins down the bytes that UART commands turn into, with no port or device involved. Commands come
 * from the factory functions as optionals: the first test compares the serialized frame of
 * accepted ones byte by byte, the second expects an empty optional for arguments outside the
 * limits. The remaining tests read back what a command or an acknowledgement was made with. In the
 * tables, a frame is an eight-byte header (code, access, 16-bit length, four bytes of parameters)
 * followed by outgoing data, with numbers stored low byte first.
 */
#include <ZVKDevice/ZVKACK.h>
#include <ZVKDevice/ZVKUARTCommand.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace {
using Bytes = std::vector<uint8_t>;
using Command = std::optional<ZVKUARTCommand>;

// Accepts widths that no command will carry, such as 0, 3 or 8. The refusal comes from the command
// built with the parameter, so the refused cases below can use this helper as well.
ZVKUARTCommandParameter p(uint64_t value, uint8_t width)
{
    return ZVKUARTCommandParameter::parameter(value, width);
}

// The fill is not zero, so payload bytes stand out from the zero padding of the header when a
// frame comparison fails.
Bytes bytes(size_t count, uint8_t fill = 0x5A)
{
    return Bytes(count, fill);
}

// The expected frame also supplies the expected code (byte 0) and access (byte 1), so a new row
// needs the whole header even when only its payload is of interest.
struct FrameCase {
    const char *what;
    Command command;
    Bytes frame;
};

// Rows of the general layout fix the packing rules, and rows of the catalogue fix the code, width
// and field each named command uses.
TEST(UARTCommand, FramesAreLaidOutByteByByte)
{
    // Parameters are packed in order from byte 4 without alignment: a 1-byte 0x01 and a 2-byte
    // 0x302 give 1, 2, 3, 0. 115200 is 0x1C200, hence 00 C2 01 00. Access is 0, 1, 2 or 3 for
    // widths 1, 2, 4 and 8, and 0 for a width it does not know. The length field holds what the
    // caller counts: read puts 16 units there as 0x10, while write puts its 8 bytes there. Two
    // rows are easy to misread: enableLocalControl sends 0 for true, and setPresetName counts the
    // closing zero, so "Lead" has length 5.
    const FrameCase cases[] = {
        // The general layout.
        {"code 13 alone", ZVKUARTCommand::command(13), {0x0D, 0, 0, 0, 0, 0, 0, 0}},
        {"code 21 width 4", ZVKUARTCommand::command(21, 4), {0x15, 0x02, 0, 0, 0, 0, 0, 0}},
        {"one 4-byte parameter", ZVKUARTCommand::command(149, {p(115200, 4)}), {0x95, 0, 0, 0, 0x00, 0xC2, 0x01, 0x00}},
        {"two 1-byte parameters", ZVKUARTCommand::command(145, {p(3, 1), p(1, 1)}), {0x91, 0, 0, 0, 3, 1, 0, 0}},
        {"count payload", ZVKUARTCommand::command(133, ZVKUARTPayload::count(4)), {0x85, 0, 0x04, 0, 0, 0, 0, 0}},
        {"data payload",
         ZVKUARTCommand::command(132, ZVKUARTPayload::data(Bytes{0xAA, 0xBB, 0xCC})),
         {0x84, 0, 0x03, 0, 0, 0, 0, 0, 0xAA, 0xBB, 0xCC}},
        {"two 2-byte parameters", ZVKUARTCommand::command(7, {p(0x102, 2), p(0x304, 2)}), {7, 0, 0, 0, 2, 1, 4, 3}},
        {"1-byte then 2-byte parameter",
         ZVKUARTCommand::command(7, {p(0x01, 1), p(0x302, 2)}),
         {7, 0, 0, 0, 1, 2, 3, 0}},
        {"four 1-byte parameters fill the word",
         ZVKUARTCommand::command(7, {p(1, 1), p(2, 1), p(3, 1), p(4, 1)}),
         {7, 0, 0, 0, 1, 2, 3, 4}},
        {"width 8 gives access 3", ZVKUARTCommand::command(7, 8), {7, 3, 0, 0, 0, 0, 0, 0}},
        {"width 16 gives access 0", ZVKUARTCommand::command(7, 16), {7, 0, 0, 0, 0, 0, 0, 0}},
        {"width 3 gives access 0", ZVKUARTCommand::command(7, 3), {7, 0, 0, 0, 0, 0, 0, 0}},
        {"count 0 is no payload", ZVKUARTCommand::command(7, ZVKUARTPayload::count(0)), {7, 0, 0, 0, 0, 0, 0, 0}},
        {"empty data is no payload", ZVKUARTCommand::command(7, ZVKUARTPayload::data({})), {7, 0, 0, 0, 0, 0, 0, 0}},
        {"count 300", ZVKUARTCommand::command(7, ZVKUARTPayload::count(300)), {7, 0, 0x2C, 0x01, 0, 0, 0, 0}},
        {"value cut to its width", ZVKUARTCommand::command(7, {p(0x1FF, 1)}), {7, 0, 0, 0, 0xFF, 0, 0, 0}},
        {"width, parameters and count",
         ZVKUARTCommand::command(7, 2, {p(9, 1)}, ZVKUARTPayload::count(2)),
         {7, 1, 2, 0, 9, 0, 0, 0}},

        // The catalogue.
        {"whoAreYou", ZVKUARTCommand::whoAreYou(), {0x0D, 0, 0, 0, 0, 0, 0, 0}},
        {"getBaudList", ZVKUARTCommand::getBaudList(), {0x15, 0x02, 0, 0, 0, 0, 0, 0}},
        {"getCommandList", ZVKUARTCommand::getCommandList(), {0x01, 0, 0, 0, 0, 0, 0, 0}},
        {"suspend true", ZVKUARTCommand::suspend(true), {0x80, 0, 0, 0, 0x07, 0, 0, 0}},
        {"suspend false", ZVKUARTCommand::suspend(false), {0x80, 0, 0, 0, 0x06, 0, 0, 0}},
        {"recover", ZVKUARTCommand::recover(), {0x81, 0, 0, 0, 0, 0, 0, 0}},
        {"reboot", ZVKUARTCommand::reboot(), {0x82, 0, 0, 0, 0, 0, 0, 0}},
        {"getTimeouts", ZVKUARTCommand::getTimeouts(), {0x85, 0, 0x04, 0, 0, 0, 0, 0}},
        {"setBaudRate 115200", ZVKUARTCommand::setBaudRate(115200), {0x95, 0, 0, 0, 0x00, 0xC2, 0x01, 0x00}},
        {"writePageData", ZVKUARTCommand::writePageData(Bytes{1, 2}), {0x84, 0, 2, 0, 0, 0, 0, 0, 1, 2}},
        {"readPageData 1", ZVKUARTCommand::readPageData(1), {0x84, 0, 1, 0, 0, 0, 0, 0}},
        {"readPageData 256", ZVKUARTCommand::readPageData(256), {0x84, 0, 0x00, 0x01, 0, 0, 0, 0}},
        {"commitPage 0x100", ZVKUARTCommand::commitPageToFlashOffset(0x100), {0x83, 0, 0, 0, 0x00, 0x01, 0, 0}},
        {"readData 256 at 0x300", ZVKUARTCommand::readData(256, 0x300), {0x03, 0, 0x00, 0x01, 0x00, 0x03, 0, 0}},
        {"enableHotTransfers true", ZVKUARTCommand::enableHotTransfers(true), {0x94, 0x02, 0, 0, 1, 0, 0, 0}},
        {"enableHotTransfers false", ZVKUARTCommand::enableHotTransfers(false), {0x94, 0x02, 0, 0, 0, 0, 0, 0}},
        {"hotTransfersEnabled", ZVKUARTCommand::hotTransfersEnabled(), {0x14, 0, 4, 0, 0, 0, 0, 0}},
        {"getPresetInfo", ZVKUARTCommand::getPresetInfo(), {0x10, 0, 0, 0, 0, 0, 0, 0}},
        {"activatePreset true 3", ZVKUARTCommand::activatePreset(true, 3), {0x91, 0, 0, 0, 0x03, 0x01, 0, 0}},
        {"activatePreset false 3", ZVKUARTCommand::activatePreset(false, 3), {0x91, 0, 0, 0, 0x03, 0x00, 0, 0}},
        {"activePreset", ZVKUARTCommand::activePreset(), {0x12, 0, 1, 0, 0, 0, 0, 0}},
        {"erasePreset 9", ZVKUARTCommand::erasePreset(9), {0x92, 0, 0, 0, 9, 0, 0, 0}},
        {"setPresetName Lead 2",
         ZVKUARTCommand::setPresetName("Lead", 2),
         {0x93, 0, 0x05, 0, 0x02, 0, 0, 0, 0x4C, 0x65, 0x61, 0x64, 0x00}},
        {"getPresetName 4", ZVKUARTCommand::getPresetName(4), {0x13, 0, 0, 0, 4, 0, 0, 0}},
        {"getPresetValues width 3", ZVKUARTCommand::getPresetValues(5, 3, 16), {0x11, 0, 16, 0, 5, 0, 0, 0}},
        {"getPresetValues width 4", ZVKUARTCommand::getPresetValues(5, 4, 16), {0x11, 2, 16, 0, 5, 0, 0, 0}},
        {"setPresetValues width 2",
         ZVKUARTCommand::setPresetValues(1, 2, Bytes{7, 8}),
         {0x90, 1, 2, 0, 1, 0, 0, 0, 7, 8}},
        {"read 16 units 2 at 0x1000", ZVKUARTCommand::read(16, 2, 0x1000), {0x70, 0x02, 0x10, 0, 0x00, 0x10, 0, 0}},
        {"read units 1, 128 units", ZVKUARTCommand::read(128, 1, 0), {0x70, 1, 128, 0, 0, 0, 0, 0}},
        {"read units 3, 32 units", ZVKUARTCommand::read(32, 3, 0), {0x70, 3, 32, 0, 0, 0, 0, 0}},
        {"read unknown unit code is bytes", ZVKUARTCommand::read(256, 9, 0), {0x70, 0, 0, 1, 0, 0, 0, 0}},
        {"write 8 bytes units 2",
         ZVKUARTCommand::write(bytes(8), 2, 0x200),
         {0xF0, 2, 8, 0, 0, 2, 0, 0, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A}},
        {"enableLocalControl true", ZVKUARTCommand::enableLocalControl(true), {0xF1, 0, 0, 0, 0, 0, 0, 0}},
        {"enableLocalControl false", ZVKUARTCommand::enableLocalControl(false), {0xF1, 0, 0, 0, 1, 0, 0, 0}},
        {"sendMIDIBlast", ZVKUARTCommand::sendMIDIBlast(Bytes{0x90, 0x40}), {0xF2, 0, 2, 0, 0, 0, 0, 0, 0x90, 0x40}},
        {"getTMPresetInfo", ZVKUARTCommand::getTMPresetInfo(), {0x71, 0, 7, 0, 0, 0, 0, 0}},
        {"getValues width 2", ZVKUARTCommand::getValues(6, 3, 2), {0x73, 1, 6, 0, 3, 0, 0, 0}},
        {"setValues no values", ZVKUARTCommand::setValues({}, 3, 1), {0xF4, 0, 0, 0, 3, 0, 0, 0}},
        {"setValues width 4",
         ZVKUARTCommand::setValues(Bytes{1, 2, 3, 4}, 3, 4),
         {0xF4, 2, 4, 0, 3, 0, 0, 0, 1, 2, 3, 4}},
        {"selectTMPreset 6", ZVKUARTCommand::selectTMPreset(6), {0xF3, 0, 0, 0, 6, 0, 0, 0}},
        {"selectedTMPreset", ZVKUARTCommand::selectedTMPreset(), {0x72, 0, 1, 0, 0, 0, 0, 0}},
    };
    // The commands were already built when the table was initialised, so this loop only inspects
    // them.
    for (const FrameCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Has to stop the test, because the lines below dereference the optional. Rows after a
        // refused command are then not checked.
        ASSERT_TRUE(c.command.has_value());
        EXPECT_EQ(c.command->serialized(), c.frame);
        // The accessors are compared with the same bytes as the frame, so code and access cannot
        // drift away from what is serialized.
        EXPECT_EQ(c.command->code(), c.frame[0]);
        EXPECT_EQ(c.command->access(), c.frame[1]);
    }
}

// Many rows sit one step beyond a value that the frame table accepts, so both tables together mark
// each such limit from its two sides. A changed limit needs a change in both.
TEST(UARTCommand, RefusedArgumentsMakeNoCommand)
{
    // Parameters share four bytes, so widths 1 + 4 or three times 2 are too many. Width 8 is
    // refused for a parameter although a command accepts it as its access width. Flash offsets
    // have to be multiples of 0x100: 0x180 fails where 0x100 passes. Transfers end at 256 bytes,
    // counted after scaling by the unit: 128 units of 2 bytes pass and 129 fail, 32 units of 8
    // bytes pass and 33 fail. Six bytes do not divide into 4-byte units.
    const std::pair<const char *, Command> cases[] = {
        {"code 0", ZVKUARTCommand::command(0)},
        {"1-byte then 4-byte parameter", ZVKUARTCommand::command(7, {p(1, 1), p(1, 4)})},
        {"five 1-byte parameters", ZVKUARTCommand::command(7, {p(1, 1), p(2, 1), p(3, 1), p(4, 1), p(5, 1)})},
        {"three 2-byte parameters", ZVKUARTCommand::command(7, {p(1, 2), p(2, 2), p(3, 2)})},
        {"parameter width 3", ZVKUARTCommand::command(7, {p(1, 3)})},
        {"parameter width 8", ZVKUARTCommand::command(7, {p(1, 8)})},
        {"parameter width 0", ZVKUARTCommand::command(7, {p(1, 0)})},
        {"writePageData empty", ZVKUARTCommand::writePageData({})},
        {"readPageData 0", ZVKUARTCommand::readPageData(0)},
        {"readPageData 257", ZVKUARTCommand::readPageData(257)},
        {"commitPage 0x180", ZVKUARTCommand::commitPageToFlashOffset(0x180)},
        {"readData 0", ZVKUARTCommand::readData(0, 0)},
        {"readData 257", ZVKUARTCommand::readData(257, 0)},
        {"readData unaligned", ZVKUARTCommand::readData(16, 0x10)},
        {"setPresetName empty", ZVKUARTCommand::setPresetName("", 1)},
        {"setPresetName not ASCII", ZVKUARTCommand::setPresetName("B\xC3\xA4ss", 1)},
        {"getPresetValues width 8", ZVKUARTCommand::getPresetValues(1, 8, 4)},
        {"setPresetValues width 8", ZVKUARTCommand::setPresetValues(1, 8, Bytes{1})},
        {"setPresetValues empty", ZVKUARTCommand::setPresetValues(1, 1, {})},
        {"read count 0", ZVKUARTCommand::read(0, 0, 0)},
        {"read unaligned", ZVKUARTCommand::read(1, 0, 0x80)},
        {"read units 1, 129 units", ZVKUARTCommand::read(129, 1, 0)},
        {"read units 3, 33 units", ZVKUARTCommand::read(33, 3, 0)},
        {"write empty", ZVKUARTCommand::write({}, 0, 0)},
        {"write 257 bytes", ZVKUARTCommand::write(bytes(257), 0, 0)},
        {"write unaligned", ZVKUARTCommand::write(bytes(4), 0, 0x40)},
        {"write 6 bytes in 4-byte units", ZVKUARTCommand::write(bytes(6), 2, 0)},
        {"sendMIDIBlast empty", ZVKUARTCommand::sendMIDIBlast({})},
        {"getValues width 8", ZVKUARTCommand::getValues(1, 1, 8)},
        {"setValues width 8", ZVKUARTCommand::setValues(Bytes{1}, 1, 8)},
    };
    // Nothing is dereferenced here, so a command that was wrongly made is reported by name and the
    // remaining rows still run.
    for (const auto &[what, command] : cases)
        EXPECT_FALSE(command.has_value()) << what;
}

// A payload is either a count of bytes to come back or data to send, and the command keeps the two
// apart.
TEST(UARTCommand, KeepsWhatItWasMadeWith)
{
    // Reading 64 bytes makes the count the expected reply size and leaves nothing to send. The
    // offset travels as a single 4-byte parameter.
    const Command counted = ZVKUARTCommand::readData(64, 0x200);
    ASSERT_TRUE(counted);
    EXPECT_EQ(counted->expected(), 64u);
    EXPECT_TRUE(counted->outgoing().empty());
    ASSERT_EQ(counted->parameters().size(), 1u);
    EXPECT_EQ(counted->parameters()[0].value(), 0x200u);
    EXPECT_EQ(counted->parameters()[0].width(), 4);

    // The opposite case: the data is outgoing and the expected size stays 0, although the frame's
    // length field is filled in both cases.
    const Command carrying = ZVKUARTCommand::sendMIDIBlast(Bytes{1, 2, 3});
    ASSERT_TRUE(carrying);
    EXPECT_EQ(carrying->expected(), 0u);
    EXPECT_EQ(carrying->outgoing(), (Bytes{1, 2, 3}));
    EXPECT_TRUE(carrying->parameters().empty());

    // Beyond 65535 bytes only the low 16 bits of the size fit the length field.
    const Command oversized = ZVKUARTCommand::command(7, ZVKUARTPayload::data(bytes(65536 + 3)));
    // The size is 65539, or 0x10003, whose low 16 bits are 3, so the length field reads 03 00.
    ASSERT_TRUE(oversized);
    EXPECT_EQ(oversized->serialized()[2], 3);
    EXPECT_EQ(oversized->serialized()[3], 0);
    // Only the length field wraps. The payload itself is not cut, so the frame is longer than its
    // header says, and a caller has to keep to the size limit itself when using the general
    // factory.
    EXPECT_EQ(oversized->serialized().size(), 8u + 65536 + 3);
}

// Arguments are positional and several share a type, so a swapped pair would still compile. Only
// the values can show it.
TEST(UARTACK, ShortFormsKeepDefaultsAndArgumentsLandInTheirFields)
{
    const ZVKACK bare = ZVKACK::ack(false);
    EXPECT_FALSE(bare.success());
    EXPECT_FALSE(bare.name() || bare.data5() || bare.data6());
    // The bitwise OR is zero only if all four numbers are zero.
    EXPECT_EQ(bare.data1() | bare.data2() | bare.data3() | bare.data4(), 0u);

    // Every argument has a different value, so one landing in the wrong field is noticed. The two
    // large numbers use the top bit of 32, which a signed or narrower field would not hand back
    // unchanged.
    const ZVKACK full = ZVKACK::ack(true, "name", 1, 2, 0x80000000u, 0xFFFFFFFFu, "five", Bytes{6});
    EXPECT_TRUE(full.success());
    EXPECT_EQ(full.name(), "name");
    EXPECT_EQ(full.data1(), 1u);
    EXPECT_EQ(full.data2(), 2u);
    EXPECT_EQ(full.data3(), 0x80000000u);
    EXPECT_EQ(full.data4(), 0xFFFFFFFFu);
    EXPECT_EQ(full.data5(), "five");
    EXPECT_EQ(full.data6(), Bytes{6});
}
} // namespace
