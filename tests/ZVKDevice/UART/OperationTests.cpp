/*
 * Runs the driver's operations one by one against a simulated device and compares both the results
 * and the frames that were sent. A test usually prepares the model first, with a fixed reply or a
 * fault, then calls the device and checks what the driver made of the bytes. Where no reply is
 * fixed, the model answers from its own state, so a value written by one call can be read back by
 * the next. Time moves only on the fixture's virtual clock, which lets late answers and pauses
 * within a reply be tested exactly.
 */
#include "SerialTest.h"

#include <gmock/gmock.h>

#include <chrono>
#include <functional>
#include <set>

#include <termios.h>

namespace {
using ::testing::ElementsAre;
using Fault = ZVKSimulatedSerialDevice::Fault;
using Delivery = ZVKSimulatedSerialDevice::Delivery;

// Every operation runs with the replies delivered whole, in a bridge's 62-byte packets and
// byte by byte: the driver must hand on the same whole reply in each case.
class SerialOperations : public ConnectedSerialTest, public ::testing::WithParamInterface<Delivery> {
protected:
    // The delivery is chosen before the base class plugs the model in, so the identification and
    // speed replies of the connection arrive in the same pieces as those of the test.
    void SetUp() override
    {
        model->setDelivery(GetParam());
        ConnectedSerialTest::SetUp();
    }

    // The frame most recently sent; empty unless it is the one frame more than before.
    Bytes lastFrame()
    {
        // Counts the frame expected from the command just run, so it must be called once after
        // each single command. A command that sent no frame, or two, makes the sizes differ and
        // gives the empty result; at(0) on that throws and fails the test.
        ++sent;
        const std::vector<Bytes> frames = framesSinceConnection();
        return frames.size() == sent ? frames.back() : Bytes{};
    }

