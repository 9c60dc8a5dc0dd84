// The converter's decoder on any file a user may drop: arbitrary bytes under each of the
// eight accepted extensions, decoded as a conversion does. The run's memory limit is the
// check that matters: whatever the file claims (rates, block sizes, lengths), decoding it
// never needs more than the few megabytes a conversion uses. Each packet's output must
// also stay within the bound the decoder promises, in whole frames of one or two channels,
// and a cancel must end the decoding.
//
// Input: the first byte picks the extension (its low three bits) and, when its high bit is
// set, a cancel after as many packets as the next three bits say; the rest is the file.
//
// Build: cmake --preset fuzz && cmake --build build/fuzz --target audio_decoder_fuzz
// Run:   build/fuzz/fuzz/audio_decoder_fuzz -max_total_time=60   (seeds: fuzz/audio_seeds)

#include "Wave/AudioDecoder.h"
#include "Wave/FFmpegLibraries.h"

#include <ZVKDevice/ZVKLoopFormat.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {
void require(bool condition)
{
    if (!condition)
        std::abort();
}

constexpr const char *Extensions[] = {"wav", "aif", "aiff", "mp3", "m4a", "aac", "ac3", "flac"};
// More than a minute of output tells nothing new and slows the run down.
constexpr uint64_t OutputFrameLimit = 60 * ZVKLoopFormat::SampleRate;
// A packet's frames after resampling from the lowest rate, with room for the filter's delay.
constexpr uint64_t PacketOutputLimit =
    uint64_t(AudioDecoder::MaximumPacketFrames) * ZVKLoopFormat::SampleRate / AudioDecoder::MinimumSampleRate + 4096;

std::filesystem::path scratchFolder()
{
    static const std::filesystem::path folder = [] {
        auto path = std::filesystem::temp_directory_path() / ("audio_decoder_fuzz." + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder;
}

// FFmpeg's complaints about broken files would fill the log at every execution.
void silenceFFmpeg()
{
    const std::string library = "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR);
    if (void *avutil = ::dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
        if (auto setLevel = reinterpret_cast<void (*)(int)>(::dlsym(avutil, "av_log_set_level")))
            setLevel(AV_LOG_QUIET);
    }
}
} // namespace

// The memory limit comes first, so that one given on the command line still wins.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static std::vector<char *> arguments;
    static char limit[] = "-rss_limit_mb=768";
    arguments.assign(*argv, *argv + *argc);
    arguments.insert(arguments.begin() + 1, limit);
    arguments.push_back(nullptr);
    *argc += 1;
    *argv = arguments.data();
    require(FFmpeg::load());
    silenceFFmpeg();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t control = bytes[0];
    const std::filesystem::path file = scratchFolder() / (std::string("input.") + Extensions[control & 7]);
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(bytes + 1), std::streamsize(size - 1));

    const bool cancels = control & 0x80;
    const unsigned packetsBeforeCancel = (control >> 4) & 7;
    std::atomic<bool> cancelled = false;
    const auto decoder = AudioDecoder::open(file, &cancelled);
    if (!decoder)
        return 0;
    require(decoder->channels() == 1 || decoder->channels() == 2);

    uint64_t frames = 0;
    for (unsigned packets = 0; frames < OutputFrameLimit; ++packets) {
        if (cancels && packets == packetsBeforeCancel)
            cancelled = true;
        std::span<const int32_t> samples;
        const AudioDecoder::Status status = decoder->next(samples);
        if (status != AudioDecoder::Status::Samples) {
            require(samples.empty());
            break;
        }
        require(samples.size() % size_t(decoder->channels()) == 0);
        const uint64_t packetFrames = samples.size() / size_t(decoder->channels());
        require(packetFrames <= PacketOutputLimit);
        frames += packetFrames;
        // Once cancelled, the next read of the source fails; what the decoder still holds
        // may come out first, but never more than a few packets of it.
        require(!cancels || packets < packetsBeforeCancel + 64);
    }
    return 0;
}
