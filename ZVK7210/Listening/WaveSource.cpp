/*
 * Converts the 24-bit samples of a WAV file, on demand, to the format an audio output pulls.
 * open() reads the header, which leaves the file at its first sample, and settles how many frames
 * there are. Each readData() goes on from there and raises framesRead_ towards frames_; Player
 * begins to wait for the end of playback once the two meet.
 */
#include "WaveSource.h"

#include <ZVKDevice/ZVKLoopFormat.h>
#include <ZVKDevice/ZVKWave.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr qint64 FrameBytes = ZVKLoopFormat::FrameBytes;
// The sample-bytes field of the 44-byte header.
constexpr qint64 DataSizeOffset = 40;

// Places the sample in the top three bytes and shifts it down again to carry its sign: FF FF FF
// becomes FFFFFF00, then -1.
int32_t read24(const uint8_t *bytes)
{
    return int32_t(uint32_t(bytes[0]) << 8 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 24) >> 8;
}

} // namespace

std::unique_ptr<WaveSource> WaveSource::open(const std::filesystem::path &file, QAudioFormat::SampleFormat format)
{
    if (format != QAudioFormat::Int16 && format != QAudioFormat::Int32 && format != QAudioFormat::Float)
        return nullptr;
    std::unique_ptr<WaveSource> source(new WaveSource(format));
    source->file_.setFileName(QString::fromStdString(file.string()));
    if (!source->file_.open(QIODevice::ReadOnly))
        return nullptr;
    uint8_t header[ZVKWave::HeaderSize];
    if (source->file_.read(reinterpret_cast<char *>(header), sizeof header) != qint64(sizeof header))
        return nullptr;
    uint32_t declared = 0;
    // Little-endian, so the last byte goes in first: 00 01 00 00 gives 256.
    for (int i = 3; i >= 0; --i)
        declared = declared << 8 | header[DataSizeOffset + i];
    // A file cut short plays what it holds.
    const auto held = uint64_t(std::max<qint64>(source->file_.size() - qint64(sizeof header), 0));
    // Division drops a frame cut short: 20 bytes hold three frames of 6.
    source->frames_ = std::min<uint64_t>(declared, held) / FrameBytes;
    if (source->frames_ == 0 || !source->QIODevice::open(QIODevice::ReadOnly))
        return nullptr;
    return source;
}

qint64 WaveSource::outputFrameBytes() const
{
    return format_ == QAudioFormat::Int16 ? 4 : 8;
}

qint64 WaveSource::bytesAvailable() const
{
    // The base class adds what it has buffered, which framesRead_ already counts as read.
    return qint64(frames_ - framesRead_) * outputFrameBytes() + QIODevice::bytesAvailable();
}

qint64 WaveSource::readData(char *data, qint64 maxSize)
{
    // Whole frames only: room for 30 bytes of Int16 takes 7 frames, 28 bytes.
    const auto wanted = std::min<uint64_t>(uint64_t(maxSize / outputFrameBytes()), frames_ - framesRead_);
    if (wanted == 0)
        return 0;
    block_.resize(size_t(wanted) * FrameBytes);
    const qint64 got = file_.read(reinterpret_cast<char *>(block_.data()), qint64(block_.size()));
    if (got < FrameBytes) {
        // The file ended early or failed: what is left is not played.
        framesRead_ = frames_;
        return 0;
    }
    const auto frames = uint64_t(got / FrameBytes);
    const uint8_t *in = block_.data();
    for (uint64_t i = 0; i < frames * 2; ++i, in += 3) {
        const int32_t sample = read24(in);
        // A sample of 0x400000, half of full scale, becomes 0x4000, 0x40000000 or 0.5.
        switch (format_) {
        case QAudioFormat::Int16: {
            const auto value = int16_t(sample >> 8);
            std::memcpy(data + i * 2, &value, 2);
            break;
        }
        case QAudioFormat::Int32: {
            const auto value = int32_t(uint32_t(sample) << 8);
            std::memcpy(data + i * 4, &value, 4);
            break;
        }
        default: {
            const float value = float(sample) / 8388608.0f;
            std::memcpy(data + i * 4, &value, 4);
            break;
        }
        }
    }
    framesRead_ += frames;
    return qint64(frames) * outputFrameBytes();
}
