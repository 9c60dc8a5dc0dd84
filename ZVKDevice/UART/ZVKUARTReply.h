#pragma once
// What the serial device's replies say. Every reply is outside bytes of any length and
// content: each reader checks the length before it reads a byte and answers its
// operation's failure result for a reply too short or saying failure.

#include <ZVKDevice/ZVKUARTDevice.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace ZVKUARTReply {

// The status byte says success.
bool succeeded(std::span<const uint8_t> reply);
// The data behind the 2-byte head of a successful reply (possibly empty).
std::optional<std::vector<uint8_t>> data(std::span<const uint8_t> reply);
// The first data byte of a successful reply: a preset number; 255 on failure.
uint8_t presetNumber(std::span<const uint8_t> reply);
// Bit 0 of the first data byte of a successful reply.
bool hotTransfersFlag(std::span<const uint8_t> reply);
// The four stage time-outs; all four must be non-zero, and so must the second head byte.
std::optional<ZVKUARTTimeouts> timeouts(std::span<const uint8_t> reply);
// The command codes up to the first 0 byte; the second head byte must be non-zero.
std::optional<std::set<uint8_t>> commandList(std::span<const uint8_t> reply);
// The 32-bit speeds up to the first 0 or the last whole value, highest first; the status
// is not examined. 115200 alone when the reply lists none.
std::vector<uint32_t> baudList(std::span<const uint8_t> reply);
// The ASCII name up to the first 0 byte, trimmed of white space; empty names are none.
std::optional<std::string> presetName(std::span<const uint8_t> reply);
// The bytes of a text reply as ASCII, trimmed of everything outside 0x21 to 0x7E at both ends.
std::optional<std::string> printableText(std::span<const uint8_t> reply);
// The firmware version in the last space-separated word of the identification text.
std::shared_ptr<ZVKFirmwareVersion> identification(std::span<const uint8_t> reply);

} // namespace ZVKUARTReply
