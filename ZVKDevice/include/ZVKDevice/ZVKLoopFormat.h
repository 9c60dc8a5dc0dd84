#pragma once
// The ZVK7210's loop storage: its slots, how much audio it holds and the form that audio
// takes. The driver, the simulated device and the librarian all reckon with these.

#include <cstdint>

namespace ZVKLoopFormat {

// Slots are numbered FirstSlot to SlotCount; commands take the slot number - 1.
inline constexpr uint8_t FirstSlot = 1;
inline constexpr uint8_t SlotCount = 20;

// 24-bit integer PCM, stereo, 44 100 frames a second, little-endian.
inline constexpr uint32_t SampleRate = 44100;
inline constexpr uint16_t BitsPerSample = 24;
inline constexpr int32_t Channels = 2;
// One sample frame: a 24-bit sample for each of the two channels.
inline constexpr uint32_t FrameBytes = Channels * BitsPerSample / 8;

// 24 minutes of audio over all slots: 63 504 000 frames.
inline constexpr uint32_t CapacityFrames = 24 * 60 * SampleRate;

// The device pads every stored loop to a multiple of this many bytes and sends the padding
// when the loop is read.
inline constexpr uint32_t AlignmentBytes = 64;

// A loop of that many bytes as the device stores and sends it, padding included.
inline constexpr uint64_t alignedBytes(uint64_t bytes)
{
    return (bytes + AlignmentBytes - 1) / AlignmentBytes * AlignmentBytes;
}

} // namespace ZVKLoopFormat
