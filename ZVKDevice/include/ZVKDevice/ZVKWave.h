#pragma once
// WAV (RIFF/WAVE) operations on byte buffers: the framework's fixed 44-byte header in front
// of raw device samples, a strict walk over the chunks of a file, and the raw samples cut
// back out of one. Every operation reads its subject in place and never keeps it.
//
// Chunks follow one another with no pad byte: the chunk after one at offset o with size s
// begins at o + 8 + s, also when s is odd. The writer and the reader below agree on that.

#include <ZVKDevice/ZVKLoopFormat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ZVKWave {

// A stretch of a buffer. A chunk that is found always has a length of at least 8.
struct Range {
    uint64_t location = 0;
    uint64_t length = 0;

    bool found() const { return length != 0; }
    friend bool operator==(const Range &, const Range &) = default;
};

inline constexpr uint64_t NotFoundLocation = 0x7FFFFFFFFFFFFFFF;
inline constexpr Range NotFound{NotFoundLocation, 0};

// Every header this framework writes: RIFF header, a 16-byte "fmt " chunk and the "data" header.
inline constexpr size_t HeaderSize = 44;
// The largest sample byte count whose RIFF size (count + 36) still fits its 32-bit field.
inline constexpr uint64_t MaximumSampleBytes = 0xFFFFFFDA;

// Fills the 44-byte header for sampleBytes bytes of the device's 24-bit PCM with the given
// channel count (its low 16 bits). False, with the header untouched, when sampleBytes
// exceeds MaximumSampleBytes.
bool writeWaveHeader(std::span<uint8_t, HeaderSize> header, uint64_t sampleBytes,
                     int32_t channels = ZVKLoopFormat::Channels);

// A new buffer: the header followed by the samples unchanged; nothing when the samples
// are longer than MaximumSampleBytes. Makes exactly one allocation.
std::optional<std::vector<uint8_t>> wave(std::span<const uint8_t> samples, int32_t channels = ZVKLoopFormat::Channels);

// {0, 12} when the buffer starts with "RIFF"…"WAVE" and is exactly its RIFF size + 8 long.
Range rangeOfWaveChunk(std::span<const uint8_t> data);

// {offset, size + 8} of the subchunk at offset when its identifier is printable ASCII and
// the whole chunk lies inside the buffer; NotFound otherwise.
Range rangeOfSubchunkAtOffset(std::span<const uint8_t> data, uint64_t offset);

// True for a RIFF/WAVE file in which a chunk walk meets both a "fmt " and a "data" chunk.
bool isWave(std::span<const uint8_t> data);

// True for a WAV file whose one "fmt " chunk declares exactly 24-bit integer PCM at
// 44100 Hz with the given channel count, in a 16-byte chunk.
bool isPerfectWave(std::span<const uint8_t> data, int32_t channels = ZVKLoopFormat::Channels);

// The raw samples: a view of the first "data" chunk's contents for a WAV file of at least
// 44 bytes, the whole subject for anything else; nothing when no "data" chunk is reachable.
std::optional<std::span<const uint8_t>> lpcm(std::span<const uint8_t> data);

} // namespace ZVKWave
