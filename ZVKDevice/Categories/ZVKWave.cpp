/*
 * Builds and inspects RIFF/WAVE data in memory. Reading starts with rangeOfWaveChunk, which checks
 * the outer header; walkChunks then steps through the subchunks by way of rangeOfSubchunkAtOffset,
 * and the public checks differ only in the visitor they pass. The read helpers do no bounds
 * checks, so they depend on a range having been validated first. Ranges are offsets into the
 * caller's span and include the chunk's own 8-byte header.
 */
#include <ZVKDevice/ZVKWave.h>

#include <algorithm>
#include <cstring>

namespace ZVKWave {
namespace {

constexpr size_t RIFFHeaderSize = 12;
constexpr size_t ChunkHeaderSize = 8;
constexpr size_t FmtChunkSize = 16;

// Byte counts of the fmt chunk, in the unsigned 32-bit arithmetic the header uses.
uint32_t byteRate(int32_t channels)
{
    return (static_cast<uint32_t>(channels) * ZVKLoopFormat::SampleRate * ZVKLoopFormat::BitsPerSample) >> 3;
}
uint16_t blockAlign(int32_t channels)
{
    return static_cast<uint16_t>((static_cast<uint32_t>(channels) * ZVKLoopFormat::BitsPerSample) >> 3);
}

uint16_t readU16(std::span<const uint8_t> data, uint64_t offset)
{
    // Multi-byte fields are little-endian: bytes 0x10 0x00 read as 16.
    return static_cast<uint16_t>(data[offset] | data[offset + 1] << 8);
}

uint32_t readU32(std::span<const uint8_t> data, uint64_t offset)
{
    return static_cast<uint32_t>(data[offset]) | static_cast<uint32_t>(data[offset + 1]) << 8
           | static_cast<uint32_t>(data[offset + 2]) << 16 | static_cast<uint32_t>(data[offset + 3]) << 24;
}

void writeU16(uint8_t *out, uint16_t value)
{
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
}

void writeU32(uint8_t *out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The array has five elements because a four-letter literal carries a terminating NUL; only the
// four letters are compared. The caller must ensure that four bytes exist at offset.
bool hasIdentifier(std::span<const uint8_t> data, uint64_t offset, const char (&identifier)[5])
{
    return std::memcmp(data.data() + offset, identifier, 4) == 0;
}

// Walks the subchunks behind the RIFF header in file order, handing each range to visit
// until visit answers false or no valid subchunk follows.
template <typename Visitor>
void walkChunks(std::span<const uint8_t> data, Visitor visit)
{
    const Range riff = rangeOfWaveChunk(data);
    if (!riff.found())
        return;
    // Each chunk's end is the next one's start. A found range is at least 8 bytes long, so the
    // walk always moves on and ends.
    for (Range chunk = rangeOfSubchunkAtOffset(data, riff.location + riff.length); chunk.found();
         chunk = rangeOfSubchunkAtOffset(data, chunk.location + chunk.length)) {
        if (!visit(chunk))
            return;
    }
}

bool isPerfectFmtChunk(std::span<const uint8_t> data, const Range &chunk, int32_t channels)
{
    const uint64_t o = chunk.location;
    // The size is tested first: a stated body of 16 bytes, already known to fit in the data, makes
    // the later reads up to o + 23 valid.
    return readU32(data, o + 4) == FmtChunkSize && readU16(data, o + 8) == 1
           && readU16(data, o + 10) == static_cast<uint16_t>(channels)
           && readU32(data, o + 12) == ZVKLoopFormat::SampleRate && readU32(data, o + 16) == byteRate(channels)
           && readU16(data, o + 20) == blockAlign(channels) && readU16(data, o + 22) == ZVKLoopFormat::BitsPerSample;
}

} // namespace

bool writeWaveHeader(std::span<uint8_t, HeaderSize> header, uint64_t sampleBytes, int32_t channels)
{
    if (sampleBytes > MaximumSampleBytes)
        return false;
    const auto dataBytes = static_cast<uint32_t>(sampleBytes);
    uint8_t *out = header.data();
    std::memcpy(out, "RIFF", 4);
    // The RIFF size leaves out its own identifier and size field, hence the header less 8 bytes
    // plus the samples.
    writeU32(out + 4, dataBytes + static_cast<uint32_t>(HeaderSize - ChunkHeaderSize));
    std::memcpy(out + 8, "WAVE", 4);
    std::memcpy(out + 12, "fmt ", 4);
    writeU32(out + 16, FmtChunkSize);
    // Format tag 1 is uncompressed PCM.
    writeU16(out + 20, 1);
    writeU16(out + 22, static_cast<uint16_t>(channels));
    writeU32(out + 24, ZVKLoopFormat::SampleRate);
    writeU32(out + 28, byteRate(channels));
    writeU16(out + 32, blockAlign(channels));
    writeU16(out + 34, ZVKLoopFormat::BitsPerSample);
    std::memcpy(out + 36, "data", 4);
    writeU32(out + 40, dataBytes);
    return true;
}

std::optional<std::vector<uint8_t>> wave(std::span<const uint8_t> samples, int32_t channels)
{
    if (samples.size() > MaximumSampleBytes)
        return std::nullopt;
    // Reserved up front so the samples are copied once, straight behind the header.
    std::vector<uint8_t> file;
    file.reserve(HeaderSize + samples.size());
    file.resize(HeaderSize);
    // The result can be ignored because the size limit was checked above.
    writeWaveHeader(std::span<uint8_t, HeaderSize>(file.data(), HeaderSize), samples.size(), channels);
    file.insert(file.end(), samples.begin(), samples.end());
    return file;
}

Range rangeOfWaveChunk(std::span<const uint8_t> data)
{
    if (data.size() < RIFFHeaderSize || !hasIdentifier(data, 0, "RIFF") || !hasIdentifier(data, 8, "WAVE"))
        return NotFound;
    // The stated size must match exactly: 108 bytes of data must state 100, so trailing bytes
    // fail. A stated size beyond the data wraps the unsigned difference to a huge value, which
    // fails too.
    if (static_cast<uint64_t>(data.size()) - readU32(data, 4) != ChunkHeaderSize)
        return NotFound;
    // The range covers just the 12 header bytes, so its end is where the first subchunk starts.
    return {0, RIFFHeaderSize};
}

Range rangeOfSubchunkAtOffset(std::span<const uint8_t> data, uint64_t offset)
{
    const uint64_t size = data.size();
    // Testing offset > size first keeps the subtraction from wrapping.
    if (offset > size || size - offset < ChunkHeaderSize)
        return NotFound;
    const bool printable =
        std::all_of(data.begin() + static_cast<ptrdiff_t>(offset), data.begin() + static_cast<ptrdiff_t>(offset + 4),
                    [](uint8_t byte) { return byte >= 0x20 && byte <= 0x7E; });
    if (!printable)
        return NotFound;
    const uint64_t chunkSize = readU32(data, offset + 4);
    // At least 8 bytes are known to remain, so this cannot wrap. An empty body is valid and gives
    // a range of length 8.
    if (chunkSize > size - offset - ChunkHeaderSize)
        return NotFound;
    return {offset, chunkSize + ChunkHeaderSize};
}

bool isWave(std::span<const uint8_t> data)
{
    bool sawFmt = false;
    bool sawData = false;
    walkChunks(data, [&](const Range &chunk) {
        sawFmt = sawFmt || hasIdentifier(data, chunk.location, "fmt ");
        sawData = sawData || hasIdentifier(data, chunk.location, "data");
        return !(sawFmt && sawData);
    });
    return sawFmt && sawData;
}

// Looks for one matching "fmt " and one "data" chunk, in either order, skipping other kinds. A
// mismatch or a repeat before both are seen stops the walk with perfect still false; chunks after
// the pair are not examined.
bool isPerfectWave(std::span<const uint8_t> data, int32_t channels)
{
    if (!isWave(data))
        return false;
    bool sawFmt = false;
    bool sawData = false;
    bool perfect = false;
    walkChunks(data, [&](const Range &chunk) {
        if (hasIdentifier(data, chunk.location, "data")) {
            if (sawData)
                return false;
            sawData = true;
        } else if (hasIdentifier(data, chunk.location, "fmt ")) {
            if (sawFmt || !isPerfectFmtChunk(data, chunk, channels))
                return false;
            sawFmt = true;
        } else {
            return true;
        }
        perfect = sawFmt && sawData;
        return !perfect;
    });
    return perfect;
}

std::optional<std::span<const uint8_t>> lpcm(std::span<const uint8_t> data)
{
    // Data that is not a wave is taken as bare samples and returned whole.
    if (data.size() < HeaderSize || !isWave(data))
        return data;
    std::optional<std::span<const uint8_t>> samples;
    walkChunks(data, [&](const Range &chunk) {
        if (!hasIdentifier(data, chunk.location, "data"))
            return true;
        // This is a view into the caller's bytes, not a copy, so they must outlive it. The first
        // "data" chunk wins.
        samples = data.subspan(chunk.location + ChunkHeaderSize, chunk.length - ChunkHeaderSize);
        return false;
    });
    return samples;
}

} // namespace ZVKWave
