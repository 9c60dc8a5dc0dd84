// ZVKUSBDevice: firmware flashing, in two halves around the device's re-entry in update mode.

#include <ZVKDevice/ZVKUSBDevice.h>

#include <ZVKDevice/ZVKChecksum.h>
#include <ZVKDevice/ZVKDispatch.h>

#include <algorithm>
#include <limits>

// The record is the image length as four little-endian bytes, then its SHA-256 digest. A length of
// 70000 (0x11170) is stored as 70 11 01 00; the size limit keeps the length within those four
// bytes.
std::optional<std::array<uint8_t, ZVKUSBCheckRecordLength>> ZVKUSBDevice::checkRecord(std::span<const uint8_t> image)
{
    if (image.empty() || image.size() > std::numeric_limits<uint32_t>::max())
        return std::nullopt;
    const auto digest = ZVKSHA256(image);
    if (!digest)
        return std::nullopt;
    std::array<uint8_t, ZVKUSBCheckRecordLength> record{};
    const auto length = static_cast<uint32_t>(image.size());
    for (size_t i = 0; i < 4; ++i)
        record[i] = static_cast<uint8_t>(length >> (8 * i));
    std::copy(digest->begin(), digest->end(), record.begin() + 4);
    return record;
}

void ZVKUSBDevice::setFlash(std::optional<ZVKFirmwareFlash> flash)
{
    std::lock_guard guard(lock());
    flash_ = std::move(flash);
    // A new generation makes timeouts armed for an earlier flash recognise that they are stale.
    ++flashGeneration_;
}

// True means only that the update was queued; its outcome goes to completion later. On false,
// completion is not called.
bool ZVKUSBDevice::flashFirmware(std::vector<uint8_t> image, std::function<void(bool)> completion)
{
    if (!completion || image.empty())
        return false;
    if (!claimBatch(FirmwareOperation))
        return false;
    ZVKDispatchAsync(ZVKQueue::HighPriority,
                     [this, pending = ZVKFirmwareFlash{std::move(image), std::move(completion)}]() mutable {
                         // Held across both calls, so no plug notice or timeout can act on the
                         // stored flash before the first half has run.
                         std::lock_guard guard(lock());
                         setFlash(std::move(pending));
                         beginFirmwareUpdate();
                     });
    return true;
}

// The completion must not live inside flash_, which is destroyed before the call; callers pass a
// copy or one they have moved out. operation_ is cleared first, so the callback finds the driver
// idle.
void ZVKUSBDevice::failFirmwareUpdate(const std::function<void(bool)> &completion)
{
    flash_.reset();
    operation_ = NoOperation;
    completion(false);
}

void ZVKUSBDevice::armFirmwareReentryTimeout()
{
    const uint64_t generation = flashGeneration_;
    // The completion runs on a worker, never on the main loop.
    const auto giveUp = [this, generation] {
        ZVKDispatchAsync(ZVKQueue::HighPriority, [this, generation] {
            std::lock_guard guard(lock());
            // Nothing to do if the second half has already taken flash_, or if a later flash has
            // replaced the one this timer was armed for.
            if (!flash_ || flashGeneration_ != generation)
                return;
            const auto completion = flash_->completion;
            failFirmwareUpdate(completion);
        });
    };
    ZVKCurrentMainLoop().postAfter(FirmwareReentryTimeout, whileAlive(giveUp));
}

bool ZVKUSBDevice::beginFirmwareUpdate()
{
    std::lock_guard guard(lock());
    if (!flash_) {
        operation_ = NoOperation;
        return false;
    }
    if (!flash_->completion) {
        flash_.reset();
        operation_ = NoOperation;
        return false;
    }
    const auto completion = flash_->completion;
    // Outside update mode, only the request to enter it is sent, and flash_ stays for the worker
    // that plugged starts. A device already in update mode does not have to re-enter, so both
    // halves run in one go.
    if (stage() != ZVKUSBStageUpdate) {
        if (!ZVKUSBAccepted(control(ZVKUSBCommand::EnterUpdate))) {
            failFirmwareUpdate(completion);
            return false;
        }
        // The device now leaves and comes back in update mode; its arrival starts the
        // second half. A device that never does so must not keep the driver busy for good.
        armFirmwareReentryTimeout();
        return true;
    }
    if (!ZVKUSBAccepted(control(ZVKUSBCommand::BlankUpdate))) {
        failFirmwareUpdate(completion);
        return false;
    }
    completeFirmwareUpdate();
    return true;
}

bool ZVKUSBDevice::completeFirmwareUpdate()
{
    std::lock_guard guard(lock());
    // Taking the flash out ensures that it is sent once. The reset is needed because a moved-from
    // optional still holds a value and would pass for a pending update.
    std::optional<ZVKFirmwareFlash> pending = std::move(flash_);
    flash_.reset();
    if (!pending || !pending->completion) {
        operation_ = NoOperation;
        return false;
    }
    const std::span<const uint8_t> image = pending->firmware;
    const auto record = checkRecord(image);
    // The record is computed before the device is asked for anything, so an image that cannot be
    // hashed fails without a command being sent.
    if (!record || !ZVKUSBAccepted(control(ZVKUSBCommand::EnterUpdate))) {
        failFirmwareUpdate(pending->completion);
        return false;
    }
    ZVKCurrentClock().sleep(FirmwareOpenPause);
    if (!write(image)) {
        failFirmwareUpdate(pending->completion);
        return false;
    }
    ZVKCurrentClock().sleep(FirmwareImagePause);
    // The order is fixed: image, then ImageSent, then the check record. The update counts as done
    // only once the record has been written in full.
    if (!ZVKUSBAccepted(control(ZVKUSBCommand::ImageSent)) || !write(*record)) {
        failFirmwareUpdate(pending->completion);
        return false;
    }
    operation_ = NoOperation;
    pending->completion(true);
    return true;
}
