#include "WaitUntil.h"

#include "SimulatedBus.h"

#include <QCoreApplication>

#include <chrono>
#include <thread>

namespace {
// Small against every delay the framework and the flows use, so none is overshot by much.
constexpr double VirtualStepSeconds = 0.05;
} // namespace

bool waitUntil(const std::function<bool()> &condition, double wallSeconds)
{
    const auto deadline =
        std::chrono::steady_clock::now()
        + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(wallSeconds));
    SimulatedBus *bus = SimulatedBus::installed();
    for (;;) {
        QCoreApplication::processEvents();
        if (bus)
            bus->loop->runUntilIdle();
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        if (bus)
            bus->loop->advance(VirtualStepSeconds);
        // Lets the workers run on a busy machine.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
