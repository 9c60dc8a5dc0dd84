#pragma once
// Conversion of the audio files a user drops on an export row into the device's format:
// little-endian signed 24-bit stereo at 44 100 Hz, in a temporary WAV file with the
// framework's 44-byte header. Decoding runs in-process on FFmpeg and streams: only a few
// blocks of audio are ever held in memory, whatever the length of the source.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>

class Wave {
public:
    struct Conversion {
        // The new temporary WAV file; the caller owns it from now on and deletes it.
        std::filesystem::path path;
        // Sample bytes behind the 44-byte header, always a whole number of stereo frames.
        uint64_t bytes = 0;
    };

    // Converts the file at source. Blocks for as long as decoding takes, so it is only
    // called off the main thread. Gives nothing when the path is empty, has no folder
    // part or no extension, when the file cannot be read or decoded, decodes to no audio,
    // or when cancelled (polled between packets) turns true; no file is left behind then.
    static std::optional<Conversion> convertAudioFile(const std::filesystem::path &source,
                                                      const std::atomic<bool> *cancelled = nullptr);

    // The application's own folder for converted files, readable by its owner only.
    static std::filesystem::path temporaryFolder();
};
