// Conversion of dropped audio files into the device's 24-bit stereo 44.1 kHz WAV files.
// Every source is made at test time with the encoders a user's files come from (sox, lame,
// flac, ffmpeg), and every output is checked by its samples, not by its size alone.
#include "Wave/Wave.h"

#include "ProcessFiles.h"

#include <ZVKDevice/ZVKLog.h>
#include <ZVKDevice/ZVKLoopFormat.h>
#include <ZVKDevice/ZVKWave.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path &path, std::span<const uint8_t> bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

void runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ASSERT_TRUE(process.waitForFinished(120000)) << program.toStdString() << " did not finish";
    ASSERT_TRUE(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        << program.toStdString() << " " << arguments.join(' ').toStdString() << "\n"
        << process.readAll().toStdString();
}

int32_t read24(const uint8_t *p)
{
    return int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
}

struct Channels {
    std::vector<int32_t> left;
    std::vector<int32_t> right;
};

// The samples behind the 44-byte header of a converted file.
Channels samplesOf(const std::vector<uint8_t> &file)
{
    Channels channels;
    for (size_t at = ZVKWave::HeaderSize; at + 6 <= file.size(); at += 6) {
        channels.left.push_back(read24(&file[at]));
        channels.right.push_back(read24(&file[at + 3]));
    }
    return channels;
}

// Frequency from the rising zero crossings over the middle of the signal, away from
// codec ramps at either end.
double frequencyOf(const std::vector<int32_t> &samples)
{
    const size_t begin = samples.size() / 5, end = samples.size() * 4 / 5;
    int crossings = 0;
    for (size_t i = begin + 1; i < end; ++i)
        crossings += samples[i - 1] < 0 && samples[i] >= 0;
    return crossings * double(ZVKLoopFormat::SampleRate) / double(end - begin);
}

double rmsOf(const std::vector<int32_t> &samples)
{
    double sum = 0;
    for (int32_t s : samples)
        sum += double(s) * s;
    return std::sqrt(sum / double(samples.size())) / double(1 << 23);
}

size_t filesIn(const fs::path &folder)
{
    if (!fs::exists(folder))
        return 0;
    return size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

long peakMemoryKilobytes()
{
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The most address space the process has held, memory it reserved but never touched too.
long peakAddressSpaceKilobytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmPeak:"))
            return std::stol(line.substr(7));
    }
    return 0;
}

struct ScopedConversion {
    std::optional<Wave::Conversion> result;
    explicit ScopedConversion(const fs::path &source, const std::atomic<bool> *cancelled = nullptr)
        : result(Wave::convertAudioFile(source, {cancelled}))
    {
    }
    ~ScopedConversion()
    {
        if (result)
            fs::remove(result->path);
    }
};

} // namespace

