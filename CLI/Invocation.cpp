/*
 * Turns the command line into an Invocation in a single pass, driven by two tables: one says which
 * options exist and whether they take a value, the other which command accepts which of them. Each
 * option is stored as soon as it is read and its long name is remembered, because the command may
 * come after its options. Whether the command takes them is therefore judged at the end, after
 * help has been dealt with. The words after the command are passed on uninterpreted, for the
 * command itself to check.
 */
#include "Invocation.h"

#include <map>
#include <set>

namespace {

enum class Kind { Flag, Value };

struct Option {
    Kind kind;
    // 0 stands for an option without a short form.
    char shortName;
};

const std::map<std::string, Option> &options()
{
    static const std::map<std::string, Option> all{
        {"json", {Kind::Flag, 0}},      {"yes", {Kind::Flag, 'y'}},  {"quiet", {Kind::Flag, 'q'}},
        {"verbose", {Kind::Flag, 'v'}}, {"help", {Kind::Flag, 'h'}}, {"output", {Kind::Value, 'o'}},
        {"name", {Kind::Value, 0}},     {"slot", {Kind::Value, 0}},  {"from", {Kind::Value, 0}},
        {"device", {Kind::Value, 0}},   {"state", {Kind::Value, 0}}, {"transfer-size", {Kind::Value, 0}},
        {"exact", {Kind::Flag, 0}},     {"verify", {Kind::Flag, 0}},
    };
    return all;
}

// The options each command takes beyond the ones every command takes.
const std::map<std::string, std::set<std::string>> &commands()
{
    // A command with an empty set still takes the options in everyCommand. A command missing from
    // this table is reported as unknown.
    static const std::map<std::string, std::set<std::string>> all{
        {"list", {"json"}},
        {"info", {"json"}},
        {"import", {"output", "name", "transfer-size"}},
        {"export", {"slot", "from", "yes", "verify", "transfer-size"}},
        {"backup", {"transfer-size"}},
        {"restore", {"exact", "yes", "transfer-size"}},
        {"verify", {"transfer-size"}},
        {"erase", {"yes"}},
        {"firmware", {"yes"}},
        {"doctor", {}},
        {"help", {}},
    };
    return all;
}

const std::set<std::string> everyCommand{"quiet", "verbose", "help", "device", "state"};

// Gives "output" for 'o' and an empty string for a letter no option has; the empty name then fails
// the option lookup like any unknown one.
std::string longNameOf(char shortName)
{
    for (const auto &[name, option] : options())
        if (option.shortName == shortName)
            return name;
    return {};
}

// Expects a name that is in the options table; any other would be dropped without a word. A new
// option therefore needs an entry there, one in the command table or everyCommand, and a field
// here.
void set(Invocation &invocation, const std::string &name, const std::string &value)
{
    std::map<std::string, std::optional<std::string> *> values{
        {"output", &invocation.output},
        {"name", &invocation.name},
        {"slot", &invocation.slot},
        {"from", &invocation.from},
        {"device", &invocation.device},
        {"state", &invocation.state},
        {"transfer-size", &invocation.transferSize},
    };
    // A value option given twice keeps the last value.
    if (const auto found = values.find(name); found != values.end()) {
        *found->second = value;
        return;
    }
    bool *flag = name == "json"      ? &invocation.json
                 : name == "yes"     ? &invocation.yes
                 : name == "quiet"   ? &invocation.quiet
                 : name == "verbose" ? &invocation.verbose
                 : name == "exact"   ? &invocation.exact
                 : name == "verify"  ? &invocation.verify
                                     : nullptr;
    if (flag)
        *flag = true;
    else if (name == "help")
        invocation.command = "help";
}

} // namespace

