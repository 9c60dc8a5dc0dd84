#pragma once
// Reading written loops back from the device and comparing their samples with what was
// sent. The device keeps no checksum of a loop, so this is the one proof that a write
// arrived intact.

#include <ZVKDevice/ZVKChecksum.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

class ZVKUSBDevice;

namespace ReadBack {

enum class Outcome {
    Equal,   // the device holds exactly the samples sent
    Differs, // the device gave other samples
    NotRead, // the device gave none, or the read-back stopped before the slot
};

// What a slot should hold: the length and digest of the samples sent.
struct Expected {
    uint32_t frames = 0;
    ZVKSHA256Digest digest{};
};
using Expectations = std::map<uint8_t, Expected>;
using Outcomes = std::map<uint8_t, Outcome>;

// What a write of the file sends: the samples of its data chunk (the whole file when it
// is no WAV file). Nothing when it cannot be read or holds no whole frame.
std::optional<Expected> expectedOfFile(const std::filesystem::path &file);

// The bytes the device sends to read these loops back, alignment padding included: the
// count the read-back's progress reaches.
uint64_t bytesToRead(const Expectations &expectations);

// Reads every expected slot back in one batch on the device's worker thread, calling
// progress there with the bytes read so far and completion once with every slot's
// outcome; a slot that the batch did not reach, because it was cancelled, is NotRead.
// False, and no callback, when the device does not start the batch.
bool start(ZVKUSBDevice &device, const Expectations &expectations, std::function<void(uint64_t bytes)> progress,
           std::function<void(const Outcomes &)> completion);

// The slots whose outcome is not Equal.
std::vector<uint8_t> unconfirmed(const Outcomes &outcomes);

} // namespace ReadBack
