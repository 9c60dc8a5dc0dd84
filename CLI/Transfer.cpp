#include "Transfer.h"

#include "Interrupt.h"
#include "Invocation.h"
#include "Session.h"
#include "Terminal.h"

#include <ZVKDevice/ZVKUSBDevice.h>

#include <charconv>
#include <chrono>

namespace {
// How often the bar is drawn again while bytes move.
constexpr auto RedrawInterval = std::chrono::milliseconds(100);
} // namespace

Transfer::Transfer(ZVKUSBDevice &device, Terminal &terminal, uint64_t totalBytes) : terminal_(terminal)
{
    terminal_.beginProgress(totalBytes);
    Interrupt::setHandler([&device, &terminal] {
        device.cancelTransfer();
        terminal.noteAtOnce("Stopping the transfer...");
    });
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

bool applyTransferSize(ZVKUSBDevice &device, const std::optional<std::string> &size, std::string &error)
{
    if (!size)
        return true;
    std::string_view text(*size);
    uint32_t unit = 1;
    if (!text.empty() && (text.back() == 'k' || text.back() == 'K')) {
        unit = 1024;
        text.remove_suffix(1);
    }
    uint32_t count = 0;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), count);
    ZVKUSBBulkPlan plan = ZVKUSBBulkPlan::pipelined();
    plan.transferBytes = count * unit;
    if (text.empty() || failure != std::errc() || end != text.data() + text.size() || count > UINT32_MAX / unit
        || !device.setBulkPlan(plan)) {
        error = "--transfer-size " + *size + ": the device takes whole 512-byte packets, at most "
                + std::to_string(16 * 1024 * 1024 / plan.inFlight) + " bytes";
        return false;
    }
    return true;
}

std::optional<TransferStart> startTransfer(const std::string &command, const Invocation &invocation, Session &session,
                                           Terminal &terminal, int &status)
{
    ZVKUSBDevice *device = session.device();
    if (!device) {
        terminal.fail(session.noDeviceText());
        status = ExitNoDevice;
        return std::nullopt;
    }
    std::string error;
    if (!applyTransferSize(*device, invocation.transferSize, error)) {
        terminal.fail(error);
        status = ExitUsage;
        return std::nullopt;
    }
    std::optional<ZVKLoopTable> loops = device->loops();
    if (!loops) {
        terminal.fail(command + ": the ZVK7210 did not give its loop table");
        status = ExitFailed;
        return std::nullopt;
    }
    return TransferStart{device, std::move(*loops)};
}
