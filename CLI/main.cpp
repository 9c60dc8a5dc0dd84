// zvk7210-cli: the ZVK7210 from a terminal and from scripts.

#include "Commands.h"
#include "Interrupt.h"
#include "Invocation.h"
#include "Session.h"
#include "Terminal.h"

#include <QCoreApplication>

#include <cstdio>
#include <map>
#include <unistd.h>

namespace {

using Command = int (*)(const Invocation &, Session &, Terminal &);

const std::map<std::string, Command> &deviceCommands()
{
    static const std::map<std::string, Command> all{
        {"list", listCommand},     {"info", infoCommand},       {"import", importCommand},
        {"export", exportCommand}, {"erase", eraseCommand},     {"firmware", firmwareCommand},
        {"backup", backupCommand}, {"restore", restoreCommand}, {"verify", verifyCommand},
    };
    return all;
}

int run(int argc, char **argv)
{
    // The librarian's names, so that both programs read the same settings and caches.
    QCoreApplication::setOrganizationName(QStringLiteral("ZVK"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("zvk.com"));
    QCoreApplication::setApplicationName(QStringLiteral("ZVK7210"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZVK7210_VERSION));
    QCoreApplication app(argc, argv);

    std::string error;
    const Invocation invocation = Invocation::parse(std::vector<std::string>(argv + 1, argv + argc), error);
    Terminal terminal(invocation.quiet     ? Terminal::Level::Quiet
                      : invocation.verbose ? Terminal::Level::Verbose
                                           : Terminal::Level::Normal);
    if (!error.empty()) {
        terminal.fail(error);
        std::fprintf(stderr, "Try \"zvk7210-cli --help\".\n");
        return ExitUsage;
    }
    if (invocation.command == "help") {
        std::fputs(usageText(), stdout);
        return ExitDone;
    }
    if (invocation.command == "doctor")
        return doctorCommand(invocation, terminal);

    int status = ExitDone;
    const std::unique_ptr<Session> session = Session::open(invocation, error, &status);
    if (!session) {
        terminal.fail(error);
        return status;
    }
    return deviceCommands().at(invocation.command)(invocation, *session, terminal);
}

} // namespace

int main(int argc, char **argv)
{
    Interrupt::install();
    const int status = run(argc, argv);
    std::fflush(stdout);
    std::fflush(stderr);
    // The framework's device objects, timers and threads live as long as the process, as
    // in the librarian; ending here spares them a teardown they were never built for.
    ::_exit(status);
}