// On failure error is set and an empty Invocation comes back; on success error is left untouched,
// so the caller should pass it in empty.
Invocation Invocation::parse(const std::vector<std::string> &arguments, std::string &error)
{
    Invocation invocation;
    std::vector<std::string> given; // long names, in order
    bool optionsEnd = false;
    std::string command;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        // After "--" everything is a word, even with a leading dash, and so is a lone "-". The
        // first word becomes the command, the rest go to it.
        if (optionsEnd || argument == "-" || argument.size() < 2 || argument[0] != '-') {
            if (command.empty())
                command = argument;
            else
                invocation.words.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnd = true;
            continue;
        }
        std::string name;
        std::optional<std::string> value;
        if (argument[1] == '-') {
            // Splits at the first equals sign: "--name=a=b" gives the name "name" and the value
            // "a=b". "--name=" gives an empty value, which still counts as given.
            const size_t equals = argument.find('=');
            name = argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            if (equals != std::string::npos)
                value = argument.substr(equals + 1);
        } else {
            // Short options cannot be bundled or joined to a value: "-qv" and "-oDIR" get an empty
            // name and are refused as unknown.
            name = argument.size() == 2 ? longNameOf(argument[1]) : std::string();
        }
        const auto option = options().find(name);
        if (option == options().end()) {
            error = "unknown option " + argument;
            return {};
        }
        if (option->second.kind == Kind::Value && !value) {
            if (i + 1 >= arguments.size()) {
                error = "option --" + name + " needs a value";
                return {};
            }
            // The next argument is taken whatever it looks like, so "-o -v" makes "-v" the folder;
            // the increment keeps it from being read again as an option.
            value = arguments[++i];
        } else if (option->second.kind == Kind::Flag && value) {
            error = "option --" + name + " takes no value";
            return {};
        }
        given.push_back(name);
        set(invocation, name, value.value_or(std::string()));
    }

    // Comes before the checks on command and options, so "list --help" and a line without a
    // command both lead to the help text. An unknown option has already failed by now.
    if (invocation.command == "help" || command == "help" || command.empty()) {
        invocation.command = "help";
        return invocation;
    }
    const auto accepted = commands().find(command);
    if (accepted == commands().end()) {
        error = "unknown command \"" + command + "\"";
        return {};
    }
    for (const std::string &name : given) {
        if (!everyCommand.contains(name) && !accepted->second.contains(name)) {
            error = command + " takes no --" + name;
            return {};
        }
    }
    if (invocation.quiet && invocation.verbose) {
        error = "--quiet and --verbose exclude each other";
        return {};
    }
    invocation.command = command;
    return invocation;
}

const char *usageText()
{
    // Written by hand and not built from the tables above, so a change to an option or a command
    // has to be made here as well.
    return R"(Usage: zvk7210-cli COMMAND [OPTIONS]

The ZVK7210 loop device from a terminal and from scripts.

Commands:
  list [--json]                   the twenty slots and the space left
  info [--json]                   device found, firmware version, stage, busy
  import SLOT... [-o DIR] [--name TEXT]
                                  write loops as WAV files into DIR (default .)
  export FILE --slot N [--yes]    convert FILE and write it into slot N
  export FILE... --from N [--yes] write the files into slots N, N+1, ...
                                  (--verify: read every written loop back)
  backup [DIR]                    every loop into a new dated folder in DIR
  restore DIR [--exact] [--yes]   write a backup back and read it back
                                  (--exact: also empty slots it has empty)
  verify DIR                      compare a backup with the device
  erase SLOT... [--yes]           empty the slots
  firmware check                  look for newer firmware on the maker's server
  firmware install [FILE] [--yes] install the update found, or FILE
  doctor                          check this computer's access to the device

Slots are numbers from 1 to 20 and ranges of them: 1-4,7 12
Replacing or erasing a loop needs --yes, or an answer on a terminal.

Options:
  --device simulated  a simulated ZVK7210 (also ZVK7210_DEVICE=simulated)
  --state DIR         keep the simulated device's slots in DIR between runs
  --transfer-size N   import and export: bytes of each queued USB transfer, a
                      multiple of 512 (default 65536); 64k and 1024 work too
  -q, --quiet         print nothing but errors
  -v, --verbose       say what happens, loop by loop
  -h, --help          this text

Exit status: 0 done, 1 failed, 2 bad usage, 3 no device, 130 interrupted.
)";
}