// Each input is made on first use, so that a test run on its own makes only what it needs;
// the converter's folder is the run's own (see QtTestMain.cpp), so that nothing left behind
// goes unnoticed.
class WaveConversion : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        temporary = new QTemporaryDir;
        QDir().mkpath(temporary->filePath("in"));
        inputs = fs::path(temporary->filePath("in").toStdString());
    }

    static void TearDownTestSuite()
    {
        delete temporary;
        temporary = nullptr;
    }

    void TearDown() override { EXPECT_EQ(filesIn(Wave::temporaryFolder()), 0u) << "converted files left behind"; }

    // One second at half scale of 440 Hz, and in stereo 660 Hz on the right.
    static void sox(const QString &output, const QString &format)
    {
        const QStringList tones =
            format.contains("-c 1") ? QStringList{"sine", "440"} : QStringList{"sine", "440", "sine", "660"};
        runTool("sox", QStringList{"-n"} + format.split(' ', Qt::SkipEmptyParts) + QStringList{output, "synth", "1"}
                           + tones + QStringList{"vol", "0.5"});
    }

    static void ffmpeg(const QString &input, QStringList options, const QString &output)
    {
        const QStringList quiet{"-nostdin", "-loglevel", "error", "-y", "-i", input};
        runTool("ffmpeg", quiet + options + QStringList{output});
    }

    static fs::path generated(const std::string &name) { return in(name).toStdString(); }

    // The samples the ffmpeg tool makes of the file in the device's format, with an explicit
    // equal-level upmix for mono, where ffmpeg's own default lowers both channels by 3 dB.
    static std::vector<uint8_t> ffmpegSamples(const fs::path &source, bool mono = false)
    {
        const fs::path reference = source.string() + ".s24le";
        QStringList arguments{"-nostdin", "-loglevel", "error", "-y", "-i", QString::fromStdString(source.string())};
        if (mono)
            arguments += {"-af", "pan=stereo|c0=c0|c1=c0"};
        arguments += {
            "-ar", "44100", "-ac", "2", "-c:a", "pcm_s24le", "-f", "s24le", QString::fromStdString(reference.string())};
        runTool("ffmpeg", arguments);
        return readFile(reference);
    }

    static QString in(const std::string &name)
    {
        using Recipe = std::function<void(const QString &)>;
        static const std::map<std::string, Recipe> recipes{
            {"tone.wav", [](const QString &out) { sox(out, "-r 44100 -c 2 -b 16"); }},
            {"tone24.wav", [](const QString &out) { sox(out, "-r 44100 -c 2 -b 24"); }},
            {"tone48.wav", [](const QString &out) { sox(out, "-r 48000 -c 2 -b 24"); }},
            {"mono.wav", [](const QString &out) { sox(out, "-r 44100 -c 1 -b 16"); }},
            {"tone.aif", [](const QString &out) { sox(out, "-r 44100 -c 2 -b 16 -t aiff"); }},
            {"tone.aiff", [](const QString &out) { sox(out, "-r 44100 -c 2 -b 24 -t aiff"); }},
            {"mono.aiff", [](const QString &out) { sox(out, "-r 48000 -c 1 -b 16 -t aiff"); }},
            {"tone.mp3",
             [](const QString &out) {
                 runTool("lame", {"--quiet", in("tone.wav"), out});
             }},
            {"mono.mp3",
             [](const QString &out) {
                 runTool("lame", {"--quiet", "-m", "m", in("mono.wav"), out});
             }},
            {"tone.flac",
             [](const QString &out) {
                 runTool("flac", {"--silent", "-o", out, in("tone24.wav")});
             }},
            {"tone.m4a",
             [](const QString &out) {
                 ffmpeg(in("tone.wav"), {"-c:a", "aac"}, out);
             }},
            {"tone48.m4a",
             [](const QString &out) {
                 ffmpeg(in("tone48.wav"), {"-c:a", "aac"}, out);
             }},
            {"tone.aac",
             [](const QString &out) {
                 ffmpeg(in("tone.wav"), {"-c:a", "aac", "-f", "adts"}, out);
             }},
            {"tone.ac3",
             [](const QString &out) {
                 ffmpeg(in("tone48.wav"), {"-c:a", "ac3"}, out);
             }},
            // Thirty minutes of silence at 8 kHz, a few kilobytes of FLAC.
            {"silence.flac",
             [](const QString &out) {
                 runTool("sox", {"-n", "-r", "8000", "-c", "1", out, "trim", "0", "1800"});
             }},
            {"surround.ac3",
             [](const QString &out) {
                 ffmpeg(in("tone48.wav"), {"-af", "pan=5.1|FL=c0|FR=c1|FC=c0|LFE=c1|BL=c0|BR=c1", "-c:a", "ac3"}, out);
             }},
        };
        const QString path = QString::fromStdString((inputs / name).string());
        if (!QFile::exists(path))
            recipes.at(name)(path);
        return path;
    }

    static inline QTemporaryDir *temporary = nullptr;
    static inline fs::path inputs;
};

struct Source {
    const char *file;
    bool mono;
    bool lossless;
    double leftHz; // 0: the source mixes tones into each channel
    double rightHz;
};

std::ostream &operator<<(std::ostream &out, const Source &source)
{
    return out << source.file;
}

class EverySource : public WaveConversion, public ::testing::WithParamInterface<Source> {};

