/*
 * Signals reach the event loop through a pipe: the handler writes one byte for each, and a
 * notifier on the read end wakes readSignals, which emits received.
 */
#include "QuitOnSignal.h"

#include <ZVKDevice/ZVKLog.h>

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int writeEnd = -1;

void onSignal(int signal)
{
    // The write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const auto number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(writeEnd, &number, 1);
    errno = saved;
}

} // namespace

QuitOnSignal *QuitOnSignal::install(QObject *parent)
{
    int ends[2];
    // A second call gets null, since writeEnd is already set. Without O_NONBLOCK the handler could
    // block on a full pipe.
    if (writeEnd >= 0 || ::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return nullptr;
    writeEnd = ends[1];
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGTERM, &action, nullptr) != 0 || ::sigaction(SIGINT, &action, nullptr) != 0)
        return nullptr;
    return new QuitOnSignal(ends[0], parent);
}

QuitOnSignal::QuitOnSignal(int readEnd, QObject *parent)
    : QObject(parent), readEnd_(readEnd), notifier_(new QSocketNotifier(readEnd, QSocketNotifier::Read, this))
{
    connect(notifier_, &QSocketNotifier::activated, this, &QuitOnSignal::readSignals);
}

void QuitOnSignal::readSignals()
{
    unsigned char number = 0;
    // Reading stops once the empty pipe makes read fail.
    while (::read(readEnd_, &number, 1) == 1) {
        ZVKLog("SIGNAL " + std::to_string(number) + " :: QUIT");
        emit received(number);
    }
}
