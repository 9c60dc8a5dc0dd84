#pragma once

#include <functional>

// Serves window events, the main loop's tasks and what workers post back until the condition
// holds or wallSeconds of real time have passed; returns the condition. On a simulated bus
// virtual time moves on a little at a time as well, so the framework's delays and polls come
// at once. Qt's animations move by the same steps (see stepAnimationsWithTests); Qt's own
// timers keep wall time. The limit only ends a test that hangs.
bool waitUntil(const std::function<bool()> &condition, double wallSeconds = 120.0);

// Lets the given seconds of virtual time pass in the same steps, serving everything on the
// way: for a test that looks at what an animation or a delay has done after a while.
void passVirtualTime(double seconds);

// Puts Qt's animations on the tests' time line, before any has started: they move only by
// the steps of waitUntil and passVirtualTime, never by the wall clock. The test programs'
// main calls it once the application exists.
void stepAnimationsWithTests();
