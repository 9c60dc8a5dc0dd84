// Start-up of the librarian against a minimal Qt Widgets program that shows one window:
// from just before the process is spawned to its main window's first painting, as the
// program itself reports it (ZVK7210_REPORT_SHOWN). The librarian shows its main window
// before the About splash opens, so the splash's 1.5 s is not in the figure.
//
// Both programs run under one Xvfb started here, with settings in an empty folder, in
// randomly interleaved repetitions so that drift of the machine touches both alike.
//
//   StartupBench --librarian=PATH --anchor=PATH [--benchmark_repetitions=N] [--benchmark_...]
#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

extern char **environ;

namespace {

constexpr double RatioBound = 2.0;
constexpr int ShowTimeoutMilliseconds = 30'000;

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "StartupBench: %s\n", what.c_str());
    std::exit(1);
}

// A virtual X display of its own for the whole run.
class VirtualDisplay {
public:
    VirtualDisplay()
    {
        int number = 99;
        while (fs::exists(socketPath(number)) || fs::exists("/tmp/.X" + std::to_string(number) + "-lock"))
            ++number;
        char name[16];
        std::snprintf(name, sizeof name, ":%d", number);
        name_ = name;
        std::vector<std::string> arguments{"Xvfb", name_, "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
        std::vector<char *> argv;
        for (auto &argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            fail("cannot start Xvfb");
        for (int tries = 0; tries < 100 && !fs::exists(socketPath(number)); ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!fs::exists(socketPath(number)))
            fail("Xvfb did not come up on " + name_);
    }
    ~VirtualDisplay()
    {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    const std::string &name() const { return name_; }

private:
    static fs::path socketPath(int number) { return "/tmp/.X11-unix/X" + std::to_string(number); }
    std::string name_;
    pid_t pid_ = 0;
};

// The environment every program is started with: the display, the report switch, and
// settings, data and cache in an empty folder, so that nothing of the user's is read.
class LaunchEnvironment {
public:
    LaunchEnvironment(const std::string &display, const fs::path &home)
    {
        const std::map<std::string, std::string> overrides{
            {"DISPLAY", display},
            {"QT_QPA_PLATFORM", "xcb"},
            {"ZVK7210_REPORT_SHOWN", "1"},
            {"XDG_CONFIG_HOME", (home / "config").string()},
            {"XDG_DATA_HOME", (home / "data").string()},
            {"XDG_CACHE_HOME", (home / "cache").string()},
            {"XDG_STATE_HOME", (home / "state").string()},
        };
        for (char **entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            if (!overrides.contains(text.substr(0, text.find('='))))
                entries_.push_back(text);
        }
        for (const auto &[key, value] : overrides)
            entries_.push_back(key + "=" + value);
        for (auto &entry : entries_)
            pointers_.push_back(entry.data());
        pointers_.push_back(nullptr);
    }
    char **get() { return pointers_.data(); }

private:
    std::vector<std::string> entries_;
    std::vector<char *> pointers_;
};

// Reads the child's standard output until its "shown <ns>" line; the steady-clock time it
// carries, or nothing when the child ended or stayed silent first.
std::optional<Clock::time_point> awaitShown(int output)
{
    std::string pending;
    char buffer[4096];
    const auto deadline = Clock::now() + std::chrono::milliseconds(ShowTimeoutMilliseconds);
    while (Clock::now() < deadline) {
        pollfd ready{output, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0)
            continue;
        const ssize_t got = ::read(output, buffer, sizeof buffer);
        if (got <= 0)
            return std::nullopt;
        pending.append(buffer, static_cast<size_t>(got));
        static constexpr std::string_view Mark = "shown ";
        const size_t line = pending.rfind(Mark.data(), std::string::npos, Mark.size());
        if (line != std::string::npos && (line == 0 || pending[line - 1] == '\n')
            && pending.find('\n', line) != std::string::npos)
            return Clock::time_point(
                std::chrono::nanoseconds(std::strtoll(pending.c_str() + line + Mark.size(), nullptr, 10)));
    }
    return std::nullopt;
}

// One start of the program, ended as soon as it has shown its window; the seconds from
// just before the spawn to the showing.
double secondsToShown(const std::string &program, LaunchEnvironment &environment)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        fail("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
    std::string programCopy = program;
    char *argv[] = {programCopy.data(), nullptr};

    pid_t child = 0;
    const Clock::time_point started = Clock::now();
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environment.get());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (spawned != 0)
        fail("cannot start " + program);
    const auto shown = awaitShown(pipeEnds[0]);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(pipeEnds[0]);
    if (!shown)
        fail(program + " did not report its window shown");
    return std::chrono::duration<double>(*shown - started).count();
}

// Median seconds per program, from the repetitions of the same run.
class MedianReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medianMilliseconds[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medianMilliseconds;
};

std::string takeOption(int &argc, char **argv, const std::string &name)
{
    const std::string prefix = "--" + name + "=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) {
            std::string value = argv[i] + prefix.size();
            std::copy(argv + i + 1, argv + argc, argv + i);
            --argc;
            return value;
        }
    }
    return {};
}

} // namespace

int main(int argc, char **argv)
{
    const std::string librarian = takeOption(argc, argv, "librarian");
    const std::string anchor = takeOption(argc, argv, "anchor");
    if (librarian.empty() || anchor.empty())
        fail("usage: StartupBench --librarian=PATH --anchor=PATH [benchmark options]");

    // Repetitions of the two interleaved at random, unless the caller says otherwise.
    std::vector<char *> arguments(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char repetitions[] = "--benchmark_repetitions=15";
    arguments.insert(arguments.begin() + 1, {interleave, repetitions});
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data()))
        return 1;

    char pattern[] = "/tmp/StartupBench.XXXXXX";
    if (!::mkdtemp(pattern))
        fail("mkdtemp");
    const fs::path home = pattern;
    VirtualDisplay display;
    LaunchEnvironment environment(display.name(), home);

    const std::vector<std::pair<std::string, std::string>> programs{{"librarian", librarian}, {"minimal-qt", anchor}};
    for (const auto &[label, path] : programs) {
        secondsToShown(path, environment); // fills the page cache and the font cache
        benchmark::RegisterBenchmark(("startup/" + label).c_str(), [&environment, path = path](benchmark::State &state) {
            for (auto _ : state)
                state.SetIterationTime(secondsToShown(path, environment));
        })->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const auto &medians = reporter.medianMilliseconds;
    const auto ours = medians.find("startup/librarian"), theirs = medians.find("startup/minimal-qt");
    if (ours != medians.end() && theirs != medians.end()) {
        const double ratio = ours->second / theirs->second;
        std::printf("\nstart-up to main window shown (medians): librarian %.1f ms, minimal Qt window %.1f ms: "
                    "%.2fx (bound %.1fx) %s\n",
                    ours->second, theirs->second, ratio, RatioBound, ratio <= RatioBound ? "ok" : "OVER");
    }
    fs::remove_all(home);
    benchmark::Shutdown();
    return 0;
}
