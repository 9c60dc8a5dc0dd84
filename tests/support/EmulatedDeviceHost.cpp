// Runs a program against a simulated ZVK7210 that it reaches through its own real Linux
// backend: the device answers behind an emulated usbfs in this process, and the program
// runs under umockdev's preload library, which sends its ioctls here. Hot-plug events
// reach it as they reach a test suite's own backend.
//
//   zvk-emulated-device [--layout NAME] [--demo-loops] [--loop SLOT:FRAMES[:CHANNEL]]...
//                       [--report FILE] -- PROGRAM [ARGUMENT...]
//
//   --layout   how the device describes itself: SingleInterface, SecondEmptyInterface
//              (the default: every loop of channel 1 can be imported) or
//              FirstInterfaceHeldByDriver
//   --demo-loops  the loops of the librarian's demo mode
//   --loop     a loop of that many frames in the slot, a tone of its own, on the channel
//              (1 by default)
//   --report   once the program has ended, the device's slots as JSON:
//              {"slots": {"2": {"bytes": 1058400, "channel": 1, "tempo": 90, "fnv1a64": "..."}}}
//              where fnv1a64 is the FNV-1a hash of the loop's audio bytes
//
// SIGINT and SIGTERM go on to the program. The exit status is the program's, or 128 plus
// the signal that ended it; 2 when the host itself could not start.
#include "EmulatedUsbfs.h"

#include <ZVKDevice/ZVKLoopFormat.h>
#include <ZVKDevice/ZVKSimulatedLoopDevice.h>
#include <ZVKDevice/ZVKSimulatedPlatform.h>

#include <umockdev.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Options {
    UsbfsLayout layout = UsbfsLayout::SecondEmptyInterface;
    bool demoLoops = false;
    struct Loop {
        unsigned slot = 0;
        unsigned frames = 0;
        unsigned channel = 1;
    };
    std::vector<Loop> loops;
    std::string report;
    std::vector<char *> program;
};

std::optional<UsbfsLayout> layoutNamed(const std::string &name)
{
    for (const UsbfsLayout layout :
         {UsbfsLayout::SingleInterface, UsbfsLayout::SecondEmptyInterface, UsbfsLayout::FirstInterfaceHeldByDriver})
        if (UsbfsLayoutName(layout) == name)
            return layout;
    return std::nullopt;
}

std::optional<Options::Loop> loopOf(const std::string &text)
{
    Options::Loop loop;
    char end = 0;
    const int fields = std::sscanf(text.c_str(), "%u:%u:%u%c", &loop.slot, &loop.frames, &loop.channel, &end);
    if ((fields != 2 && fields != 3) || loop.slot < 1 || loop.slot > ZVKLoopFormat::SlotCount || loop.frames == 0
        || loop.channel < 1 || loop.channel > 255)
        return std::nullopt;
    return loop;
}

std::optional<Options> parse(int argc, char **argv)
{
    Options options;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool valued = argument == "--layout" || argument == "--loop" || argument == "--report";
        if (argument == "--")
            break;
        if (argument == "--demo-loops") {
            options.demoLoops = true;
            continue;
        }
        if (!valued || i + 1 >= argc)
            return std::nullopt;
        const std::string value = argv[++i];
        if (argument == "--layout") {
            const auto layout = layoutNamed(value);
            if (!layout)
                return std::nullopt;
            options.layout = *layout;
        } else if (argument == "--loop") {
            const auto loop = loopOf(value);
            if (!loop)
                return std::nullopt;
            options.loops.push_back(*loop);
        } else {
            options.report = value;
        }
    }
    if (i + 1 >= argc)
        return std::nullopt;
    for (++i; i < argc; ++i)
        options.program.push_back(argv[i]);
    options.program.push_back(nullptr);
    return options;
}

std::string fnv1a64(const std::vector<uint8_t> &bytes)
{
    uint64_t hash = 0xcbf29ce484222325u;
    for (const uint8_t byte : bytes)
        hash = (hash ^ byte) * 0x100000001b3u;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

bool writeReport(const std::string &path, const ZVKSimulatedLoopDevice &device)
{
    std::ofstream out(path);
    out << "{\"slots\": {";
    const char *separator = "";
    for (uint8_t slot = 1; slot <= ZVKLoopFormat::SlotCount; ++slot) {
        const auto loop = device.loop(slot);
        if (!loop)
            continue;
        out << separator << '"' << unsigned(slot) << "\": {\"bytes\": " << loop->audio.size()
            << ", \"channel\": " << unsigned(loop->channel) << ", \"tempo\": " << unsigned(loop->tempo)
            << ", \"fnv1a64\": \"" << fnv1a64(loop->audio) << "\"}";
        separator = ", ";
    }
    out << "}}\n";
    return bool(out.flush());
}

volatile sig_atomic_t child = 0;

void forward(int signal)
{
    if (child > 0)
        kill(child, signal);
}

// umockdev's complaint about a client whose stream was still open as its testbed went.
void dropClosingClient(const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer data)
{
    if (!std::strstr(message, "Destroying IoctlClient with open stream"))
        g_log_default_handler(domain, level, message, data);
}

} // namespace