TEST_P(EverySource, BecomesOneSecondOfTwentyFourBitStereoWithItsTones)
{
    const Source &source = GetParam();
    ScopedConversion conversion(generated(source.file));
    ASSERT_TRUE(conversion.result);
    const auto file = readFile(conversion.result->path);

    EXPECT_TRUE(ZVKWave::isPerfectWave(file, 2));
    EXPECT_EQ(conversion.result->bytes, file.size() - ZVKWave::HeaderSize);
    EXPECT_EQ(conversion.result->bytes % 6, 0u);
    const auto lpcm = ZVKWave::lpcm(file);
    ASSERT_TRUE(lpcm);
    EXPECT_EQ(lpcm->size(), conversion.result->bytes);

    const Channels channels = samplesOf(file);
    const size_t frames = channels.left.size();
    // Lossy codecs carry up to a frame or two of priming and padding.
    if (source.lossless) {
        EXPECT_EQ(frames, ZVKLoopFormat::SampleRate);
    } else {
        EXPECT_NEAR(double(frames), ZVKLoopFormat::SampleRate, 2048);
    }

    if (source.leftHz > 0) {
        EXPECT_NEAR(frequencyOf(channels.left), source.leftHz, source.leftHz * 0.01);
        EXPECT_NEAR(frequencyOf(channels.right), source.rightHz, source.rightHz * 0.01);
        // A half-scale sine keeps its level: mono is not attenuated on the way to stereo.
        EXPECT_NEAR(rmsOf(channels.left), 0.5 / std::sqrt(2.0), 0.02);
        EXPECT_NEAR(rmsOf(channels.right), 0.5 / std::sqrt(2.0), 0.02);
    }
    if (source.mono) {
        EXPECT_EQ(channels.left, channels.right);
    }
}

// The same conversion by the ffmpeg tool gives the same bytes, also where the source is
// resampled from 48 kHz or mixed down from 5.1.
TEST_P(EverySource, MatchesFFmpegSampleForSample)
{
    const Source &source = GetParam();
    ScopedConversion conversion(generated(source.file));
    ASSERT_TRUE(conversion.result);

    std::vector<uint8_t> theirs;
    ASSERT_NO_FATAL_FAILURE(theirs = ffmpegSamples(generated(source.file), source.mono));
    const auto ours = readFile(conversion.result->path);
    ASSERT_EQ(ours.size() - ZVKWave::HeaderSize, theirs.size());
    EXPECT_TRUE(std::equal(theirs.begin(), theirs.end(), ours.begin() + ZVKWave::HeaderSize));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, EverySource,
    ::testing::Values(Source{"tone.wav", false, true, 440, 660}, Source{"tone24.wav", false, true, 440, 660},
                      Source{"tone48.wav", false, true, 440, 660}, Source{"mono.wav", true, true, 440, 440},
                      Source{"tone.aif", false, true, 440, 660}, Source{"tone.aiff", false, true, 440, 660},
                      Source{"mono.aiff", true, true, 440, 440}, Source{"tone.mp3", false, false, 440, 660},
                      Source{"mono.mp3", true, false, 440, 440}, Source{"tone.flac", false, true, 440, 660},
                      Source{"tone.m4a", false, false, 440, 660}, Source{"tone48.m4a", false, false, 440, 660},
                      Source{"tone.aac", false, false, 440, 660}, Source{"tone.ac3", false, false, 440, 660},
                      Source{"surround.ac3", false, false, 0, 0}),
    [](const auto &info) {
        std::string name = info.param.file;
        std::replace(name.begin(), name.end(), '.', '_');
        return name;
    });

