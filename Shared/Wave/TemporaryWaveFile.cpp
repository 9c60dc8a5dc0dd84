/*
 * Writes 24-bit stereo samples into a WAV file that only counts as kept once it is complete.
 * Creation opens the descriptor and reserves header room at the front of the buffer; appending
 * packs samples behind that and empties the buffer when it is full; finishing writes the rest,
 * then the real header, then links the name and closes. The running byte count serves both the
 * size limit and the header. After a failed append or finish, the writer is only fit to be
 * destroyed, which closes the descriptor and removes a named file.
 */
#include "Wave/TemporaryWaveFile.h"

#include "Wave/ConversionFolder.h"

#include <ZVKDevice/ZVKLoopFormat.h>
#include <ZVKDevice/ZVKWave.h>

#include <QUuid>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t FrameBytes = ZVKLoopFormat::FrameBytes;
// Large enough that writing costs a system call every few seconds of audio.
constexpr size_t BufferSize = 1 << 20;

// Stores the upper three bytes, lowest first: 0x12345678 becomes 56 34 12. Shifting the unsigned
// bit pattern leaves a negative sample's two's complement bytes as they are.
void put24(uint8_t *out, int32_t sample)
{
    const auto bits = uint32_t(sample);
    out[0] = uint8_t(bits >> 8);
    out[1] = uint8_t(bits >> 16);
    out[2] = uint8_t(bits >> 24);
}

void packStereo(const int32_t *in, size_t frames, uint8_t *out)
{
    for (size_t i = 0; i < frames; ++i, in += 2, out += FrameBytes) {
        put24(out, in[0]);
        put24(out + 3, in[1]);
    }
}

void packMono(const int32_t *in, size_t frames, uint8_t *out)
{
    for (size_t i = 0; i < frames; ++i, ++in, out += FrameBytes) {
        put24(out, *in);
        put24(out + 3, *in);
    }
}

// A write may take only part of the data, so the loop goes on from where it stopped. An
// interrupted call is repeated, while a result of zero counts as failure and cannot make the loop
// spin.
bool writeAll(int fd, const uint8_t *data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= size_t(written);
    }
    return true;
}

} // namespace

std::unique_ptr<TemporaryWaveFile> TemporaryWaveFile::create(const std::filesystem::path &folder)
{
    // Checked again for every file: the folder may have changed since it was opened.
    if (!ConversionFolder::ensurePrivate(folder))
        return nullptr;
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".wav");
    std::filesystem::path path = folder / name.toStdString();
    // Unnamed until complete; file systems without unnamed files get the name at once.
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    // EISDIR is how a kernel that does not know O_TMPFILE answers, as the flag includes
    // O_DIRECTORY. Other errors, such as a full disk, are not retried with a name.
    const bool named = fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR);
    if (named)
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    return std::unique_ptr<TemporaryWaveFile>(new TemporaryWaveFile(fd, std::move(path), named));
}

TemporaryWaveFile::TemporaryWaveFile(int fd, std::filesystem::path path, bool named)
    : fd_(fd), path_(std::move(path)), named_(named), buffer_(BufferSize)
{
    // Room for the header; its fields are filled in by finish().
    buffered_ = ZVKWave::HeaderSize;
}

TemporaryWaveFile::~TemporaryWaveFile()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (named_ && !kept_)
        ::unlink(path_.c_str());
}

bool TemporaryWaveFile::append(std::span<const int32_t> samples, int channels)
{
    const size_t frames = samples.size() / size_t(channels);
    if (sampleBytes_ + frames * FrameBytes > ZVKWave::MaximumSampleBytes)
        return false;

    const int32_t *in = samples.data();
    for (size_t left = frames; left > 0;) {
        // After the 44 header bytes the first fill takes 174,755 frames and leaves 2 bytes unused,
        // too few for a frame, so the next round flushes. Frames are therefore never split between
        // two fills.
        if (buffer_.size() - buffered_ < FrameBytes && !flush())
            return false;
        const size_t count = std::min(left, (buffer_.size() - buffered_) / FrameBytes);
        uint8_t *out = buffer_.data() + buffered_;
        if (channels == 1)
            packMono(in, count, out);
        else
            packStereo(in, count, out);
        in += count * size_t(channels);
        left -= count;
        buffered_ += count * FrameBytes;
    }
    sampleBytes_ += frames * FrameBytes;
    return true;
}

bool TemporaryWaveFile::flush()
{
    const bool written = writeAll(fd_, buffer_.data(), buffered_);
    buffered_ = 0;
    return written;
}

bool TemporaryWaveFile::name()
{
    if (named_)
        return true;
    // Linking through the descriptor's /proc entry needs no privilege, unlike AT_EMPTY_PATH;
    // it never replaces a file of that name.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    // The /proc entry is a symbolic link; without AT_SYMLINK_FOLLOW the call would try to link
    // that entry instead of the open file.
    named_ = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) == 0;
    return named_;
}

std::optional<Wave::Conversion> TemporaryWaveFile::finish()
{
    std::array<uint8_t, ZVKWave::HeaderSize> header{};
    // The flush has to come before the header is written: in a short file it is the flush that
    // puts the reserved zero bytes at offset 0, and it would overwrite a header already there.
    if (sampleBytes_ == 0 || !flush() || !ZVKWave::writeWaveHeader(header, sampleBytes_))
        return std::nullopt;
    if (::pwrite(fd_, header.data(), header.size(), 0) != ssize_t(header.size()) || !name())
        return std::nullopt;
    const int closed = ::close(fd_);
    // Cleared before the result is looked at, so the destructor cannot close the descriptor twice.
    // If closing failed, kept_ is still false and the destructor unlinks the file.
    fd_ = -1;
    if (closed != 0)
        return std::nullopt;
    kept_ = true;
    return Wave::Conversion{path_, sampleBytes_, nullptr};
}