    // Frames accounted for since the connection; it starts at 0 in each test because GoogleTest
    // builds a new fixture object for each.
    size_t sent = 0;
};

// One operation that answers only success or failure. The code serves twice: it selects which
// reply the model gives, and it must be the first byte of the frame sent.
struct StatusOperation {
    const char *name;
    uint8_t code;
    std::function<bool(ZVKUARTDevice &)> call;
};

// Pairs 14 operations with 5 replies, 70 commands on one connection, each of which must send
// exactly one frame.
TEST_P(SerialOperations, StatusOperationsSucceedOnlyOnAZeroStatus)
{
    // The arguments must be ones the driver accepts. A refused argument would return false without
    // sending, as RefusedArgumentsSendNothing shows, and lastFrame() would come back empty.
    const StatusOperation operations[] = {
        {"setBaudRate", 149, [](ZVKUARTDevice &d) { return d.setBaudRate(57600); }},
        {"enableHotTransfers", 148, [](ZVKUARTDevice &d) { return d.enableHotTransfers(true); }},
        {"writePageData", 132,
         [](ZVKUARTDevice &d) {
             return d.writePageData(Bytes{1, 2, 3});
         }},
        {"commitPageToFlashOffset", 131, [](ZVKUARTDevice &d) { return d.commitPageToFlashOffset(0x100); }},
        {"recover", 129, [](ZVKUARTDevice &d) { return d.recover(); }},
        {"setPresetValues", 144, [](ZVKUARTDevice &d) { return d.setPresetValues(1, 1, Bytes{1}); }},
        {"activatePreset", 145, [](ZVKUARTDevice &d) { return d.activatePreset(true, 2); }},
        {"erasePreset", 146, [](ZVKUARTDevice &d) { return d.erasePreset(2); }},
        {"setPresetName", 147, [](ZVKUARTDevice &d) { return d.setPresetName("Lead", 2); }},
        {"write", 240, [](ZVKUARTDevice &d) { return d.write(Bytes(4, 0), 2, 0); }},
        {"enableLocalControl", 241, [](ZVKUARTDevice &d) { return d.enableLocalControl(true); }},
        {"sendMIDIBlast", 242, [](ZVKUARTDevice &d) { return d.sendMIDIBlast(Bytes{0x90}); }},
        {"setValues", 244, [](ZVKUARTDevice &d) { return d.setValues(Bytes{1}, 1, 1); }},
        {"selectTMPreset", 243, [](ZVKUARTDevice &d) { return d.selectTMPreset(1); }},
    };
    // Only the first byte decides: 00 01 FF succeeds although its second byte is not 0 and a third
    // follows, while FF 00 00 fails. A lone 00 fails too, since two bytes are the least that
    // counts as a reply.
    const std::pair<Bytes, bool> replies[] = {
        {{0x00, 0x00}, true}, {{0x00, 0x01, 0xFF}, true}, {{0x01, 0x00}, false}, {{0xFF, 0x00, 0x00}, false},
        {{0x00}, false}, // one byte is no reply
    };
    for (const StatusOperation &operation : operations) {
        for (const auto &[reply, result] : replies) {
            SCOPED_TRACE(::testing::Message() << operation.name << " with a reply of " << reply.size() << " bytes");
            model->setReply(operation.code, reply);
            EXPECT_EQ(operation.call(*device), result);
            EXPECT_EQ(lastFrame().at(0), operation.code);
        }
    }
}

// A successful read drops the two head bytes and hands on the rest. A status that is not 0, or a
// reply under two bytes, gives nullopt.
TEST_P(SerialOperations, DataReadersAnswerTheBytesBehindTheHead)
{
    const std::pair<uint8_t, std::function<std::optional<Bytes>(ZVKUARTDevice &)>> readers[] = {
        {132, [](ZVKUARTDevice &d) { return d.readPageData(4); }},
        {3, [](ZVKUARTDevice &d) { return d.readData(4, 0x100); }},
        {112, [](ZVKUARTDevice &d) { return d.read(4, 0, 0x100); }},
    };
    // The bare head 00 00 gives a present but empty result, which callers must keep apart from
    // nullopt. Each reader asks for 4 bytes, yet 00 07 AA BB gives just AA BB, so callers have to
    // check the size themselves.
    const std::pair<Bytes, std::optional<Bytes>> replies[] = {
        {{0x00, 0x00}, Bytes{}},
        {{0x00, 0x07, 0xAA, 0xBB}, Bytes{0xAA, 0xBB}}, // the length is not checked against the size
        {{0x01, 0x00, 0xAA}, std::nullopt},
        {{0x00}, std::nullopt},
    };
    for (const auto &[code, read] : readers) {
        for (const auto &[reply, result] : replies) {
            SCOPED_TRACE(::testing::Message() << "code " << int(code) << ", reply of " << reply.size() << " bytes");
            model->setReply(code, reply);
            EXPECT_EQ(read(*device), result);
            EXPECT_EQ(lastFrame().at(0), code);
        }
    }
}

TEST_P(SerialOperations, PresetNumbersAre255OnFailure)
{
    const std::pair<uint8_t, std::function<uint8_t(ZVKUARTDevice &)>> readers[] = {
        {18, [](ZVKUARTDevice &d) { return d.activePreset(); }},
        {114, [](ZVKUARTDevice &d) { return d.selectedTMPreset(); }},
    };
    // The number is the third byte: 00 00 05 gives 5. A failure status hides it, and 00 00
    // succeeds but carries no number, so both give 255.
    const std::pair<Bytes, uint8_t> replies[] = {
        {{0x01, 0x00, 0x05}, 255},
        {{0x00, 0x00, 0x05}, 5},
        {{0x00, 0x00}, 255},
    };
    for (const auto &[code, read] : readers) {
        for (const auto &[reply, result] : replies) {
            model->setReply(code, reply);
            EXPECT_EQ(read(*device), result) << "code " << int(code) << ", reply of " << reply.size() << " bytes";
        }
    }
}

// A reply and the expectation on it. The check makes the call and compares the result itself,
// because the getters return different types; it must send exactly one command, as lastFrame() is
// asked once for each case.
struct ReplyCase {
    const char *what;
    uint8_t code;
    Bytes reply;
    std::function<void(ZVKUARTDevice &)> check;
};

// Each getter has its own rule for a bad reply. The speeds and the suspension disregard a failure
// status, while hot transfers and preset names do not. Names lose their leading space and end at a
// 0 byte, so 20 41 42 00 43 is "AB", and a blank one counts as no name.
TEST_P(SerialOperations, StructuredRepliesAreReadWithinTheirLength)
{
    using Speeds = std::vector<uint32_t>;
    using Codes = std::set<uint8_t>;
    const ReplyCase cases[] = {
        {"speeds ended by a 0 value",
         21,
         {0, 0, 0x00, 0xC2, 0x01, 0x00, 0x80, 0x25, 0, 0, 0, 0, 0, 0},
         [](ZVKUARTDevice &d) {
             // Speeds are 4-byte values, low byte first, behind the two head bytes: 00 C2 01 00 is
             // 0x0001C200 = 115200, and 80 25 00 00 is 0x2580 = 9600.
             EXPECT_EQ(d.getBaudList(), (Speeds{115200, 9600}));
         }},
        {"speeds ended by the reply",
         21,
         {0, 0, 0x80, 0x25, 0, 0, 0x00, 0xC2, 0x01, 0x00},
         [](ZVKUARTDevice &d) {
             // The reply names 9600 first, but the list comes back with 115200 in front, so
             // callers cannot rely on the device's own order. An empty list, in the next case,
             // becomes 115200 alone.
             EXPECT_EQ(d.getBaudList(), (Speeds{115200, 9600}));
         }},
        {"no speeds", 21, {0, 0}, [](ZVKUARTDevice &d) { EXPECT_EQ(d.getBaudList(), (Speeds{115200})); }},
        {"speeds under a failure status",
         21,
         {1, 0, 0x80, 0x25, 0, 0},
         [](ZVKUARTDevice &d) { EXPECT_EQ(d.getBaudList(), (Speeds{9600})); }},
        {"speeds with a partial value",
         21,
         {0, 0, 0x80, 0x25, 0, 0, 0x00, 0xC2, 0x01},
         [](ZVKUARTDevice &d) { EXPECT_EQ(d.getBaudList(), (Speeds{9600})); }},
        {"time-outs",
         133,
         {0x00, 0x04, 0x0A, 0x14, 0x1E, 0x28},
         [](ZVKUARTDevice &d) {
             // The four bytes behind the head are the values themselves: 0A 14 1E 28 is 10, 20,
             // 30, 40. The cases below show that one 0 among them, a 0 as second head byte or a
             // missing fourth value discards the whole set.
             EXPECT_EQ(d.getTimeouts(), (ZVKUARTTimeouts{10, 20, 30, 40}));
         }},
        {"a time-out of 0",
         133,
         {0x00, 0x04, 0x0A, 0x00, 0x1E, 0x28},
         [](ZVKUARTDevice &d) { EXPECT_EQ(d.getTimeouts(), std::nullopt); }},
        {"time-outs with a 0 second head byte",
         133,
         {0x00, 0x00, 0x0A, 0x14, 0x1E, 0x28},
         [](ZVKUARTDevice &d) { EXPECT_EQ(d.getTimeouts(), std::nullopt); }},
        {"time-outs cut short",
         133,
         {0x00, 0x04, 0x0A, 0x14, 0x1E},
         [](ZVKUARTDevice &d) { EXPECT_EQ(d.getTimeouts(), std::nullopt); }},
        {"command list up to its 0",
         1,
         {0x00, 0x03, 0x0D, 0x15, 0x15, 0x00, 0x0D},
         [](ZVKUARTDevice &d) {
             // 0D and 15 are the codes 13 and 21; the repeated 15 collapses in the set. A head
             // with no codes behind it gives an empty set, whereas a 0 as second head byte gives
             // nullopt.
             EXPECT_EQ(d.getCommandList(), (Codes{13, 21}));
         }},
        {"empty command list", 1, {0x00, 0x03}, [](ZVKUARTDevice &d) { EXPECT_EQ(d.getCommandList(), (Codes{})); }},
        {"command list with a 0 second head byte",
         1,
         {0x00, 0x00, 0x0D},
         [](ZVKUARTDevice &d) { EXPECT_EQ(d.getCommandList(), std::nullopt); }},
        {"hot transfers on", 20, {0, 0, 0x01}, [](ZVKUARTDevice &d) { EXPECT_TRUE(d.hotTransfersEnabled()); }},
        {"hot transfers: bit 0 only",
         20,
         {0, 0, 0x02},
         [](ZVKUARTDevice &d) { EXPECT_FALSE(d.hotTransfersEnabled()); }},
        {"hot transfers under a failure status",
         20,
         {1, 0, 0x01},
         [](ZVKUARTDevice &d) { EXPECT_FALSE(d.hotTransfersEnabled()); }},
        {"hot transfers without data", 20, {0, 0}, [](ZVKUARTDevice &d) { EXPECT_FALSE(d.hotTransfersEnabled()); }},
        {"preset name",
         19,
         {0x00, 0x00, 0x20, 0x41, 0x42, 0x00, 0x43},
         [](ZVKUARTDevice &d) { EXPECT_EQ(d.getPresetName(1), "AB"); }},
        {"blank preset name",
         19,
         {0x00, 0x00, 0x20, 0x20, 0x00},
         [](ZVKUARTDevice &d) { EXPECT_EQ(d.getPresetName(1), std::nullopt); }},
        {"preset name that is not ASCII",
         19,
         {0x00, 0x00, 0x41, 0xC3, 0xA4},
         [](ZVKUARTDevice &d) { EXPECT_EQ(d.getPresetName(1), std::nullopt); }},
        {"preset name under a failure status",
         19,
         {0x02, 0x00, 0x41},
         [](ZVKUARTDevice &d) { EXPECT_EQ(d.getPresetName(1), std::nullopt); }},
        {"suspension takes any reply", 128, {0x01, 0x00}, [](ZVKUARTDevice &d) { EXPECT_TRUE(d.suspend(true)); }},
        {"suspension needs a reply", 128, {0x00}, [](ZVKUARTDevice &d) { EXPECT_FALSE(d.suspend(true)); }},
    };
    for (const ReplyCase &c : cases) {
        SCOPED_TRACE(c.what);
        model->setReply(c.code, c.reply);
        c.check(*device);
        EXPECT_EQ(lastFrame().at(0), c.code);
    }
}

TEST_P(SerialOperations, IdentificationReadsTheVersionFromTheLastWord)
{
    // The shortest text accepted here, "VEXO 2.0a", has 9 bytes. Words part at spaces: the tab and
    // line end still hang on "1.4" and are dropped, but a space before the line end makes the line
    // end a word of its own. The description leaves out a zero part and keeps a trailing letter,
    // so 2.0a becomes "2a".
    const std::pair<std::string, std::string> cases[] = {
        {"VEXO fw 1.2.3\r\n", "1.2.3"},
        {"  VEXO firmware 1.4\t\r\n", "1.4"},
        {"VEXO 2.0a", "2a"},
        {"VEXO 1.2", ""},               // 8 bytes: too short whatever it says
        {"VEXO fw v1.2.3\r\n", ""},     // the letter v stays and does not parse
        {"VEXO fw 0.0.0\r\n", ""},      // no zero version
        {"VEXO fw 1.2.3 \r\n", ""},     // the last word is the line end
        {"VEXO \xFF fw 1.2.3\r\n", ""}, // not UTF-8
        {"VEXO-fw-1.2.3\r\n", ""},      // one word, which is no version
    };
    for (const auto &[text, version] : cases) {
        SCOPED_TRACE(text);
        // This reply is text from its first byte, with no status head: the V (0x56) would be a
        // failure status to the other operations.
        model->setReply(13, Bytes(text.begin(), text.end()));
        const auto identified = device->getFirmwareVersion();
        // A null result is mapped to the empty string, which stands for "no version" in the table.
        EXPECT_EQ(identified ? identified->description() : "", version);
    }
}

TEST_P(SerialOperations, StringResponsesAreTrimmedToPrintableText)
{
    // Spaces and line ends go from both ends while inner spaces stay. A reply with nothing
    // printable is an empty string, but one under two bytes or with a byte above 0x7F is nullopt.
    const std::pair<Bytes, std::optional<std::string>> cases[] = {
        {{0x0D, 0x0A, 0x4F, 0x4B, 0x0D, 0x0A}, "OK"},
        {{0x20, 0x41, 0x20, 0x42, 0x20}, "A B"},
        {{0x20, 0x0D}, ""},
        {{0x41}, std::nullopt},
        {{0x41, 0x80}, std::nullopt},
    };
    for (const auto &[reply, text] : cases) {
        model->setReply(129, reply);
        // getStringResponse() only reads, so the command that provokes the reply is sent
        // separately; 8 is the length of its whole frame.
        ASSERT_EQ(device->sendCommand(ZVKUARTCommand::recover()), 8);
        EXPECT_EQ(device->getStringResponse(), text) << "reply of " << reply.size() << " bytes";
    }
}

TEST_P(SerialOperations, AReplyIsTakenUpTo2048BytesAndTheRestLeftForTheNextRead)
{
    model->setReply(129, Bytes(3000, 0x00));
    ASSERT_EQ(device->sendCommand(ZVKUARTCommand::recover()), 8);
    const auto first = device->getResponse();
    ASSERT_TRUE(first);
    // The limit need not fall between packets: 33 packets of 62 bytes make 2046, so it lies two
    // bytes into the 34th. The 3000 - 2048 = 952 bytes left over must survive for the second read.
    EXPECT_EQ(first->size(), 2048u);
    const auto rest = device->getResponse();
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->size(), 952u);
}