// Without resampling nothing is lost: 16-bit samples come out shifted into the upper
// 24 bits, 24-bit ones unchanged, and a mono sample lands on both channels.
TEST_F(WaveConversion, KeepsEverySampleOfLosslessSources)
{
    struct Case {
        const char *file;
        const char *format; // sox's options for reading the source's raw samples
        int shift;
        bool mono;
    };
    for (const Case &c : {Case{"tone.wav", "-b 16 -c 2", 8, false}, Case{"tone.flac", "-b 24 -c 2", 0, false},
                          Case{"tone.aiff", "-b 24 -c 2", 0, false}, Case{"mono.wav", "-b 16 -c 1", 8, true}}) {
        SCOPED_TRACE(c.file);
        const QString raw = in(c.file) + ".raw";
        ASSERT_NO_FATAL_FAILURE(runTool("sox", QStringList{in(c.file), "-t", "raw", "-e", "signed"}
                                                   + QString(c.format).split(' ') + QStringList{raw}));
        const auto rawBytes = readFile(raw.toStdString());
        const size_t width = c.shift ? 2 : 3;
        std::vector<int32_t> expected;
        for (size_t at = 0; at + width <= rawBytes.size(); at += width) {
            const int32_t sample = width == 2 ? int16_t(rawBytes[at] | rawBytes[at + 1] << 8) : read24(&rawBytes[at]);
            expected.push_back(sample * (1 << c.shift));
        }

        ScopedConversion conversion(generated(c.file));
        ASSERT_TRUE(conversion.result);
        const Channels channels = samplesOf(readFile(conversion.result->path));
        std::vector<int32_t> produced;
        for (size_t i = 0; i < channels.left.size(); ++i) {
            produced.push_back(channels.left[i]);
            if (!c.mono)
                produced.push_back(channels.right[i]);
        }
        EXPECT_EQ(produced, expected);
        if (c.mono) {
            EXPECT_EQ(channels.left, channels.right);
        }
    }
}

// The outline comes from the same pass that writes the file: it matches the file's samples.
TEST_F(WaveConversion, GathersThePeaksOfWhatItWrites)
{
    for (const char *file : {"tone.flac", "mono.mp3", "tone48.wav"}) {
        SCOPED_TRACE(file);
        ScopedConversion conversion(generated(file));
        ASSERT_TRUE(conversion.result);
        ASSERT_TRUE(conversion.result->peaks);
        const std::vector<uint8_t> written = readFile(conversion.result->path);
        WavePeaks fromFile;
        fromFile.addStereo24(std::span(written).subspan(ZVKWave::HeaderSize));
        EXPECT_EQ(conversion.result->peaks->frames(), conversion.result->bytes / 6);
        EXPECT_EQ(conversion.result->peaks->columns(240), fromFile.columns(240));
    }
}

TEST_F(WaveConversion, ResamplesFortyEightKilohertzToTheExactLength)
{
    // Two seconds at 48 kHz are 96 000 frames in, 88 200 out, with the tones in place.
    const QString source = QString::fromStdString((inputs / "long48.wav").string());
    ASSERT_NO_FATAL_FAILURE(runTool("sox", {"-n", "-r", "48000", "-c", "2", "-b", "24", source, "synth", "2", "sine",
                                            "1000", "sine", "3000", "vol", "0.5"}));
    ScopedConversion conversion(source.toStdString());
    ASSERT_TRUE(conversion.result);
    EXPECT_EQ(conversion.result->bytes, 88200u * 6);
    const Channels channels = samplesOf(readFile(conversion.result->path));
    EXPECT_NEAR(frequencyOf(channels.left), 1000, 5);
    EXPECT_NEAR(frequencyOf(channels.right), 3000, 15);
}

