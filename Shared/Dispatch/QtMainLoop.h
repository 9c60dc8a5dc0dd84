#pragma once
// The framework's main loop on the Qt event loop: framework tasks run on the GUI thread,
// between Qt's own events.

#include <ZVKDevice/ZVKDispatch.h>

class QtMainLoop final : public ZVKMainLoop {
public:
    void post(ZVKTask task) override;
    void postAfter(double seconds, ZVKTask task) override;
    bool isCurrentThread() const override;
};
