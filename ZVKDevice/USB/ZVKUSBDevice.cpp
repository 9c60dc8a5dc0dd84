// ZVKUSBDevice: construction, transport and the connection's lifecycle.

#include <ZVKDevice/ZVKUSBDevice.h>

#include <ZVKDevice/ZVKDispatch.h>
#include <ZVKDevice/ZVKLog.h>
#include <ZVKDevice/ZVKPlatform.h>

#include <algorithm>

ACK7210 ACK7210::fromBytes(std::span<const uint8_t> bytes)
{
    // The zeroed record makes the fixed offsets below readable for input of any length: missing
    // bytes read as 0 and surplus ones are dropped.
    std::array<uint8_t, ZVKUSBAnswerLength> record{};
    std::copy_n(bytes.begin(), std::min(bytes.size(), record.size()), record.begin());
    ACK7210 answer;
    std::copy_n(record.begin(), answer.tag.size(), answer.tag.begin());
    // Status and stage are signed, so a byte of 0xFF becomes -1.
    answer.status = static_cast<int8_t>(record[4]);
    answer.stage = static_cast<int8_t>(record[5]);
    answer.counter = record[6];
    answer.spare = record[7];
    return answer;
}

std::unique_ptr<ZVKUSBDevice> ZVKUSBDevice::device()
{
    return std::make_unique<ZVKUSBDevice>();
}

ZVKUSBDevice::ZVKUSBDevice()
{
    setModel(USBModel);
}

ZVKUSBDevice::~ZVKUSBDevice() = default;

bool ZVKUSBDevice::uart() const
{
    return false;
}
uint16_t ZVKUSBDevice::vendor() const
{
    return 0x308A;
}
uint16_t ZVKUSBDevice::product() const
{
    return 0x0104;
}
uint16_t ZVKUSBDevice::statusFrequency() const
{
    return 5;
}

// --- Transport ---

bool ZVKUSBDevice::succeeded(ZVKTransferResult result, uint8_t pipe)
{
    // Clearing the stall readies the pipe for the next transfer; the timed-out one is not retried
    // and still counts as failed. Callers must have checked connection_, which is used here
    // without a test.
    if (result == ZVKTransferResult::Timeout) {
        ZVKLog("TIMEOUT");
        connection_->clearPipeStallBothEnds(pipe);
    }
    return result == ZVKTransferResult::Success;
}

std::optional<std::vector<uint8_t>> ZVKUSBDevice::control(uint8_t code, uint8_t request, uint16_t value, uint16_t index,
                                                          uint16_t length)
{
    // Bytes the device did not send read as 0.
    size_t received = 0;
    return control({code, request, value, index, length}, received);
}

// The other control overloads and query end up here. The lock is held for the whole transfer, so
// decore cannot drop the connection in the middle of it. A short answer is still a success, padded
// with the zeros the buffer starts with; received tells the caller how much really came.
std::optional<std::vector<uint8_t>> ZVKUSBDevice::control(const ZVKSetupPacket &setup, size_t &received)
{
    std::lock_guard guard(lock());
    received = 0;
    std::vector<uint8_t> answer(setup.length);
    if (!connection_)
        return std::nullopt;
    if (!succeeded(connection_->control(setup, answer, received), 0))
        return std::nullopt;
    return answer;
}

std::optional<std::vector<uint8_t>> ZVKUSBDevice::query(uint8_t code, uint16_t length)
{
    // A status answer cut short would read as empty slots: loops that are there would look
    // free to be written over.
    size_t received = 0;
    auto answer = control({code, ZVKUSBRequest, 1, 0, length}, received);
    // If 64 bytes were asked for and 60 came, control succeeds with 4 padded zeros, and only this
    // comparison turns that into a failure.
    if (!answer || received < length)
        return std::nullopt;
    return answer;
}

// An empty result means the transfer itself failed. A refusal by the device arrives as an ordinary
// answer, so callers must also look at its contents.
std::optional<ACK7210> ZVKUSBDevice::control(uint8_t code, uint8_t request, uint16_t value, uint16_t index)
{
    const auto answer = control(code, request, value, index, ZVKUSBAnswerLength);
    if (!answer)
        return std::nullopt;
    return ACK7210::fromBytes(*answer);
}

std::optional<ACK7210> ZVKUSBDevice::control(uint8_t code, uint16_t value, uint16_t index)
{
    return control(code, ZVKUSBRequest, value, index);
}

std::optional<ACK7210> ZVKUSBDevice::control(uint8_t code)
{
    return control(code, ZVKUSBRequest, 1, 0);
}

