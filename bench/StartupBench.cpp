// Start-up of the librarian against a minimal Qt Widgets program that shows one window:
// from just before the process is spawned to its main window's first painting, as the
// program itself reports it (ZVK7210_REPORT_SHOWN). The librarian shows its main window
// before the About splash opens, so the splash's 1.5 s is not in the figure.
//
// Both programs run under one Xvfb started here, with settings in an empty folder, started
// in turn, so that drift of the machine touches both alike.
//
//   StartupBench --librarian=PATH --anchor=PATH [--benchmark_...]
#include <benchmark/benchmark.h>

#include <algorithm>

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
constexpr int Pairs = 21;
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

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The two programs started in turn, librarian then anchor, pairs times over: each pair's
// ratio is taken from two starts a moment apart, so that a machine whose speed drifts
// during the run moves both sides of it alike. The figures are medians over the pairs.
void BM_Startup(benchmark::State &state, const std::string &librarian, const std::string &anchor,
                LaunchEnvironment &environment)
{
    const auto pairs = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        std::vector<double> ours, theirs, ratios;
        for (size_t pair = 0; pair < pairs; ++pair) {
            ours.push_back(secondsToShown(librarian, environment) * 1e3);
            theirs.push_back(secondsToShown(anchor, environment) * 1e3);
            ratios.push_back(ours.back() / theirs.back());
        }
        state.SetIterationTime(median(ours) / 1e3);
        state.counters["librarian_ms"] = median(ours);
        state.counters["minimal_ms"] = median(theirs);
        state.counters["ratio"] = median(ratios);
    }
}

class RatioReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            if (run.counters.contains("ratio"))
                counters = run.counters;
        ConsoleReporter::ReportRuns(runs);
    }
    benchmark::UserCounters counters;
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

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    char pattern[] = "/tmp/StartupBench.XXXXXX";
    if (!::mkdtemp(pattern))
        fail("mkdtemp");
    const fs::path home = pattern;
    VirtualDisplay display;
    LaunchEnvironment environment(display.name(), home);

    // The first starts fill the page cache and the font cache.
    secondsToShown(librarian, environment);
    secondsToShown(anchor, environment);
    benchmark::RegisterBenchmark("startup/pairs", BM_Startup, librarian, anchor, std::ref(environment))
        ->Arg(Pairs)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    if (const auto &figures = reporter.counters; figures.contains("ratio")) {
        const double ratio = figures.at("ratio");
        std::printf("\nstart-up to main window shown (medians of %d pairs): librarian %.1f ms, minimal Qt window "
                    "%.1f ms, ratio %.2fx (bound %.1fx) %s\n",
                    Pairs, double(figures.at("librarian_ms")), double(figures.at("minimal_ms")), ratio, RatioBound,
                    ratio <= RatioBound ? "ok" : "OVER");
    }
    fs::remove_all(home);
    benchmark::Shutdown();
    return 0;
}