TEST_P(SerialOperations, FaultyAnswersAreFailures)
{
    // Late is left out because its answer stays in the port after the failure; the two tests that
    // follow cover it.
    const Fault faults[] = {Fault::Refuse, Fault::NoAnswer, Fault::Short, Fault::Garbled};
    for (const Fault fault : faults) {
        model->setFault(fault);
        EXPECT_EQ(device->getTimeouts(), std::nullopt) << "fault " << int(fault);
        EXPECT_EQ(device->getFirmwareVersion(), nullptr) << "fault " << int(fault);
    }
    // A fault stays set until it is cleared. The good answer afterwards shows that the failed
    // exchanges left the connection usable and no stray bytes in front of the next reply.
    model->setFault(Fault::None);
    EXPECT_EQ(device->getTimeouts(), (ZVKUARTTimeouts{10, 20, 30, 40}));
}

TEST_P(SerialOperations, ALateAnswerIsNotTakenForItsCommandButWaitsInThePort)
{
    model->setFault(Fault::Late, 129);
    EXPECT_FALSE(device->recover());
    // The answer comes half a second after its command gave up, while nothing reads.
    clock->advance(1.0);
    // getResponse() sends nothing and does not discard waiting input, so the late bytes are still
    // there to be read.
    EXPECT_EQ(device->getResponse(), (Bytes{0x00, 0x00}));
}

