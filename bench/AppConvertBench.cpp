// Conversion of dropped audio files, against the ffmpeg tool doing the same conversion,
// side by side in one run. Sources are five minutes of music-like audio in every accepted
// format, made here with sox, lame, flac and ffmpeg, including 48 kHz and mono ones.
//
// After the timings it prints, per source, our time over ffmpeg's and how our samples
// compare with ffmpeg's, then the peak memory of converting a 20-minute file.
//
//   AppConvertBench [--benchmark_filter=...]
#include "Wave/Wave.h"

#include <ZVKDevice/ZVKWave.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

// POSIX leaves this declaration to the program; run() passes it on so that each tool sees the
// bench's own environment, PATH included.
extern char **environ;

namespace {

// Starts a tool found through PATH and blocks until it ends. True only for a normal exit with
// status 0, so a tool that cannot be started, dies by a signal or reports an error gives false.
// Its output streams are inherited, which lets its own error messages reach the terminal.
bool run(std::vector<std::string> arguments)
{
    // The pointers lead into the strings of the by-value parameter, which must stay unchanged
    // until the spawn has returned.
    std::vector<char *> argv;
    for (auto &argument : arguments)
        argv.push_back(argument.data());
    // The spawn finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The result is an error number, with 0 for success, and not -1 with errno set.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Ends the whole bench with status 1 when a step did not succeed: later timings and comparisons
// would mean nothing without it.
void require(bool done, const std::string &what)
{
    if (!done) {
        std::fprintf(stderr, "AppConvertBench: %s failed\n", what.c_str());
        std::exit(1);
    }
}

struct Source {
    // Forms the benchmark names "ours/<label>" and "ffmpeg/<label>", by which main() finds the
    // timings again, so it has to be unique among the sources.
    std::string label;
    fs::path path;
    // Selects the explicit channel mapping in ffmpegConversion(); it must agree with the file's
    // real channel count.
    bool mono;
};

// A two-second bar, repeated: plucked notes over a sweep and a little noise, with a
// tremolo, so that no codec finds it trivial.
void makeMusic(const fs::path &path, int seconds, int rate, int channels, int bits)
{
    // The repeat count is the number of extra plays after the first: 300 seconds gives 300 / 2 - 1
    // = 149 repeats, so 150 bars of 2 seconds. An odd length is rounded down to whole bars.
    require(run({"sox",         "-n",
                 "-r",          std::to_string(rate),
                 "-c",          std::to_string(channels),
                 "-b",          std::to_string(bits),
                 path.string(), "synth",
                 "2",           "pluck",
                 "A2",          "pluck",
                 "mix",         "E3",
                 "sine",        "mix",
                 "200-1200",    "pinknoise",
                 "mix",         "tremolo",
                 "4",           "30",
                 "vol",         "0.5",
                 "repeat",      std::to_string(seconds / 2 - 1)}),
            "sox " + path.string());
}

void ffmpegEncode(const fs::path &from, const fs::path &to, std::vector<std::string> options)
{
    // ffmpeg applies options to the file named after them, so the encoding options have to stand
    // between the input and the output. With -y an existing output is replaced without a question.
    std::vector<std::string> arguments{"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", from.string()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(to.string());
    require(run(arguments), "ffmpeg " + to.string());
}

std::vector<Source> makeSources(const fs::path &folder)
{
    const fs::path wav = folder / "music.wav", wav48 = folder / "music48.wav", mono = folder / "mono.wav",
                   mono48 = folder / "mono48.wav";
    // These four files come first because every compressed or AIFF source below is encoded from
    // one of them.
    makeMusic(wav, 300, 44100, 2, 16);
    makeMusic(wav48, 300, 48000, 2, 24);
    makeMusic(mono, 300, 44100, 1, 16);
    makeMusic(mono48, 300, 48000, 1, 24);

    require(run({"sox", mono.string(), "-t", "aiff", (folder / "mono.aif").string()}), "sox aif");
    require(run({"sox", wav48.string(), "-t", "aiff", (folder / "music48.aiff").string()}), "sox aiff");
    require(run({"lame", "--quiet", "-b", "192", wav.string(), (folder / "music.mp3").string()}), "lame");
    require(run({"lame", "--quiet", "-m", "m", mono48.string(), (folder / "mono48.mp3").string()}), "lame mono");
    require(run({"flac", "--silent", "-f", "-o", (folder / "music.flac").string(), wav.string()}), "flac");
    require(run({"flac", "--silent", "-f", "-o", (folder / "mono48.flac").string(), mono48.string()}), "flac mono");
    ffmpegEncode(wav, folder / "music.m4a", {"-c:a", "aac", "-b:a", "256k"});
    ffmpegEncode(wav48, folder / "music48.m4a", {"-c:a", "aac", "-b:a", "256k"});
    ffmpegEncode(wav48, folder / "music48.aac", {"-c:a", "aac", "-f", "adts"});
    ffmpegEncode(wav48, folder / "music48.ac3", {"-c:a", "ac3"});

    return {
        {"wav 44.1k 16-bit", wav, false},
        {"wav 48k 24-bit", wav48, false},
        {"aif 44.1k mono", folder / "mono.aif", true},
        {"aiff 48k 24-bit", folder / "music48.aiff", false},
        {"mp3 44.1k", folder / "music.mp3", false},
        {"mp3 48k mono", folder / "mono48.mp3", true},
        {"m4a 44.1k", folder / "music.m4a", false},
        {"m4a 48k", folder / "music48.m4a", false},
        {"aac 48k", folder / "music48.aac", false},
        {"ac3 48k", folder / "music48.ac3", false},
        {"flac 44.1k", folder / "music.flac", false},
        {"flac 48k mono", folder / "mono48.flac", true},
    };
}

// The same conversion by the tool: mono is spread to both channels at full level, as ours
// does, where ffmpeg's default upmix would lower it by 3 dB.
std::vector<std::string> ffmpegConversion(const Source &source, const fs::path &output, const char *format)
{
    // Both uses share these arguments and differ only in the container: "wav" for the timed runs,
    // "s24le" for bare samples that can be compared without parsing a header.
    std::vector<std::string> arguments{"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", source.path.string()};
    if (source.mono)
        arguments.insert(arguments.end(), {"-af", "pan=stereo|c0=c0|c1=c0"});
    arguments.insert(arguments.end(), {"-ar", "44100", "-ac", "2", "-c:a", "pcm_s24le", "-f", format, output.string()});
    return arguments;
}

std::vector<uint8_t> readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    // Stream-buffer iterators take every byte as it is, where formatted reading would skip
    // whitespace. A file that cannot be opened gives an empty vector.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int32_t read24(const uint8_t *p)
{
    // The three little-endian bytes go into the top of the word, so that the shift back down by 8
    // spreads the sign: FF FF FF becomes 0xFFFFFF00 and then -1, and 00 00 80 becomes -8388608.
    return int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
}

// Converts the source once more, outside the timings, and sets the samples against ffmpeg's
// headerless output. Both files are read into memory and removed before the comparison.
std::string compareWithFFmpeg(const Source &source, const fs::path &scratch)
{
    const auto ours = Wave::convertAudioFile(source.path);
    require(ours.has_value(), "converting " + source.path.string());
    const fs::path reference = scratch / "reference.s24le";
    require(run(ffmpegConversion(source, reference, "s24le")), "ffmpeg reference");
    const auto a = readFile(ours->path), b = readFile(reference);
    fs::remove(ours->path);
    fs::remove(reference);

    const size_t oursBytes = a.size() - ZVKWave::HeaderSize;
    // The lengths are compared first, which keeps std::equal inside our buffer. A frame is 6
    // bytes, two channels of 3.
    if (oursBytes == b.size() && std::equal(b.begin(), b.end(), a.begin() + ZVKWave::HeaderSize))
        return "identical, " + std::to_string(b.size() / 6) + " frames";
    size_t differing = 0;
    int32_t largest = 0;
    // Only the stretch both outputs have is compared, position by position; a difference in length
    // shows in the two frame counts instead.
    const size_t common = std::min(oursBytes, b.size());
    for (size_t at = 0; at + 3 <= common; at += 3) {
        const int32_t delta = std::abs(read24(&a[ZVKWave::HeaderSize + at]) - read24(&b[at]));
        // Counts single samples and not frames: a frame that differs in both channels adds 2.
        differing += delta != 0;
        largest = std::max(largest, delta);
    }
    char text[160];
    std::snprintf(text, sizeof text, "%zu vs %zu frames, %zu of %zu samples differ, largest by %d LSB", oursBytes / 6,
                  b.size() / 6, differing, common / 3, largest);
    return text;
}

// Reads one field of this process's status, given with its colon, such as "VmRSS:". Returns -1
// when no line starts with it.
long statusKilobytes(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // rfind with position 0 tests only the start of the line. atol then skips the padding and
        // stops at the " kB" behind the number.
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    }
    return -1;
}

// Peak resident memory of one conversion above what the process held just before it, in a
// child of its own so that nothing else this program did counts.
long conversionPeakKilobytes(const fs::path &source)
{
    int pipeEnds[2];
    require(pipe(pipeEnds) == 0, "pipe");
    const pid_t child = fork();
    require(child >= 0, "fork");
    if (child == 0) {
        std::ofstream("/proc/self/clear_refs") << "5"; // restarts VmHWM from the current size
        // Taken after the peak was reset, so that the later VmHWM covers the conversion alone.
        const long baseline = statusKilobytes("VmRSS:");
        const auto converted = Wave::convertAudioFile(source);
        // Read before the result is removed; -1 tells the parent that the conversion failed.
        long peak = converted ? statusKilobytes("VmHWM:") - baseline : -1;
        if (converted)
            fs::remove(converted->path);
        (void)!write(pipeEnds[1], &peak, sizeof peak);
        // Leaves without flushing the stdio buffers copied from the parent, whose pending text
        // would otherwise be printed twice.
        _exit(0);
    }
    long peak = -1;
    // Blocks until the child has measured. A value this small passes through a pipe in one piece,
    // so a single read is enough.
    require(read(pipeEnds[0], &peak, sizeof peak) == sizeof peak, "reading the child's peak");
    waitpid(child, nullptr, 0);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    return peak;
}

// Time per iteration by benchmark name, filled by RatioReporter during the runs and read by main()
// for the table.
std::map<std::string, double> milliseconds;

// Prints the usual console output and also keeps each benchmark's time for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            // Aggregates such as mean and median are left out. With repetitions the last one
            // stays, as each overwrites the one before. The time is in the benchmark's own unit,
            // milliseconds here.
            if (run.run_type == Run::RT_Iteration)
                milliseconds[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

// Makes the sources, registers a pair of benchmarks for each, runs them, prints the table and last
// measures memory. The sources must exist before the runs, and the scratch folder must outlast the
// comparisons.
int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    // A writable array, because mkdtemp puts the final name in place of the X characters.
    char pattern[] = "/tmp/AppConvertBench.XXXXXX";
    require(mkdtemp(pattern) != nullptr, "mkdtemp");
    const fs::path scratch = pattern;
    std::fprintf(stderr, "making the sources in %s\n", scratch.c_str());
    const std::vector<Source> sources = makeSources(scratch);

    for (const Source &source : sources) {
        // Wall-clock time is what counts on both sides: ffmpeg works in a process of its own,
        // whose CPU time would not appear in ours.
        benchmark::RegisterBenchmark(("ours/" + source.label).c_str(),
                                     [source](benchmark::State &state) {
                                         for (auto _ : state) {
                                             const auto converted = Wave::convertAudioFile(source.path);
                                             require(converted.has_value(), "converting " + source.path.string());
                                             // Removed within the timed loop, so that five
                                             // iterations do not pile up five outputs.
                                             fs::remove(converted->path);
                                         }
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(5);
        benchmark::RegisterBenchmark(("ffmpeg/" + source.label).c_str(),
                                     [source, scratch](benchmark::State &state) {
                                         // Built once outside the timed loop; each run overwrites
                                         // the same output file. The time includes starting the
                                         // process.
                                         const auto arguments = ffmpegConversion(source, scratch / "ffmpeg.wav", "wav");
                                         for (auto _ : state)
                                             require(run(arguments), "ffmpeg " + source.path.string());
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(5);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%-18s %10s %10s %7s  %s\n", "source", "ours ms", "ffmpeg ms", "ratio", "samples against ffmpeg's");
    for (const Source &source : sources) {
        const auto ours = milliseconds.find("ours/" + source.label);
        const auto theirs = milliseconds.find("ffmpeg/" + source.label);
        // A benchmark left out by --benchmark_filter has no time; its row is skipped, and with it
        // the untimed comparison.
        if (ours == milliseconds.end() || theirs == milliseconds.end())
            continue;
        // Below 1 means ours is faster: 50 ms against 200 ms prints 0.25x.
        std::printf("%-18s %10.1f %10.1f %6.2fx  %s\n", source.label.c_str(), ours->second, theirs->second,
                    ours->second / theirs->second, compareWithFFmpeg(source, scratch).c_str());
    }

    const fs::path long48 = scratch / "long48.wav";
    // Made only now, after the timings, as nothing but the memory measurement uses the 20-minute
    // files.
    makeMusic(long48, 1200, 48000, 2, 24);
    const fs::path longM4a = scratch / "long.m4a";
    ffmpegEncode(long48, longM4a, {"-c:a", "aac", "-b:a", "256k"});
    std::printf("\npeak memory above baseline, 20-minute sources:\n");
    std::printf("  wav 48k 24-bit (%.0f MB): %.1f MB\n", double(fs::file_size(long48)) / 1e6,
                double(conversionPeakKilobytes(long48)) / 1024);
    std::printf("  m4a 48k        (%.0f MB): %.1f MB\n", double(fs::file_size(longM4a)) / 1e6,
                double(conversionPeakKilobytes(longM4a)) / 1024);

    fs::remove_all(scratch);
    benchmark::Shutdown();
    return 0;
}