// Every refusal is logged with the file's name and its reason.
TEST_F(WaveConversion, GivesNothingAndLeavesNothingForBadInput)
{
    const auto tone = readFile(generated("tone.wav"));
    const auto flac = readFile(generated("tone.flac"));
    const auto m4a = readFile(generated("tone.m4a"));
    const auto make = [](const char *name, std::span<const uint8_t> bytes) {
        writeFile(inputs / name, bytes);
        return inputs / name;
    };
    const auto text = [&make](const char *name, std::string_view contents) {
        return make(name, std::span(reinterpret_cast<const uint8_t *>(contents.data()), contents.size()));
    };

    struct Case {
        const char *what;
        std::function<fs::path()> source;
        ConversionRefusal refusal;
    };
    using enum ConversionRefusal;
    const Case cases[] = {
        {"an empty path", [] { return fs::path(); }, Unreadable},
        {"a name without a folder", [] { return fs::path("tone.wav"); }, Unreadable},
        {"a file without an extension", [&] { return make("tone", tone); }, NotAudio},
        {"a file deleted before conversion", [] { return inputs / "deleted.wav"; }, Unreadable},
        {"a zero-length file", [&] { return make("empty.wav", {}); }, NotAudio},
        {"a WAV file without samples", [&] { return make("silent.wav", *ZVKWave::wave({})); }, NoAudio},
        {"a WAV file cut inside its first sample", [&] { return make("first.wav", std::span(tone).first(46)); },
         NoAudio},
        {"a text file named as audio", [&] { return text("notes.mp3", "Notes for the next session.\n"); }, NotAudio},
        {"noise named as audio",
         [&] {
             std::vector<uint8_t> noise(30000);
             for (size_t i = 0; i < noise.size(); ++i)
                 noise[i] = uint8_t(i * 2654435761u >> 13);
             return make("noise.flac", noise);
         },
         NotAudio},
        // Its index comes last, so the first half holds no playable track.
        {"an M4A file cut in half", [&] { return make("cut.m4a", std::span(m4a).first(m4a.size() / 2)); }, NotAudio},
        {"a FLAC file with a damaged frame in the middle",
         [&] {
             auto damaged = flac;
             std::fill_n(damaged.begin() + long(damaged.size() / 2), 8, uint8_t(0x5A));
             return make("damaged.flac", damaged);
         },
         Damaged},
        // A playlist would make FFmpeg open whatever it names, here a real audio file.
        {"a playlist named as audio",
         [&] {
             const std::string segment = generated("tone.aac").string();
             return text("playlist.wav",
                         "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + segment + "\n#EXT-X-ENDLIST\n");
         },
         NotAudio},
        {"a folder named as audio",
         [] {
             fs::create_directories(inputs / "folder.wav");
             return inputs / "folder.wav";
         },
         Unreadable},
        {"a FIFO named as audio, with no writer to ever open it",
         [] {
             ::mkfifo((inputs / "pipe.wav").c_str(), 0600);
             return inputs / "pipe.wav";
         },
         Unreadable},
        {"a file whose reads fail",
         [] {
             fs::create_symlink("/proc/self/mem", inputs / "unreadable.wav");
             return inputs / "unreadable.wav";
         },
         Unreadable},
    };
    std::vector<std::string> lines;
    ZVKSetLogSink([&lines](const std::string &line) { lines.push_back(line); });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        lines.clear();
        const fs::path source = c.source();
        ConversionRefusal refusal = None;
        const std::optional<Wave::Conversion> conversion = Wave::convertAudioFile(source, {}, &refusal);
        EXPECT_FALSE(conversion);
        EXPECT_EQ(refusal, c.refusal);
        EXPECT_EQ(lines, std::vector<std::string>{"CONVERSION REFUSED " + source.filename().string() + ": "
                                                  + conversionRefusalText(c.refusal)});
        EXPECT_EQ(filesIn(Wave::temporaryFolder()), 0u);
    }
    ZVKSetLogSink(nullptr);
}

