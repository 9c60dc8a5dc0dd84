#include "WaitUntil.h"

#include "SimulatedBus.h"

#include <QAnimationDriver>
#include <QCoreApplication>
#include <QtCore/private/qabstractanimation_p.h>

#include <chrono>
#include <thread>

namespace {
// Small against every delay the framework and the flows use, so none is overshot by much.
constexpr double VirtualStepSeconds = 0.05;
constexpr int VirtualStepMilliseconds = static_cast<int>(VirtualStepSeconds * 1000);

// Ticks Qt's animations once a step. Qt's animation timer is told to count each tick as one
// step whatever the clocks say (its consistent timing), so no wall time between two ticks,
// or between two animations, reaches an animation.
class SteppedAnimationDriver final : public QAnimationDriver {
public:
    qint64 elapsed() const override { return elapsed_; }
    void step()
    {
        elapsed_ += VirtualStepMilliseconds;
        advance();
    }

private:
    qint64 elapsed_ = 0;
};

SteppedAnimationDriver *installedDriver = nullptr;

// One step of virtual time for everything the tests move: the bus's main loop and clock
// when a bus is in place, and Qt's animations.
void step(SimulatedBus *bus)
{
    if (bus)
        bus->loop->advance(VirtualStepSeconds);
    if (installedDriver)
        installedDriver->step();
}
} // namespace

void stepAnimationsWithTests()
{
    if (installedDriver)
        return;
    QUnifiedTimer *timer = QUnifiedTimer::instance(true);
    timer->setTimingInterval(VirtualStepMilliseconds);
    timer->setConsistentTiming(true);
    // It lives as long as the application.
    installedDriver = new SteppedAnimationDriver;
    installedDriver->install();
}

void passVirtualTime(double seconds)
{
    SimulatedBus *bus = SimulatedBus::installed();
    for (double passed = 0.0; passed + VirtualStepSeconds / 2 < seconds; passed += VirtualStepSeconds) {
        QCoreApplication::processEvents();
        if (bus)
            bus->loop->runUntilIdle();
        step(bus);
    }
    QCoreApplication::processEvents();
}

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
        step(bus);
        // Lets the workers run on a busy machine.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
