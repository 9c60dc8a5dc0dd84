#pragma once
// One batch on the device as a command waits for it: the running byte count from the
// device's worker thread, the progress bar meanwhile, and a stop request passed on to
// the device as the librarian's Cancel passes it.

#include "Backup/ReadBack.h"

#include <ZVKDevice/ZVKStatus.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

struct Invocation;
class Session;
class Terminal;
class ZVKUSBDevice;

class Transfer {
public:
    Transfer(ZVKUSBDevice &device, Terminal &terminal, uint64_t totalBytes);
    ~Transfer();
    Transfer(const Transfer &) = delete;
    Transfer &operator=(const Transfer &) = delete;

    // From the batch's callbacks, on its worker thread.
    void progress(uint64_t bytesSoFar);
    void finished(uint8_t count);

    // Blocks until the batch has called its completion; its count.
    uint8_t wait();

private:
    Terminal &terminal_;
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t done_ = 0;
    bool finished_ = false;
    uint8_t count_ = 0;
};

// Sets the size of the device's queued bulk transfers from --transfer-size ("4096", "64k");
// nothing to do without one. False, with a line in error, for a size the device cannot take.
bool applyTransferSize(ZVKUSBDevice &device, const std::optional<std::string> &size, std::string &error);

// The session's device set up for a loop transfer (--transfer-size applied) and its loop
// table; nothing, with the line said and the exit status in status, when there is no
// device, the size is refused or the table cannot be read.
struct TransferStart {
    ZVKUSBDevice *device = nullptr;
    std::map<int32_t, ZVKLoop> loops;
};
std::optional<TransferStart> startTransfer(const std::string &command, const Invocation &invocation, Session &session,
                                           Terminal &terminal, int &status);

// Reads the written slots back with the progress bar and compares each with what it should
// hold. Every slot is NotRead when the device does not start the read-back.
ReadBack::Outcomes readBack(ZVKUSBDevice &device, Terminal &terminal, const ReadBack::Expectations &expectations);
// The slots whose read-back was not equal, named on standard error after "<command>: " as
// differing from what they should hold (such as "what was written"); true when there are none.
bool allReadBackEqual(const std::string &command, const ReadBack::Outcomes &outcomes, const std::string &shouldHold,
                      Terminal &terminal);

// Waits for the device's batch to let go of it after its completion: an erase batch calls
// its completion before it does.
void waitUntilFree(ZVKUSBDevice &device);
