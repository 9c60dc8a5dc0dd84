// Every WAV operation on arbitrary bytes: no read outside the buffer, and the answers agree.

#include <ZVKDevice/ZVKWave.h>

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    // A heap copy of exactly the input size, so a read one past the end is caught.
    auto *copy = static_cast<uint8_t *>(std::malloc(size ? size : 1));
    if (size)
        std::memcpy(copy, bytes, size);
    const std::span<const uint8_t> data(copy, size);

    const ZVKWave::Range riff = ZVKWave::rangeOfWaveChunk(data);
    if (riff.found() && (riff.location != 0 || riff.length != 12))
        std::abort();
    // Walk as the operations do, and also from offsets near the end and beyond.
    for (uint64_t offset = 12; offset <= size + 1; ++offset) {
        const ZVKWave::Range chunk = ZVKWave::rangeOfSubchunkAtOffset(data, offset);
        if (chunk.found() && (chunk.location != offset || chunk.length < 8 || chunk.length > size - offset))
            std::abort();
    }
    ZVKWave::rangeOfSubchunkAtOffset(data, UINT64_MAX - 4);

    const bool wave = ZVKWave::isWave(data);
    const bool perfectStereo = ZVKWave::isPerfectWave(data, 2);
    if (perfectStereo && !wave)
        std::abort();
    for (const int32_t channels : {0, 1, -1, 0x10002})
        ZVKWave::isPerfectWave(data, channels);

    const auto samples = ZVKWave::lpcm(data);
    if (!samples)
        std::abort(); // a file that isWave accepts always has a reachable "data" chunk
    if (samples->data() < data.data() || samples->data() + samples->size() > data.data() + data.size())
        std::abort();

    const auto wrapped = ZVKWave::wave(data, 2);
    if (!wrapped || wrapped->size() != size + ZVKWave::HeaderSize || !ZVKWave::isPerfectWave(*wrapped, 2))
        std::abort();
    const auto unwrapped = ZVKWave::lpcm(*wrapped);
    if (!unwrapped || unwrapped->size() != size || (size && std::memcmp(unwrapped->data(), copy, size) != 0))
        std::abort();

    std::free(copy);
    return 0;
}
