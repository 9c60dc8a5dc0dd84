#pragma once
// Progress reports arrive from a transfer thread after every 1024-byte chunk, far more
// often than a window can redraw. The coalescer keeps only the newest fraction and has at
// most one showing of it waiting on the main loop at any time, so the main loop is never
// flooded and the last fraction reported is always the one shown last.

#include <atomic>
#include <functional>
#include <memory>

class ProgressCoalescer : public std::enable_shared_from_this<ProgressCoalescer> {
public:
    using Display = std::function<void(double fraction)>;

    // display runs on the main loop.
    static std::shared_ptr<ProgressCoalescer> create(Display display);

    // Any thread.
    void report(double fraction);

private:
    explicit ProgressCoalescer(Display display) : display_(std::move(display)) {}
    void show();

    Display display_;
    std::atomic<double> latest_ = 0.0;
    std::atomic<bool> pending_ = false;
};
