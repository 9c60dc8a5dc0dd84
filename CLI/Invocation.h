#pragma once
// The command line, read: one command, its words and the options, checked against what
// that command takes.

#include <optional>
#include <string>
#include <vector>

// The program's exit statuses.
enum ExitStatus : int {
    ExitDone = 0,
    ExitFailed = 1,        // one line on standard error says what and why
    ExitUsage = 2,         // the command line was not understood
    ExitNoDevice = 3,      // no ZVK7210 answered
    ExitInterrupted = 130, // Ctrl+C, as shells report a SIGINT
};

struct Invocation {
    std::string command;            // "list", "info", "import", … ; "help" when asked for help
    std::vector<std::string> words; // what follows the command, options removed
    bool json = false;
    bool yes = false;
    bool quiet = false;
    bool verbose = false;
    bool exact = false;                      // restore: slots empty in the backup are erased
    bool verify = false;                     // export: every written loop is read back
    std::optional<std::string> output;       // -o DIR
    std::optional<std::string> name;         // --name TEXT
    std::optional<std::string> slot;         // --slot N
    std::optional<std::string> from;         // --from N
    std::optional<std::string> device;       // --device simulated
    std::optional<std::string> state;        // --state DIR
    std::optional<std::string> transferSize; // --transfer-size BYTES

    // The invocation, or a line saying what is wrong with it (in error).
    static Invocation parse(const std::vector<std::string> &arguments, std::string &error);
};

// The help text, lines of at most 80 columns.
const char *usageText();
