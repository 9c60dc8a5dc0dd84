#pragma once

#include <functional>

// Serves window events, the main loop's tasks and what workers post back until the condition
// holds or wallSeconds of real time have passed; returns the condition. On a simulated bus
// virtual time moves on a little at a time as well, so the framework's delays and polls come
// at once; Qt's own timers keep wall time. The limit only ends a test that hangs.
bool waitUntil(const std::function<bool()> &condition, double wallSeconds = 120.0);
