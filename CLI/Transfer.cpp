#include "Transfer.h"

#include "Interrupt.h"
#include "Terminal.h"

#include <ZVKDevice/ZVKUSBDevice.h>

#include <chrono>

namespace {
// How often the bar is drawn again while bytes move.
constexpr auto RedrawInterval = std::chrono::milliseconds(100);
} // namespace

Transfer::Transfer(ZVKUSBDevice &device, Terminal &terminal, uint64_t totalBytes) : terminal_(terminal)
{
    terminal_.beginProgress(totalBytes);
    Interrupt::setHandler([&device] { device.cancelTransfer(); });
}

Transfer::~Transfer()
{
    Interrupt::setHandler({});
    terminal_.endProgress();
}

void Transfer::progress(uint64_t bytesSoFar)
{
    std::lock_guard guard(mutex_);
    done_ = bytesSoFar;
}

void Transfer::finished(uint8_t count)
{
    std::lock_guard guard(mutex_);
    count_ = count;
    finished_ = true;
    changed_.notify_all();
}

uint8_t Transfer::wait()
{
    std::unique_lock lock(mutex_);
    while (!changed_.wait_for(lock, RedrawInterval, [this] { return finished_; })) {
        const uint64_t done = done_;
        lock.unlock();
        terminal_.showProgress(done);
        lock.lock();
    }
    terminal_.endProgress();
    return count_;
}