TEST_P(SerialOperations, ALateAnswerIsNeverTakenForTheNextCommandsReply)
{
    // Preset 3 is set first so that the right answer differs both from 0 and from the failure
    // value 255.
    ASSERT_TRUE(device->activatePreset(true, 3));
    model->setFault(Fault::Late, 129);
    EXPECT_FALSE(device->recover());
    // The late answer (00 00) has come in whole before the next command is sent.
    clock->advance(1.0);
    // Left in the port, the late 00 00 would run together with the answer 00 00 03 into 00 00 00
    // 00 03, whose third byte is 0. Old input therefore has to be dropped before the next command
    // goes out.
    EXPECT_EQ(device->activePreset(), 3) << "the late 00 00 would make the active preset 0";
}

TEST_P(SerialOperations, RefusedArgumentsSendNothing)
{
    // Page sizes run from 1 to 256, so 0 and 257 are the nearest values outside.
    EXPECT_EQ(device->readPageData(0), std::nullopt);
    EXPECT_EQ(device->readPageData(257), std::nullopt);
    EXPECT_FALSE(device->writePageData({}));
    // Flash offsets must be multiples of 256: 0x180 is 384 and 0x80 below is 128, while 0x100 and
    // 0x300 are accepted elsewhere.
    EXPECT_FALSE(device->commitPageToFlashOffset(0x180));
    EXPECT_EQ(device->readData(16, 0x80), std::nullopt);
    // The first argument counts units, not bytes: 129 units of 2 bytes come to 258. In the write
    // below, 6 bytes do not fill whole units of 4.
    EXPECT_EQ(device->read(129, 1, 0), std::nullopt);
    EXPECT_FALSE(device->write(Bytes(6, 0), 2, 0));
    EXPECT_FALSE(device->setPresetName("", 1));
    EXPECT_FALSE(device->setPresetValues(1, 8, Bytes{1}));
    EXPECT_FALSE(device->setValues({}, 1, 1));
    EXPECT_FALSE(device->sendMIDIBlast({}));
    // Nor do the getters whose replies are not understood.
    EXPECT_EQ(device->getPresetInfo(), std::nullopt);
    EXPECT_EQ(device->getPresetValues(1, 1, 4), std::nullopt);
    EXPECT_EQ(device->getTMPresetInfo(), std::nullopt);
    EXPECT_EQ(device->getValues(4, 1, 1), std::nullopt);

    // One accepted command closes the test. Its frame, with 0x81 for code 129, must be the only
    // one recorded, so a frame from any call above would show up beside it.
    EXPECT_TRUE(device->recover());
    EXPECT_THAT(framesSinceConnection(), ElementsAre(Bytes{0x81, 0, 0, 0, 0, 0, 0, 0}));
}

