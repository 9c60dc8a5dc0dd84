/*
 * Runs the command's side of a device batch: it applies the transfer size, waits with a progress
 * bar while the batch works on the device's worker thread, and reports how a read-back came out.
 * The two threads meet in Transfer, where the worker leaves the byte count and the finished flag
 * under a mutex and the command's thread picks them up. A Transfer is built before its batch
 * starts, because the batch's callbacks refer to it, and must outlive the last of them.
 */
#include "Transfer.h"

#include "Interrupt.h"
#include "Invocation.h"
#include "Session.h"
#include "SlotList.h"
#include "Terminal.h"

#include <ZVKDevice/ZVKUSBDevice.h>

#include <charconv>
#include <chrono>
#include <thread>

namespace {
// How often the bar is drawn again while bytes move.
constexpr auto RedrawInterval = std::chrono::milliseconds(100);
} // namespace

// The stop handler keeps references to device and terminal, so both must outlive this object.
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
    // The handler goes first, so that a later stop request no longer uses the references it
    // captured.
    Interrupt::setHandler({});
    terminal_.endProgress();
}

void Transfer::progress(uint64_t bytesSoFar)
{
    std::lock_guard guard(mutex_);
    done_ = bytesSoFar;
}

// Count and flag change under one lock, so a waiter that sees the flag also sees the count.
// Notifying with the lock held keeps wait() from returning, and its caller from destroying
// changed_, while notify_all() still runs.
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
    // The predicate is tested before sleeping, so a batch that has already finished returns at
    // once. Each timeout yields false and redraws the bar, with the lock released so that the
    // worker's callbacks need not wait for the terminal.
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
    // The product can wrap for a large count, but the test of count against UINT32_MAX / unit
    // comes before setBulkPlan(), so a wrapped size never reaches the device. "64k" gives 64 *
    // 1024 = 65536.
    plan.transferBytes = count * unit;
    // A lone "k" leaves no text, and "12x" stops short of the end; both are refused.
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

ReadBack::Outcomes readBack(ZVKUSBDevice &device, Terminal &terminal, const ReadBack::Expectations &expectations)
{
    // Filling in every slot first lets the early returns below hand back a complete map.
    ReadBack::Outcomes outcomes;
    for (const auto &[slot, expected] : expectations)
        outcomes[slot] = ReadBack::Outcome::NotRead;
    if (expectations.empty() || Interrupt::requested())
        return outcomes;
    terminal.note("Reading back " + std::to_string(expectations.size())
                  + (expectations.size() == 1 ? " loop..." : " loops..."));
    Transfer transfer(device, terminal, ReadBack::bytesToRead(expectations));
    if (!ReadBack::start(
            device, expectations, [&transfer](uint64_t bytes) { transfer.progress(bytes); },
            [&outcomes, &transfer](const ReadBack::Outcomes &all) {
                outcomes = all;
                transfer.finished(0);
            }))
        return outcomes;
    // A stop request may have come before the batch was started, when the handler had nothing to
    // cancel, so it is passed on again here.
    if (Interrupt::requested())
        device.cancelTransfer();
    transfer.wait();
    return outcomes;
}

bool allReadBackEqual(const std::string &command, const ReadBack::Outcomes &outcomes, const std::string &shouldHold,
                      Terminal &terminal)
{
    std::vector<uint8_t> differ, unread;
    for (const auto &[slot, outcome] : outcomes) {
        if (outcome == ReadBack::Outcome::Differs)
            differ.push_back(slot);
        else if (outcome == ReadBack::Outcome::NotRead)
            unread.push_back(slot);
    }
    if (!differ.empty())
        terminal.fail(command + ": slot " + describeSlots(differ) + " differs from " + shouldHold);
    if (!unread.empty())
        terminal.fail(command + ": slot " + describeSlots(unread) + " could not be read back");
    return differ.empty() && unread.empty();
}

void waitUntilFree(ZVKUSBDevice &device)
{
    // The batch sets operation back to 0 right after it releases the device lock.
    while (device.operation() != ZVKUSBDevice::NoOperation)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
