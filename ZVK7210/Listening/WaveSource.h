#pragma once
// A WAV file of the device's format (24-bit stereo behind the 44-byte header) read for
// playback: a block at a time, as the audio output asks, in the sample format the output
// takes. The file is never held whole, however long the loop. Opened, read and deleted on
// the player's output thread.

#include <QAudioFormat>
#include <QFile>
#include <QIODevice>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

class WaveSource : public QIODevice {
    Q_OBJECT

public:
    // Nothing when the file cannot be read or holds no whole frame; format is Int16, Int32
    // or Float.
    static std::unique_ptr<WaveSource> open(const std::filesystem::path &file, QAudioFormat::SampleFormat format);

    uint64_t frames() const { return frames_; }
    uint64_t framesRead() const { return framesRead_; }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    WaveSource(QAudioFormat::SampleFormat format) : format_(format) {}
    qint64 outputFrameBytes() const;

    QFile file_;
    QAudioFormat::SampleFormat format_;
    uint64_t frames_ = 0;
    uint64_t framesRead_ = 0;
    std::vector<uint8_t> block_;
};