// A file that lost its last bytes or packets, or whose last packet does not decode, gives the
// audio before the damage, as the ffmpeg tool does.
TEST_F(WaveConversion, ADamagedTailGivesTheAudioBeforeIt)
{
    const auto cut = [](const char *source, const char *name, const std::function<size_t(size_t)> &kept) {
        const auto bytes = readFile(generated(source));
        writeFile(inputs / name, std::span(bytes).first(kept(bytes.size())));
        return inputs / name;
    };
    const auto lastByte = [](size_t size) { return size - 1; };
    const auto half = [](size_t size) { return size / 2; };
    const auto scrambledTail = [](const char *source, const char *name, size_t tail) {
        auto bytes = readFile(generated(source));
        for (size_t i = bytes.size() - tail; i < bytes.size(); ++i)
            bytes[i] = uint8_t(i * 2654435761u >> 11);
        writeFile(inputs / name, bytes);
        return inputs / name;
    };

    struct Case {
        const char *what;
        fs::path source;
        double seconds; // at least this much of the one-second tone is kept
    };
    const Case cases[] = {
        {"a 16-bit WAV file without its last byte", cut("tone.wav", "byte.wav", lastByte), 0.999},
        {"a WAV file cut in half inside a sample", cut("tone.wav", "half.wav", [](size_t s) { return s / 2 + 1; }),
         0.49},
        {"a 24-bit AIFF file without its last byte", cut("tone.aiff", "byte.aiff", lastByte), 0.999},
        {"an AIFF file cut between frames", cut("tone.aif", "short.aif", [](size_t s) { return s - 4 * 22050; }), 0.49},
        {"a FLAC file without its last byte", cut("tone.flac", "byte.flac", lastByte), 0.9},
        {"a FLAC file cut in half", cut("tone.flac", "half.flac", half), 0.4},
        {"a FLAC file whose last frame is damaged", scrambledTail("tone.flac", "tail.flac", 200), 0.9},
        {"an ADTS file without its last byte", cut("tone.aac", "byte.aac", lastByte), 0.9},
        {"an ADTS file without the end of its last packet",
         cut("tone.aac", "packet.aac", [](size_t s) { return s - 40; }), 0.9},
        {"an ADTS file whose last packet is damaged", scrambledTail("tone.aac", "tail.aac", 30), 0.9},
        {"an MP3 file cut in half", cut("tone.mp3", "half.mp3", half), 0.4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScopedConversion conversion(c.source);
        ASSERT_TRUE(conversion.result);
        const auto ours = readFile(conversion.result->path);
        EXPECT_TRUE(ZVKWave::isPerfectWave(ours, 2));
        EXPECT_GE(double(conversion.result->bytes) / 6, c.seconds * ZVKLoopFormat::SampleRate);
        EXPECT_LT(conversion.result->bytes / 6, ZVKLoopFormat::SampleRate + 2048u);
        std::vector<uint8_t> theirs;
        ASSERT_NO_FATAL_FAILURE(theirs = ffmpegSamples(c.source));
        ASSERT_EQ(ours.size() - ZVKWave::HeaderSize, theirs.size());
        EXPECT_TRUE(std::equal(theirs.begin(), theirs.end(), ours.begin() + ZVKWave::HeaderSize));
    }
}

TEST_F(WaveConversion, CancelledConversionLeavesNothing)
{
    const std::atomic<bool> cancelled = true;
    EXPECT_FALSE(Wave::convertAudioFile(generated("tone.flac"), {&cancelled}));
}

// Files that claim hours of audio in a few bytes: each is refused, or stopped once its output
// passes the frames allowed, without the memory or the temporary audio its claim implies.
TEST_F(WaveConversion, AudioBombsStayCheap)
{
    const auto wave = [](const char *name, uint32_t rate, uint16_t channels, uint32_t frames) {
        std::vector<uint8_t> file = *ZVKWave::wave(std::vector<uint8_t>(size_t(frames) * channels * 3), channels);
        // 24-bit samples as the framework writes them, at a rate of the test's (offsets 24 and 28).
        const uint32_t byteRate = rate * channels * 3;
        for (int i = 0; i < 4; ++i) {
            file[24 + i] = uint8_t(rate >> (8 * i));
            file[28 + i] = uint8_t(byteRate >> (8 * i));
        }
        writeFile(inputs / name, file);
        return inputs / name;
    };
    // One block of 65 535 frames at 2 Hz: about nine hours in a hundred bytes.
    const fs::path flacBomb = inputs / "bomb.flac";
    runTool("sh", {"-c", "head -c 65535 /dev/zero | flac --silent --force --lax --no-padding --no-seektable "
                         "--force-raw-format --endian=little --sign=signed --channels=1 --bps=8 --sample-rate=2 "
                         "--blocksize=65535 -o '"
                             + QString::fromStdString(flacBomb.string()) + "' -"});
    ASSERT_LT(fs::file_size(flacBomb), 200u);
    const fs::path silence = generated("silence.flac");

    struct Case {
        const char *what;
        fs::path source;
        uint64_t maximumFrames;
        ConversionRefusal refusal; // None: it converts
    };
    using enum ConversionRefusal;
    const Case cases[] = {
        {"FLAC at 2 Hz", flacBomb, ZVKLoopFormat::CapacityFrames, Unsupported},
        {"16 KB of WAV at 1 Hz", wave("slow.wav", 1, 2, 2730), ZVKLoopFormat::CapacityFrames, Unsupported},
        {"WAV at 7999 Hz", wave("below.wav", 7999, 1, 8000), ZVKLoopFormat::CapacityFrames, Unsupported},
        {"WAV at 8000 Hz", wave("floor.wav", 8000, 1, 8000), ZVKLoopFormat::CapacityFrames, None},
        {"WAV at 384 kHz", wave("ceiling.wav", 384'000, 2, 2730), ZVKLoopFormat::CapacityFrames, None},
        {"WAV at 384,001 Hz", wave("above.wav", 384'001, 2, 2730), ZVKLoopFormat::CapacityFrames, Unsupported},
        // A resampler's filter from such a rate would take a gigabyte.
        {"16 KB of WAV at 268 MHz", wave("fast.wav", 268'479'556, 2, 2730), ZVKLoopFormat::CapacityFrames, Unsupported},
        {"16 KB of WAV at 1 GHz", wave("faster.wav", 1'000'000'000, 2, 2730), ZVKLoopFormat::CapacityFrames,
         Unsupported},
        {"thirty minutes, one second allowed", silence, 44'100, TooLong},
        {"thirty minutes, more than the device holds", silence, ZVKLoopFormat::CapacityFrames, TooLong},
        {"one second, one second allowed", generated("tone.wav"), 44'100, None},
        {"one second, a frame less allowed", generated("tone.wav"), 44'099, TooLong},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const long peakBefore = peakMemoryKilobytes();
        const uint64_t writtenBefore = bytesWritten();
        ConversionRefusal refusal = Cancelled;
        const auto conversion = Wave::convertAudioFile(c.source, {nullptr, c.maximumFrames}, &refusal);
        EXPECT_EQ(conversion.has_value(), c.refusal == None);
        EXPECT_EQ(refusal, c.refusal);
        EXPECT_LT(peakMemoryKilobytes() - peakBefore, 64 * 1024);
        // The output stops within the writer's one-megabyte buffer of the frames allowed.
        EXPECT_LT(bytesWritten() - writtenBefore, c.maximumFrames * 6 + (2 << 20));
        if (conversion)
            fs::remove(conversion->path);
    }
}

// An MP4 whose chunk table claims 234 million entries: FFmpeg would reserve 1.8 GB for the
// table before finding the file ends after a few bytes of it.
TEST_F(WaveConversion, AHeaderClaimingGigabytesIsRefusedWithoutThem)
{
    std::vector<uint8_t> file = readFile(generated("tone.m4a"));
    const std::string_view bytes(reinterpret_cast<const char *>(file.data()), file.size());
    const size_t table = bytes.find("stco");
    ASSERT_NE(table, std::string_view::npos);
    // The entry count follows the atom's type, version and flags.
    const uint8_t claimed[] = {0x0e, 0x00, 0x00, 0x01};
    std::copy(std::begin(claimed), std::end(claimed), file.begin() + std::ptrdiff_t(table + 8));
    const fs::path source = inputs / "claims.m4a";
    writeFile(source, file);

    const long before = peakAddressSpaceKilobytes();
    ConversionRefusal refusal = ConversionRefusal::Cancelled;
    EXPECT_FALSE(Wave::convertAudioFile(source, {}, &refusal));
    EXPECT_EQ(refusal, ConversionRefusal::NotAudio);
    EXPECT_LT(peakAddressSpaceKilobytes() - before, 512 * 1024);
}

// A WAV file padded with millions of empty chunks keeps FFmpeg walking its headers for
// a long time; a cancel is seen during that walk, long before the walk has read the file.
TEST_F(WaveConversion, CancelIsSeenWhileTheHeadersAreWalked)
{
    constexpr size_t Chunks = 4 << 20; // 32 MB of empty chunks
    std::vector<uint8_t> file = *ZVKWave::wave(std::vector<uint8_t>(4 * 44'100));
    std::vector<uint8_t> padded(file.begin(), file.begin() + 36); // RIFF header and "fmt "
    for (size_t i = 0; i < Chunks; ++i)
        padded.insert(padded.end(), {'j', 'u', 'n', 'k', 0, 0, 0, 0});
    padded.insert(padded.end(), file.begin() + 36, file.end());
    const fs::path source = inputs / "chunks.wav";
    writeFile(source, padded);

    const uint64_t readBefore = bytesRead();
    std::atomic<bool> cancelled = false;
    auto conversion = std::async(std::launch::async, [&] { return Wave::convertAudioFile(source, {&cancelled}); });
    // Cancelled once the walk is a megabyte in.
    while (bytesRead() - readBefore < (1 << 20)
           && conversion.wait_for(std::chrono::milliseconds(1)) == std::future_status::timeout) {}
    cancelled = true;
    ASSERT_EQ(conversion.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(conversion.get());
    EXPECT_LT(bytesRead() - readBefore, padded.size() / 4);
}

// A file being converted has no name: whatever ends the process, it leaves nothing behind.
TEST_F(WaveConversion, APartialFileHasNoName)
{
    const fs::path silence = generated("silence.flac");
    std::atomic<bool> cancelled = false;
    auto conversion = std::async(std::launch::async, [&] { return Wave::convertAudioFile(silence, {&cancelled}); });
    bool writing = false;
    while (!writing && conversion.wait_for(std::chrono::milliseconds(1)) == std::future_status::timeout)
        writing = hasOpenFileIn(Wave::temporaryFolder());
    EXPECT_TRUE(writing);
    EXPECT_EQ(filesIn(Wave::temporaryFolder()), 0u);
    cancelled = true;
    EXPECT_FALSE(conversion.get());
}

TEST_F(WaveConversion, WritesFreshOwnerOnlyFilesIntoTheApplicationsOwnFolder)
{
    const fs::path folder = Wave::temporaryFolder();
    EXPECT_EQ(folder, fs::path(qgetenv("XDG_RUNTIME_DIR").toStdString()) / "com.zvk.7210");

    ScopedConversion first(generated("tone.wav"));
    ScopedConversion second(generated("tone.wav"));
    ASSERT_TRUE(first.result && second.result);
    EXPECT_NE(first.result->path, second.result->path);
    for (const auto &path : {first.result->path, second.result->path}) {
        EXPECT_EQ(path.parent_path(), folder);
        EXPECT_EQ(path.extension(), ".wav");
        EXPECT_FALSE(QUuid::fromString(QString::fromStdString(path.stem().string())).isNull()) << path;
        struct stat status {};
        ASSERT_EQ(::stat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600u);
    }
    struct stat status {};
    ASSERT_EQ(::stat(folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
}

// In a temporary directory shared with other users the folder may be someone else's, or a
// link to somewhere else; converted audio never goes there. A folder of our own that was
// left open to others is closed first.
TEST_F(WaveConversion, UsesTheFolderOnlyWhenItIsPrivate)
{
    const fs::path folder = Wave::temporaryFolder();
    fs::remove_all(folder);

    fs::create_directory(folder);
    ::chmod(folder.c_str(), 0777);
    {
        ScopedConversion conversion(generated("tone.wav"));
        EXPECT_TRUE(conversion.result);
    }
    struct stat status {};
    ASSERT_EQ(::stat(folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);

    fs::remove_all(folder);
    fs::create_directory(inputs / "elsewhere");
    fs::create_directory_symlink(inputs / "elsewhere", folder);
    EXPECT_FALSE(Wave::convertAudioFile(generated("tone.wav")));
    EXPECT_EQ(filesIn(inputs / "elsewhere"), 0u);
    fs::remove(folder);

    // Only a privileged test run can hand the folder to another user.
    if (::geteuid() == 0) {
        fs::create_directory(folder);
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(Wave::convertAudioFile(generated("tone.wav")));
        EXPECT_EQ(filesIn(folder), 0u);
        fs::remove_all(folder);
    }
}
