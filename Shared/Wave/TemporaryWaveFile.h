#pragma once
// A converted file being written: a new file readable by its owner only, that receives
// 24-bit stereo samples through a large buffer and gets its 44-byte header once the sample
// count is known. Until finish() succeeds the file is temporary in the strict sense: it is
// made without a name where the file system allows (so that it goes with the process,
// however that ends) and gets its fresh UUID name only once complete; elsewhere it has the
// name from the start and destroying the writer removes it.

#include "Wave/Wave.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class TemporaryWaveFile {
public:
    // Nothing when the folder is not a directory of the caller's own that nobody else can
    // write to (it is made 0700 when missing), or the file cannot be created there.
    static std::unique_ptr<TemporaryWaveFile> create(const std::filesystem::path &folder);
    ~TemporaryWaveFile();
    TemporaryWaveFile(const TemporaryWaveFile &) = delete;
    TemporaryWaveFile &operator=(const TemporaryWaveFile &) = delete;

    // Appends interleaved 32-bit samples of one channel (written to both) or two, keeping
    // their upper 24 bits. False when the disk refuses them or the file would outgrow the
    // 32-bit sizes of its header.
    bool append(std::span<const int32_t> samples, int channels);
    // Stereo frames appended so far.
    uint64_t frames() const { return sampleBytes_ / 6; }

    // Writes what is buffered and the header and closes the file. Nothing, with the file
    // removed, when no sample was appended or writing failed.
    std::optional<Wave::Conversion> finish();

private:
    TemporaryWaveFile(int fd, std::filesystem::path path, bool named);
    bool flush();
    // Gives the unnamed file its name; true when it has one.
    bool name();

    int fd_;
    std::filesystem::path path_;
    bool named_;
    bool kept_ = false;
    uint64_t sampleBytes_ = 0;
    std::vector<uint8_t> buffer_;
    size_t buffered_ = 0;
};