// No reply is fixed here, so the model answers from its state and the order of the calls matters:
// a value has to be set before it is read, and the name must exist before erasing it proves
// anything.
TEST_P(SerialOperations, TheDeviceKeepsWhatItIsTold)
{
    // Presets and their names.
    EXPECT_TRUE(device->setPresetName("Lead", 2));
    EXPECT_EQ(device->getPresetName(2), "Lead");
    EXPECT_TRUE(device->activatePreset(true, 3));
    EXPECT_EQ(device->activePreset(), 3);
    EXPECT_FALSE(device->activatePreset(true, 200)) << "the model has 16 presets";
    EXPECT_TRUE(device->erasePreset(2));
    EXPECT_EQ(device->getPresetName(2), std::nullopt);
    EXPECT_TRUE(device->setPresetValues(4, 2, Bytes{1, 2, 3, 4}));
    EXPECT_EQ(model->presetValues(4), (Bytes{1, 2, 3, 4}));

    // A page goes to the device, into flash and back.
    Bytes page(256);
    // 7 is odd, so the 256 products differ modulo 256 (i = 37 gives 259, stored as 3). A shifted
    // or repeated stretch of the page would therefore be noticed.
    for (size_t i = 0; i < page.size(); ++i)
        page[i] = uint8_t(i * 7);
    EXPECT_TRUE(device->writePageData(page));
    EXPECT_EQ(device->readPageData(256), page);
    // The commit names only the offset; the data is the page written before, so writePageData()
    // has to come first.
    EXPECT_TRUE(device->commitPageToFlashOffset(0x300));
    EXPECT_EQ(device->readData(256, 0x300), page);
    // The offset is a multiple of 256, so the driver lets it pass and the refusal comes from the
    // model's status.
    EXPECT_FALSE(device->commitPageToFlashOffset(0x01000000)) << "beyond the model's flash";

    // Raw memory in 4-byte units.
    const Bytes words = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_TRUE(device->write(words, 2, 0x1000));
    // write() takes its length from the bytes, whereas read() is told the number of units: 2 units
    // of 4 bytes return all 8.
    EXPECT_EQ(device->read(2, 2, 0x1000), words);

    // TM presets, hot transfers, suspension, local control, MIDI.
    EXPECT_TRUE(device->setValues(Bytes{9, 8}, 5, 1));
    EXPECT_EQ(model->tmPresetValues(5), (Bytes{9, 8}));
    EXPECT_TRUE(device->selectTMPreset(4));
    EXPECT_EQ(device->selectedTMPreset(), 4);
    EXPECT_TRUE(device->enableHotTransfers(true));
    EXPECT_TRUE(device->hotTransfersEnabled());
    EXPECT_TRUE(device->enableHotTransfers(false));
    EXPECT_FALSE(device->hotTransfersEnabled());
    EXPECT_TRUE(device->suspend(true));
    EXPECT_TRUE(model->suspended());
    // Recovering also ends the suspension set just before.
    EXPECT_TRUE(device->recover());
    EXPECT_FALSE(model->suspended());
    EXPECT_TRUE(device->enableLocalControl(false));
    EXPECT_FALSE(model->localControl());
    EXPECT_TRUE(device->sendMIDIBlast(Bytes{0x90, 0x40, 0x7F}));
    EXPECT_EQ(model->midi(), (Bytes{0x90, 0x40, 0x7F}));

    // What the device knows of itself.
    EXPECT_EQ(device->getTimeouts(), (ZVKUARTTimeouts{10, 20, 30, 40}));
    const auto &supported = ZVKSimulatedSerialDevice::supportedCodes();
    EXPECT_EQ(device->getCommandList(), std::set<uint8_t>(supported.begin(), supported.end()));
}