int main(int argc, char **argv)
{
    // umockdev sends udev's events from a process that runs under its preload library too;
    // the program inherits the library, and the sanitizers' settings, from here.
    if (!EmulatedUsbfs::available()) {
        // What tests/support/under-umockdev sets, set here: through that script the host
        // would no longer be the process its caller signals and whose children it sees.
        const auto append = [](const char *name, const std::string &value, char separator) {
            const char *before = std::getenv(name);
            setenv(name, before && *before ? (std::string(before) + separator + value).c_str() : value.c_str(), 1);
        };
        const std::string support = std::filesystem::path(ZVK_UNDER_UMOCKDEV).parent_path();
        append("ASAN_OPTIONS", "verify_asan_link_order=0", ':');
        append("TSAN_OPTIONS", "suppressions=" + support + "/umockdev.tsan-suppressions", ':');
        std::string self = std::filesystem::read_symlink("/proc/self/exe");
        const std::string libraries = (std::filesystem::path(self).parent_path() / "libzvk-umockdev-fdlock.so").string()
                                      + ":libumockdev-preload.so.0";
        const char *preload = std::getenv("LD_PRELOAD");
        setenv("LD_PRELOAD", preload && *preload ? (libraries + ":" + preload).c_str() : libraries.c_str(), 1);
        argv[0] = self.data();
        execv(argv[0], argv);
        std::perror(argv[0]);
        return 2;
    }
    EmulatedUsbfs::prepareProcess();
    const std::optional<Options> options = parse(argc, argv);
    if (!options) {
        std::fprintf(stderr,
                     "usage: %s [--layout NAME] [--demo-loops] [--loop SLOT:FRAMES[:CHANNEL]]... [--report FILE] "
                     "-- PROGRAM [ARGUMENT...]\n",
                     argv[0]);
        return 2;
    }

    // Standard error here is the program's too. When the program ends, umockdev's worker may
    // drop its side of the ioctl socket before it has seen the stream close, and says so;
    // that one message is left out.
    g_log_set_handler(nullptr, static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL), dropClosingClient,
                      nullptr);
    auto bus = std::make_shared<ZVKSimulatedPlatform>();
    auto device = std::make_shared<ZVKSimulatedLoopDevice>();
    if (options->demoLoops)
        device->preloadDemoLoops();
    for (const Options::Loop &loop : options->loops) {
        const auto audio = ZVKSimulatedLoopDevice::generateAudio(loop.frames, 110.0 * loop.slot, loop.slot);
        device->setLoop(static_cast<uint8_t>(loop.slot),
                        ZVKSimulatedLoop::withAudio(audio, 120, static_cast<uint8_t>(loop.channel)));
    }
    auto usbfs = std::make_unique<EmulatedUsbfs>(bus, options->layout);
    device->plugIn(bus);
    usbfs->waitQuiet();

    struct sigaction action {};
    action.sa_handler = forward;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    // A signal that comes before the program's number is known waits until it is.
    sigset_t forwarded, before;
    sigemptyset(&forwarded);
    sigaddset(&forwarded, SIGINT);
    sigaddset(&forwarded, SIGTERM);
    sigprocmask(SIG_BLOCK, &forwarded, &before);
    // umockdev's testbed has put its folder in the environment, which the program inherits.
    const pid_t pid = fork();
    if (pid == 0) {
        sigprocmask(SIG_SETMASK, &before, nullptr);
        execvp(options->program[0], options->program.data());
        std::perror(options->program[0]);
        _exit(127);
    }
    child = pid;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (pid < 0) {
        std::perror("fork");
        return 2;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) {
            std::perror("waitpid");
            return 2;
        }
    child = 0;

    if (const std::string log = usbfs->kernelLog(); !log.empty())
        std::fprintf(stderr, "emulated usbfs:\n%s", log.c_str());
    if (!options->report.empty() && !writeReport(options->report, *device)) {
        std::fprintf(stderr, "%s: the report could not be written\n", options->report.c_str());
        return 2;
    }
    // umockdev's testbed folder goes when the testbed does: the host is its last user.
    usbfs.reset();
    g_object_unref(EmulatedUsbfs::testbed());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
