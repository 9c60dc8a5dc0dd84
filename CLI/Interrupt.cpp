/*
 * Shares a stop flag, a signal number, a pipe and a handler between a detached watcher thread and
 * the rest of the program. The signals are blocked before the watcher starts, because sigwait
 * needs them blocked. The watcher stores the number before it raises the flag, so whoever sees the
 * flag also gets the right exit status.
 */
#include "Interrupt.h"

#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace Interrupt {
namespace {

std::atomic<bool> stop = false;
std::atomic<int> signalNumber = SIGINT;
int pipeEnds[2] = {-1, -1};
std::mutex handlerMutex;
std::function<void()> handler;

sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

void watch()
{
    const sigset_t set = stopSignals();
    while (true) {
        int number = 0;
        if (sigwait(&set, &number) != 0)
            continue;
        signalNumber = number;
        // Only the first signal writes, and one unread byte keeps the descriptor readable; the
        // handler runs again for each signal.
        if (!stop.exchange(true)) {
            const char byte = 1;
            [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &byte, 1);
        }
        std::lock_guard guard(handlerMutex);
        if (handler)
            handler();
    }
}

} // namespace

void install()
{
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return;
    std::thread(watch).detach();
}

bool requested()
{
    return stop;
}

const std::atomic<bool> *flag()
{
    return &stop;
}

int descriptor()
{
    return pipeEnds[0];
}

int exitStatus()
{
    return 128 + signalNumber;
}

void setHandler(std::function<void()> newHandler)
{
    std::lock_guard guard(handlerMutex);
    handler = std::move(newHandler);
    if (handler && stop)
        handler();
}

} // namespace Interrupt
