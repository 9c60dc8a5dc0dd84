/*
 * Tests ZVKWave from both sides: the 44-byte header it writes and the chunk walk with which it
 * reads files. Small builders assemble RIFF files byte by byte, independently of the code under
 * test, so that single fields, chunk orders and sizes can be bent on purpose. Those files then go
 * through the range functions, isWave, isPerfectWave and lpcm, which should agree with one
 * another. When lpcm cannot cut samples out, it hands back the whole input, so many checks compare
 * data pointers and not just contents.
 */
#include <ZVKDevice/ZVKWave.h>

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the low byte first, as RIFF requires, whatever the byte order of the host.
void appendU16(Bytes &out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void appendU32(Bytes &out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Starts at the highest byte and shifts it up, so bytes 24 00 00 00 in hex read as 36. The offset
// is not checked; callers make sure that four bytes are there.
uint32_t readU32(const Bytes &data, size_t offset)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | data[offset + i];
    return value;
}

uint16_t readU16(const Bytes &data, size_t offset)
{
    return static_cast<uint16_t>(data[offset] | data[offset + 1] << 8);
}

// The identifier must have exactly four characters. riff() copies it unchecked, and another length
// would shift everything behind it.
struct Chunk {
    std::string identifier;
    Bytes body;
    bool padded = false; // a pad byte behind an odd body, as other writers put it
};

// The defaults describe the one format that counts as perfect for two channels: 2 channels of 3
// bytes make a block of 6, and 44100 blocks make 264600 bytes a second. Nothing is recomputed, so
// a test that changes one field leaves the others contradicting it unless it sets them too.
struct Format {
    uint16_t tag = 1;
    uint16_t channels = 2;
    uint32_t rate = 44100;
    uint16_t bits = 24;
    uint32_t byteRate = 264600;
    uint16_t blockAlign = 6;
    uint16_t extension = 0; // bytes of an extension size field behind the 16 bytes
};

Chunk fmt(const Format &format = {})
{
    Bytes body;
    appendU16(body, format.tag);
    appendU16(body, format.channels);
    appendU32(body, format.rate);
    appendU32(body, format.byteRate);
    appendU16(body, format.blockAlign);
    appendU16(body, format.bits);
    // The added bytes are zero; with an extension of 2 the body grows from 16 to 18 bytes.
    body.resize(body.size() + format.extension);
    return {"fmt ", body};
}

Chunk data(Bytes samples)
{
    return {"data", std::move(samples)};
}

// A RIFF/WAVE file of the given chunks; its RIFF size is the true length - 8 unless given.
Bytes riff(const std::vector<Chunk> &chunks)
{
    Bytes file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    for (const Chunk &chunk : chunks) {
        file.insert(file.end(), chunk.identifier.begin(), chunk.identifier.end());
        // The size counts the body alone, even when a pad byte follows, so a reader that steps by
        // this size lands on the pad byte.
        appendU32(file, static_cast<uint32_t>(chunk.body.size()));
        file.insert(file.end(), chunk.body.begin(), chunk.body.end());
        if (chunk.padded && chunk.body.size() % 2)
            file.push_back(0);
    }
    // Filled in last, once the length is known; the 8 bytes of the RIFF tag and of this field do
    // not count themselves.
    const uint32_t riffSize = static_cast<uint32_t>(file.size() - 8);
    std::memcpy(file.data() + 4, &riffSize, 4); // little-endian host
    return file;
}

// Counts up from 1 and wraps from 255 to 0, so a cut that is off by one byte shows up as different
// contents.
Bytes samples(size_t count)
{
    Bytes bytes(count);
    std::iota(bytes.begin(), bytes.end(), uint8_t(1));
    return bytes;
}

TEST(WaveHeader, DescribesTwentyFourBitPCMForEachChannelCount)
{
    // The channel argument is wider than its 16-bit field. For 0x10002 the field keeps the low
    // half, 2. The byte rate multiplies by 44100 * 24 first, wraps in 32 bits to 645942464 and
    // only then divides by 8, giving 80742808. The block size, 196614, is cut to 16 bits and
    // becomes 6.
    const struct {
        int32_t channels;
        uint16_t channelField;
        uint32_t byteRate;
        uint16_t blockAlign;
    } cases[] = {
        {2, 2, 264600, 6},
        {1, 1, 132300, 3},
        {0, 0, 0, 0},
        // Wraps in 32 bits as the header's own arithmetic does.
        {0x10002, 2, static_cast<uint32_t>(0x10002u * 1058400u) >> 3, static_cast<uint16_t>((0x10002u * 24u) >> 3)},
    };
    for (const auto &c : cases) {
        const auto file = ZVKWave::wave({}, c.channels);
        ASSERT_TRUE(file);
        ASSERT_EQ(file->size(), 44u);
        EXPECT_EQ(std::string(file->begin(), file->begin() + 4), "RIFF");
        // With no samples, 44 bytes less the first 8 leave 36.
        EXPECT_EQ(readU32(*file, 4), 36u);
        EXPECT_EQ(std::string(file->begin() + 8, file->begin() + 16), "WAVEfmt ");
        EXPECT_EQ(readU32(*file, 16), 16u);
        EXPECT_EQ(readU16(*file, 20), 1);
        EXPECT_EQ(readU16(*file, 22), c.channelField) << c.channels;
        EXPECT_EQ(readU32(*file, 24), 44100u);
        EXPECT_EQ(readU32(*file, 28), c.byteRate) << c.channels;
        EXPECT_EQ(readU16(*file, 32), c.blockAlign) << c.channels;
        EXPECT_EQ(readU16(*file, 34), 24);
        EXPECT_EQ(std::string(file->begin() + 36, file->begin() + 40), "data");
        EXPECT_EQ(readU32(*file, 40), 0u);
    }
}

TEST(WaveHeader, WrappedSamplesRoundTripWithoutPadByte)
{
    // Odd counts matter here: 7 bytes must give a file of 51, with no pad byte and an odd data
    // size that the reader accepts too. 7 is not a whole number of 6-byte blocks either, and the
    // file still counts as perfect.
    for (const size_t count : {0u, 1u, 6u, 7u, 1025u}) {
        const Bytes raw = samples(count);
        const auto file = ZVKWave::wave(raw, 2);
        ASSERT_TRUE(file);
        ASSERT_EQ(file->size(), 44 + count);
        EXPECT_EQ(readU32(*file, 4), 36 + count);
        EXPECT_EQ(readU32(*file, 40), count);
        EXPECT_TRUE(ZVKWave::isWave(*file)) << count;
        EXPECT_TRUE(ZVKWave::isPerfectWave(*file, 2)) << count;
        // The same bytes fail for one channel, because the expected format follows from the
        // channel argument.
        EXPECT_FALSE(ZVKWave::isPerfectWave(*file, 1)) << count;
        const auto cut = ZVKWave::lpcm(*file);
        ASSERT_TRUE(cut);
        EXPECT_EQ(Bytes(cut->begin(), cut->end()), raw) << count;
        EXPECT_EQ(cut->data(), file->data() + 44); // a view, not a copy
    }
}

TEST(WaveHeader, WriterFillsACallersBufferAndRefusesOversizedCounts)
{
    // The three bytes behind the header stand for one mono sample; the writer gets only the count
    // and never sees them.
    Bytes buffer(44 + 3, 0xEE);
    auto header = std::span<uint8_t, ZVKWave::HeaderSize>(buffer.data(), ZVKWave::HeaderSize);
    ASSERT_TRUE(ZVKWave::writeWaveHeader(header, 3, 1));
    EXPECT_TRUE(ZVKWave::isPerfectWave(buffer, 1));

    // Only the count is large, so the limit can be tested on this small buffer. The data size
    // 0xFFFFFFDA plus the 36 header bytes gives the RIFF size 0xFFFFFFFE.
    ASSERT_TRUE(ZVKWave::writeWaveHeader(header, ZVKWave::MaximumSampleBytes));
    EXPECT_EQ(readU32(buffer, 4), 0xFFFFFFFEu);
    EXPECT_EQ(readU32(buffer, 40), 0xFFFFFFDAu);

    const Bytes before = buffer;
    EXPECT_FALSE(ZVKWave::writeWaveHeader(header, ZVKWave::MaximumSampleBytes + 1));
    EXPECT_FALSE(ZVKWave::writeWaveHeader(header, UINT64_MAX));
    // A refusal must leave the earlier header whole, so the count has to be checked before the
    // first byte is written.
    EXPECT_EQ(buffer, before);
}

TEST(WaveHeader, WrapsUpToTheRIFFLimitWithoutTouchingTheSamples)
{
    // Address space is reserved but never touched: wave() refuses by length alone, and the
    // accepted case is checked by the header writer on the same count.
    const size_t tooLong = ZVKWave::MaximumSampleBytes + 1;
    // PROT_NONE makes any read of the samples fault, so code that copied or scanned them before
    // checking the length would crash here.
    void *reserved = mmap(nullptr, tooLong, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(reserved, MAP_FAILED);
    const std::span<const uint8_t> huge(static_cast<const uint8_t *>(reserved), tooLong);
    EXPECT_FALSE(ZVKWave::wave(huge, 2));
    munmap(reserved, tooLong);
}

TEST(WaveChunks, RIFFHeaderMustSpanTheWholeBuffer)
{
    const Bytes good = riff({fmt(), data(samples(6))});
    // The range covers just the 12 bytes up to and including WAVE, which makes 12 the offset of
    // the first subchunk.
    EXPECT_EQ(ZVKWave::rangeOfWaveChunk(good), (ZVKWave::Range{0, 12}));

    // One byte more or less than the size field promises is enough to refuse the file.
    Bytes trailing = good;
    trailing.push_back(0);
    Bytes shortened = good;
    shortened.pop_back();
    Bytes notRiff = good;
    notRiff[0] = 'r';
    Bytes notWave = good;
    notWave[11] = 'X';
    Bytes hugeSize = good;
    // 0xFFFFFFFF + 8 wraps to 7 in 32 bits, so the comparison with the buffer length needs wider
    // arithmetic.
    std::memset(hugeSize.data() + 4, 0xFF, 4);
    for (const Bytes &bad :
         {Bytes{}, Bytes(good.begin(), good.begin() + 11), trailing, shortened, notRiff, notWave, hugeSize}) {
        EXPECT_EQ(ZVKWave::rangeOfWaveChunk(bad), ZVKWave::NotFound);
        EXPECT_FALSE(ZVKWave::isWave(bad));
        EXPECT_FALSE(ZVKWave::isPerfectWave(bad, 2));
        const auto cut = ZVKWave::lpcm(bad);
        ASSERT_TRUE(cut);
        EXPECT_EQ(cut->data(), bad.data()); // the subject itself, header and all
        EXPECT_EQ(cut->size(), bad.size());
    }
}

TEST(WaveChunks, SubchunkMustBePrintableAndInsideTheBuffer)
{
    // LIST takes 8 + 3 bytes from offset 12, so data starts at the odd offset 23 and ends with the
    // file at 37.
    const Bytes file = riff({{"LIST", samples(3)}, data(samples(6))});
    EXPECT_EQ(ZVKWave::rangeOfSubchunkAtOffset(file, 12), (ZVKWave::Range{12, 11}));
    EXPECT_EQ(ZVKWave::rangeOfSubchunkAtOffset(file, 23), (ZVKWave::Range{23, 14}));
    // Offset 24 falls inside the data chunk, where the fourth identifier byte is the size value 6
    // and not printable. At size - 7 there is no room for the 8-byte chunk header. UINT64_MAX - 3
    // plus 8 would wrap to 4 and look like a valid position.
    for (const uint64_t offset : {uint64_t(24), uint64_t(file.size() - 7), uint64_t(file.size()),
                                  uint64_t(file.size() + 1), UINT64_MAX - 3, UINT64_MAX})
        EXPECT_EQ(ZVKWave::rangeOfSubchunkAtOffset(file, offset), ZVKWave::NotFound) << offset;

    for (const uint8_t byte : {0x00, 0x1F, 0x7F, 0x80, 0xFF}) {
        Bytes bad = file;
        bad[12 + 2] = byte;
        EXPECT_EQ(ZVKWave::rangeOfSubchunkAtOffset(bad, 12), ZVKWave::NotFound) << int(byte);
    }
    // Space and tilde are the outermost accepted characters; 0x1F and 0x7F, one step beyond them,
    // are refused above.
    for (const uint8_t byte : {0x20, 0x7E}) {
        Bytes edge = file;
        edge[12] = byte;
        EXPECT_TRUE(ZVKWave::rangeOfSubchunkAtOffset(edge, 12).found()) << int(byte);
    }

    Bytes pastEnd = file;
    pastEnd[23 + 4] = 7; // data claims one byte more than the buffer holds
    EXPECT_EQ(ZVKWave::rangeOfSubchunkAtOffset(pastEnd, 23), ZVKWave::NotFound);
    // In 32 bits, 23 + 8 + 0xFFFFFFFF would wrap to 30 and seem to lie inside the 37 bytes.
    std::memset(pastEnd.data() + 23 + 4, 0xFF, 4);
    EXPECT_EQ(ZVKWave::rangeOfSubchunkAtOffset(pastEnd, 23), ZVKWave::NotFound);
}

struct Layout {
    // Becomes part of the test name, so it must be unique and free of spaces and punctuation.
    const char *name;
    Bytes file;
    bool wave;
    bool perfect;
    std::optional<Bytes> samples; // what lpcm returns; nothing for "the subject itself"
};

class WaveLayouts : public testing::TestWithParam<Layout> {};

TEST_P(WaveLayouts, RecognisesAndCutsSamples)
{
    const Layout &layout = GetParam();
    EXPECT_EQ(ZVKWave::isWave(layout.file), layout.wave);
    EXPECT_EQ(ZVKWave::isPerfectWave(layout.file, 2), layout.perfect);
    const auto cut = ZVKWave::lpcm(layout.file);
    ASSERT_TRUE(cut);
    if (layout.samples) {
        // Contents are compared here because the expected bytes live in the table; without them,
        // the pointer check below proves that the whole file came back.
        EXPECT_EQ(Bytes(cut->begin(), cut->end()), *layout.samples);
    } else {
        EXPECT_EQ(cut->data(), layout.file.data());
        EXPECT_EQ(cut->size(), layout.file.size());
    }
}

// Takes the file by value, so the change stays in the returned copy. The offset must lie within
// the file.
Bytes withChunkIdentifierByte(Bytes file, size_t offset, uint8_t byte)
{
    file[offset] = byte;
    return file;
}

// A wave needs one fmt and one data chunk in either order, and the first data chunk supplies the
// samples. Perfect also demands a 16-byte fmt with matching fields and no repeat before both kinds
// have been seen, so a second data chunk behind the pair does no harm. Damage counts only if the
// walk reaches it: offset 12 + 24 + 14 is the first byte behind both chunks, while the same kind
// of damage at 12 or 13 hides everything after it.
INSTANTIATE_TEST_SUITE_P(
    Files, WaveLayouts,
    testing::Values(
        Layout{"Plain", riff({fmt(), data(samples(12))}), true, true, samples(12)},
        Layout{"DataBeforeFmt", riff({data(samples(12)), fmt()}), true, true, samples(12)},
        Layout{"OtherChunksStepped", riff({{"JUNK", samples(5)}, fmt(), {"LIST", {}}, data(samples(6))}), true, true,
               samples(6)},
        Layout{"OddChunkWithoutPad", riff({{"odd ", samples(3)}, fmt(), data(samples(7))}), true, true, samples(7)},
        // The pad byte other writers put behind an odd chunk starts the next identifier with 0x00.
        Layout{"OddChunkWithPad", riff({fmt(), {"odd ", samples(3), true}, data(samples(6))}), false, false, {}},
        Layout{"TwoDataBeforeFmt", riff({data(samples(6)), data(Bytes(6, 9)), fmt()}), true, false, samples(6)},
        Layout{"TwoFmtBeforeData", riff({fmt(), fmt(), data(samples(6))}), true, false, samples(6)},
        Layout{"SecondDataBehindPerfectPair", riff({fmt(), data(samples(6)), data(samples(6))}), true, true,
               samples(6)},
        Layout{"ExtendedFmt", riff({fmt({.extension = 2}), data(samples(6))}), true, false, samples(6)},
        Layout{"FloatTag", riff({fmt({.tag = 3}), data(samples(6))}), true, false, samples(6)},
        Layout{"SixteenBit", riff({fmt({.bits = 16}), data(samples(6))}), true, false, samples(6)},
        Layout{"FortyEightKHz", riff({fmt({.rate = 48000}), data(samples(6))}), true, false, samples(6)},
        Layout{"WrongByteRate", riff({fmt({.byteRate = 264601}), data(samples(6))}), true, false, samples(6)},
        Layout{"WrongBlockAlign", riff({fmt({.blockAlign = 4}), data(samples(6))}), true, false, samples(6)},
        Layout{"MonoFile", riff({fmt({.channels = 1, .byteRate = 132300, .blockAlign = 3}), data(samples(6))}), true,
               false, samples(6)},
        Layout{"ShortFmtChunk", riff({{"fmt ", {}}, data(samples(20))}), true, false, samples(20)},
        // 28 bytes that isWave accepts are still below the 44 that lpcm cuts from.
        Layout{"EmptyChunksBelowHeaderSize", riff({{"fmt ", {}}, {"data", {}}}), true, false, {}},
        Layout{"DamagedChunkBehindBoth",
               withChunkIdentifierByte(riff({fmt(), data(samples(6)), {"JUNK", {}}}), 12 + 24 + 14, 0x7F), true, true,
               samples(6)},
        Layout{"DamagedChunkAhead",
               withChunkIdentifierByte(riff({{"JUNK", {}}, fmt(), data(samples(6))}), 12, 0x80),
               false,
               false,
               {}},
        Layout{"ControlCharacterAhead",
               withChunkIdentifierByte(riff({{"JUNK", {}}, fmt(), data(samples(6))}), 13, 0x0A),
               false,
               false,
               {}},
        Layout{"NoData", riff({fmt(), {"JUNK", samples(40)}}), false, false, {}},
        Layout{"NoFmt", riff({data(samples(40))}), false, false, {}}, Layout{"NoChunks", riff({}), false, false, {}}),
    [](const testing::TestParamInfo<Layout> &info) { return std::string(info.param.name); });

// The file shrinks from 56 to 54 bytes and its RIFF size is set to match, so the outer header is
// valid again. Only the data chunk is wrong, claiming 12 bytes where 10 are left, and the refusal
// must come from there.
TEST(WaveLayouts, TruncatedDataChunkIsNotAWave)
{
    Bytes file = riff({fmt(), data(samples(12))});
    file.resize(file.size() - 2);
    const uint32_t riffSize = static_cast<uint32_t>(file.size() - 8);
    std::memcpy(file.data() + 4, &riffSize, 4);
    EXPECT_FALSE(ZVKWave::isWave(file));
    EXPECT_FALSE(ZVKWave::isPerfectWave(file, 2));
    EXPECT_EQ(ZVKWave::lpcm(file)->data(), file.data());
}

} // namespace