bool ZVKUSBDevice::read(std::span<uint8_t> into)
{
    if (into.empty())
        return false;
    std::lock_guard guard(lock());
    if (!connection_)
        return false;
    size_t transferred = 0;
    // A short read would leave a hole in the audio: it is a failure like any other.
    return succeeded(connection_->readPipe(ZVKUSBReadPipe, into, transferred), ZVKUSBReadPipe)
           && transferred == into.size();
}

// Returns either exactly length bytes or nothing, since the span overload rejects a short read.
std::optional<std::vector<uint8_t>> ZVKUSBDevice::read(uint32_t length)
{
    if (length == 0)
        return std::nullopt;
    std::vector<uint8_t> buffer(length);
    if (!read(std::span<uint8_t>(buffer)))
        return std::nullopt;
    return buffer;
}

// A partly accepted write is a failure too, although the device may already have taken some of the
// bytes.
bool ZVKUSBDevice::write(std::span<const uint8_t> data)
{
    if (data.empty())
        return false;
    std::lock_guard guard(lock());
    if (!connection_)
        return false;
    size_t transferred = 0;
    return succeeded(connection_->writePipe(ZVKUSBWritePipe, data, transferred), ZVKUSBWritePipe)
           && transferred == data.size();
}

void ZVKUSBDevice::abortBulkTransfer(uint8_t pipe, bool clearPipeStall)
{
    std::lock_guard guard(lock());
    if (!connection_)
        return;
    connection_->abortPipe(pipe);
    if (clearPipeStall)
        connection_->clearPipeStall(pipe);
}

// --- Connection ---

bool ZVKUSBDevice::core(ZVKService &service)
{
    std::lock_guard guard(lock());
    // Drops the former connection before opening the next, along with the cached version, which
    // may belong to another device. decore takes the lock again, so the lock must be recursive.
    decore();
    connection_ = service.openUSB();
    return connection_ != nullptr;
}

void ZVKUSBDevice::decore()
{
    std::lock_guard guard(lock());
    connection_.reset();
    cache().version.reset();
}

// Serves the first device of the notice: opens it, asks for its stage, then tells the listener if
// the stage is update or normal. The lock is held throughout, including during the listener's
// callback.
void ZVKUSBDevice::plugged(ZVKServiceIterator &iterator)
{
    ZVKLog("PLUGGED (7210)");
    std::lock_guard guard(lock());
    if (auto service = iterator.next(); service && core(*service)) {
        if (const auto answer = control(ZVKUSBCommand::Stage)) {
            // Stored before the listener is called, so the callback finds the new stage in
            // state().
            state().stage = answer->stage;
            if (answer->stage == ZVKUSBStageUpdate) {
                // A device back in update mode may be an update waiting for its second half.
                ZVKDispatchAsync(ZVKQueue::HighPriority, [this] {
                    // The worker waits here until plugged lets go of the lock. flash_ is tested
                    // only after that, because the re-entry timeout may have dropped the update in
                    // the meantime.
                    std::lock_guard workerGuard(lock());
                    if (flash_)
                        completeFirmwareUpdate();
                });
            }
            if (answer->stage == ZVKUSBStageUpdate || answer->stage == ZVKUSBStageNormal) {
                if (auto listener = delegate())
                    listener->deviceIsConnected(*this);
            }
        }
    }
    // Reading the notice to its end re-arms it; further devices in it are not served.
    while (iterator.next()) {}
}

// Closes the connection and sets the stage to 0, which disconnected() reports, before the listener
// hears of it. flash_ is left alone on purpose of the update sequence: the device has to leave and
// return between the two halves, and the image must still be there.
void ZVKUSBDevice::unplugged(ZVKServiceIterator &iterator)
{
    ZVKLog("UNPLUGGED");
    std::lock_guard guard(lock());
    decore();
    state().stage = 0;
    if (auto listener = delegate())
        listener->deviceHasBeenDisconnected(*this);
    while (iterator.next()) {}
}

bool ZVKUSBDevice::factoryBlank()
{
    return stage() == ZVKUSBStageUpdate;
}
bool ZVKUSBDevice::disconnected()
{
    return stage() == 0;
}
// Only sets a flag and takes no lock, so it need not wait for a transfer that is holding it.
void ZVKUSBDevice::cancelTransfer()
{
    cancel_ = true;
}

uint8_t ZVKUSBDevice::autoincrement() const
{
    std::lock_guard guard(lock());
    return autoincrement_;
}

void ZVKUSBDevice::setAutoincrement(uint8_t value)
{
    std::lock_guard guard(lock());
    autoincrement_ = value;
}