TEST_P(SerialOperations, SpeedsOnlyInformTheDevice)
{
    EXPECT_EQ(device->getBaudList(), (std::vector<uint32_t>{115200, 57600, 9600}));
    EXPECT_TRUE(device->setBaudRate(57600));
    EXPECT_EQ(model->announcedBaudRate(), 57600u);
    EXPECT_FALSE(device->setBaudRate(12345)) << "the model refuses speeds it does not list";

    termios options{};
    ASSERT_EQ(::tcgetattr(device->file(), &options), 0);
    // The port still runs at 115200 after 57600 was announced: setBaudRate() tells the device a
    // speed but leaves the terminal's settings alone.
    EXPECT_EQ(::cfgetospeed(&options), B115200);
}

TEST_P(SerialOperations, RebootWritesItsFrameAndReadsNothing)
{
    // The third byte, 0x42, makes the unread answer recognisable when it is fetched below.
    model->setReply(130, Bytes{0x00, 0x00, 0x42});
    device->reboot();
    EXPECT_THAT(framesSinceConnection(), ElementsAre(Bytes{0x82, 0, 0, 0, 0, 0, 0, 0}));
    // Its answer waits for the next read.
    EXPECT_EQ(device->getResponse(), (Bytes{0x00, 0x00, 0x42}));
}

