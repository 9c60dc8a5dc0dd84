#pragma once
// Conversion of the audio files a user drops on an export row into the device's format:
// little-endian signed 24-bit stereo at 44 100 Hz, in a temporary WAV file with the
// framework's 44-byte header. Decoding runs in-process on FFmpeg and streams: only a few
// blocks of audio are ever held in memory, whatever the length of the source.

#include "Wave/ConversionRefusal.h"
#include "Wave/WavePeaks.h"

#include <ZVKDevice/ZVKLoopFormat.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What a conversion is allowed: how long it may run and how much audio it may make.
struct ConversionLimits {
    // Polled before every read of the source, from its opening on; when it turns true
    // the conversion gives nothing soon after.
    const std::atomic<bool> *cancelled = nullptr;
    // Output frames past which the conversion stops and gives nothing, its audio too long
    // for the space left; by default the frames the device holds, as more is of no use.
    uint64_t maximumFrames = ZVKLoopFormat::CapacityFrames;
};

class Wave {
public:
    struct Conversion {
        // The new temporary WAV file; the caller owns it from now on and deletes it.
        std::filesystem::path path;
        // Sample bytes behind the 44-byte header, always a whole number of stereo frames.
        uint64_t bytes = 0;
        // The outline of its audio, gathered in the same pass.
        std::shared_ptr<const WavePeaks> peaks;
    };

    // Converts the file at source. Blocks for as long as decoding takes, so it is only
    // called off the main thread. Gives nothing when the path is empty, has no folder
    // part or no extension, when the file cannot be read or decoded, decodes to no audio,
    // when cancelled or when its audio passes the maximum frames; refusal, when given, tells
    // which, and every refusal but a cancel is logged with the file's name. Nothing is left
    // behind then, and a file being written has no name until it is complete, so not even a
    // crash leaves one. A file with a damaged tail gives the audio before the damage.
    static std::optional<Conversion> convertAudioFile(const std::filesystem::path &source,
                                                      const ConversionLimits &limits = {},
                                                      ConversionRefusal *refusal = nullptr);

    // The extensions of the audio files taken for conversion, in lower case, in the order
    // a file chooser lists them.
    static const std::vector<std::string> &acceptedExtensions();

    // The application's folder for converted files, the user's alone (see ConversionFolder);
    // empty when there is none. Opened on first use, at launch, which deletes what runs
    // ended by a signal or a crash left there.
    static std::filesystem::path temporaryFolder();
};
