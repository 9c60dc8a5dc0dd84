// Serial replies and command arguments from outside.
//
// The input is read twice: whole, as a reply (0 to 2048 bytes, what one read can bring)
// handed to every reply reader; and as a stream of arguments for the frame constructor
// and every command factory. Readers must stay within the reply and give their failure
// results; commands must come out consistent with what they were made of.
//
// Build: cmake --preset fuzz && cmake --build build/fuzz --target uart_fuzz
// Run:   build/fuzz/fuzz/uart_fuzz -max_total_time=60 -max_len=2048

#include "UART/ZVKUARTReply.h"

#include <ZVKDevice/ZVKFirmwareVersion.h>
#include <ZVKDevice/ZVKUARTCommand.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <span>

namespace {
// Aborts the process as soon as a parsed reply or a built command breaks a rule, which libFuzzer
// reports as a crash along with the input. Control goes from the entry point to readReply and then
// to makeCommands, which hands the commands it builds to checkCommand. No state is kept here
// between runs.
constexpr size_t ReplyCapacity = 2048;

// Calls abort rather than assert, so the checks stay active in a build with NDEBUG.
void require(bool condition)
{
    if (!condition)
        std::abort();
}

bool isBlank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

void readReply(std::span<const uint8_t> reply)
{
    // These results are dropped: the calls are made so that a bad read or a crash inside them
    // shows.
    ZVKUARTReply::succeeded(reply);
    ZVKUARTReply::presetNumber(reply);
    ZVKUARTReply::hotTransfersFlag(reply);
    ZVKUARTReply::timeouts(reply);
    ZVKUARTReply::commandList(reply);

    // For a reply shorter than two bytes the subtraction wraps to a huge number, so returning data
    // at all fails the check. A 10-byte reply must give 8 bytes.
    if (const auto data = ZVKUARTReply::data(reply))
        require(data->size() == reply.size() - 2);

    const std::vector<uint32_t> speeds = ZVKUARTReply::baudList(reply);
    // The list must hold at least one speed whatever the reply says, even an empty one. It runs
    // from fastest to slowest, and equal neighbours pass.
    require(!speeds.empty() && std::is_sorted(speeds.begin(), speeds.end(), std::greater<>()));
    require(std::find(speeds.begin(), speeds.end(), 0u) == speeds.end());

    if (const auto name = ZVKUARTReply::presetName(reply))
        require(!name->empty() && !isBlank(name->front()) && !isBlank(name->back()));

    // Unlike a preset name, this text may be empty, so emptiness is tested before front() and
    // back() are used.
    if (const auto text = ZVKUARTReply::printableText(reply))
        require(text->empty() || (text->front() > ' ' && text->back() > ' '));

    if (const auto version = ZVKUARTReply::identification(reply))
        require(version->major() || version->minor() || version->patch());
}

void checkCommand(const std::optional<ZVKUARTCommand> &command)
{
    // Refusing the arguments is a valid answer, so there is nothing to check.
    if (!command)
        return;
    const std::vector<uint8_t> &frame = command->serialized();
    require(command->code() != 0 && frame.size() == 8 + command->outgoing().size());
    require(frame[0] == command->code() && frame[1] == command->access());
    // The length is little-endian: bytes 0x2C 0x01 give 300.
    const uint16_t length = uint16_t(frame[2] | frame[3] << 8);
    require(length == (command->expected() ? command->expected() : command->outgoing().size() & 0xFFFF));
    // A command moves data one way only: it either expects bytes back or carries some out.
    require(command->expected() == 0 || command->outgoing().empty());
    // Reads as many frame bytes as there are outgoing ones, which stays in bounds because the
    // frame size was checked above.
    require(std::equal(command->outgoing().begin(), command->outgoing().end(), frame.begin() + 8));
}

void makeCommands(FuzzedDataProvider &input)
{
    ZVKUARTCommand::Parameters parameters(input.ConsumeIntegralInRange<size_t>(0, 6));
    for (ZVKUARTCommandParameter &parameter : parameters) {
        parameter.setValue(input.ConsumeIntegral<uint64_t>());
        // Widths up to 9 and as many as six parameters go past what a command can hold, so
        // refusals are exercised too.
        parameter.setWidth(input.ConsumeIntegralInRange<uint8_t>(0, 9));
    }
    const uint8_t code = input.ConsumeIntegral<uint8_t>();
    const uint8_t width = input.ConsumeIntegral<uint8_t>();
    const uint16_t count = input.ConsumeIntegral<uint16_t>();
    const uint8_t small = input.ConsumeIntegral<uint8_t>();
    const uint16_t size = input.ConsumeIntegralInRange<uint16_t>(0, 300);
    // Clearing the low byte gives page-aligned offsets often, as 0x12345 becomes 0x12300. Random
    // values alone would be aligned once in 256.
    const uint32_t offset =
        input.ConsumeBool() ? input.ConsumeIntegral<uint32_t>() & ~0xFFu : input.ConsumeIntegral<uint32_t>();
    const bool flag = input.ConsumeBool();
    const std::string name = input.ConsumeRandomLengthString(64);
    const std::vector<uint8_t> bytes = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 300));

    const std::optional<ZVKUARTCommand> general = ZVKUARTCommand::command(
        code, width, parameters, input.ConsumeBool() ? ZVKUARTPayload::count(count) : ZVKUARTPayload::data(bytes));
    checkCommand(general);
    if (general) {
        // The widths in an accepted command add up to at most 4: 1 and 3 may pass, 2 and 3 must be
        // refused.
        size_t used = 0;
        for (const ZVKUARTCommandParameter &parameter : parameters)
            used += parameter.width();
        require(used <= 4);
    }

    for (const auto &command : {
             ZVKUARTCommand::suspend(flag),
             ZVKUARTCommand::setBaudRate(offset),
             ZVKUARTCommand::writePageData(bytes),
             ZVKUARTCommand::readPageData(size),
             ZVKUARTCommand::commitPageToFlashOffset(offset),
             ZVKUARTCommand::readData(size, offset),
             ZVKUARTCommand::enableHotTransfers(flag),
             ZVKUARTCommand::activatePreset(flag, small),
             ZVKUARTCommand::erasePreset(small),
             ZVKUARTCommand::setPresetName(name, small),
             ZVKUARTCommand::getPresetName(small),
             ZVKUARTCommand::getPresetValues(small, width, count),
             ZVKUARTCommand::setPresetValues(small, width, bytes),
             ZVKUARTCommand::read(size, small, offset),
             ZVKUARTCommand::write(bytes, small, offset),
             ZVKUARTCommand::enableLocalControl(flag),
             ZVKUARTCommand::sendMIDIBlast(bytes),
             ZVKUARTCommand::getValues(count, small, width),
             ZVKUARTCommand::setValues(bytes, small, width),
             ZVKUARTCommand::selectTMPreset(small),
         })
        checkCommand(command);

    // The transfer commands never move more than a page.
    if (const auto read = ZVKUARTCommand::read(size, small, offset))
        require(read->expected() * (size_t(1) << (read->access())) <= 256);
    // A write must also start on a page boundary: offset 0x1F00 may give a command, 0x1F01 must
    // not.
    if (const auto write = ZVKUARTCommand::write(bytes, small, offset))
        require(write->outgoing().size() <= 256 && offset % 256 == 0);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Only the readers are capped: of a 3000-byte input they see the first 2048, while the
    // provider below gets it all.
    readReply(std::span<const uint8_t>(data, std::min(size, ReplyCapacity)));
    FuzzedDataProvider input(data, size);
    makeCommands(input);
    return 0;
}