// A reply has ended when the line stays quiet for 50 ms: pieces that come closer together
// are one reply, and a piece that comes later waits in the port for the next read.
TEST_F(ConnectedSerialTest, AReplyEndsWhenTheLineHasBeenQuietFor50Milliseconds)
{
    using std::chrono::milliseconds;
    model->setReply(129, Bytes{0x00, 0x00, 0xAA, 0xBB});
    // The 4 bytes come as two pieces of 2. At 49 ms the second piece arrives within the quiet
    // limit and joins the first; at 51 ms the first read has already ended and a second one is
    // needed.
    const std::pair<milliseconds, std::vector<Bytes>> cases[] = {
        {milliseconds(49), {{0x00, 0x00, 0xAA, 0xBB}}},
        {milliseconds(51), {{0x00, 0x00}, {0xAA, 0xBB}}},
    };
    for (const auto &[spacing, replies] : cases) {
        SCOPED_TRACE(::testing::Message() << "pieces " << spacing.count() << " ms apart");
        model->setPacing(2, spacing);
        ASSERT_EQ(device->sendCommand(ZVKUARTCommand::recover()), 8);
        // Reading every expected piece also empties the port before the next spacing is tried.
        for (const Bytes &reply : replies)
            EXPECT_EQ(device->getResponse(), reply);
    }
}

INSTANTIATE_TEST_SUITE_P(Deliveries, SerialOperations,
                         ::testing::Values(Delivery::Whole, Delivery::Bridge, Delivery::Trickle),
                         [](const ::testing::TestParamInfo<Delivery> &info) {
                             // GoogleTest builds the test names from these strings, so they must
                             // be unique and hold only letters, digits and underscores.
                             switch (info.param) {
                             case Delivery::Whole:
                                 return "Whole";
                             case Delivery::Bridge:
                                 return "Bridge";
                             case Delivery::Trickle:
                                 return "Trickle";
                             }
                             return "Unknown";
                         });
} // namespace
