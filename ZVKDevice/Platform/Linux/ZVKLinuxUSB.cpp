#include "Platform/Linux/ZVKLinuxUSB.h"

#include "Platform/Linux/ZVKLinuxLog.h"
#include "Platform/Linux/ZVKLinuxUSBRules.h"

#include <ZVKDevice/ZVKDispatch.h>

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <bitset>
#include <climits>
#include <cstring>
#include <deque>

struct ZVKLinuxUSBBus::Subscription {
    ZVKLinuxUSBBus *bus = nullptr;
    ZVKPlatform::Handler handler;
    libusb_hotplug_callback_handle handle = 0;
    std::mutex mutex;
    // While the registration lists the devices already present, they are collected here
    // for the subscription's first iterator instead of being posted as notices.
    bool enumerating = false;
    std::vector<std::shared_ptr<ZVKService>> present;
};

namespace {
using TransferPointer = std::unique_ptr<libusb_transfer, decltype(&libusb_free_transfer)>;

class LinuxUSBConnection final : public ZVKUSBConnection {
public:
    LinuxUSBConnection(std::shared_ptr<ZVKLinuxUSBBus> bus, libusb_device_handle *handle,
                       ZVKLinuxConfiguration configuration)
        : bus_(std::move(bus)), handle_(handle), configuration_(std::move(configuration))
    {
        claimed_.set(configuration_.firstInterface);
    }

    ~LinuxUSBConnection() override
    {
        // libusb must be done with a transfer before it is freed, and with every transfer
        // before the device is closed.
        for (const auto &transfer : queued_)
            libusb_cancel_transfer(transfer->transfer.get());
        for (const auto &transfer : queued_)
            finish(*transfer);
        for (size_t number = 0; number < claimed_.size(); ++number)
            if (claimed_.test(number))
                libusb_release_interface(handle_, static_cast<int>(number));
        libusb_close(handle_);
    }

    ZVKTransferResult control(const ZVKSetupPacket &setup, std::span<uint8_t> data, size_t &transferred) override
    {
        transferred = 0;
        if (!recipientReady(setup))
            return ZVKTransferResult::Failure;
        const size_t length = std::min<size_t>(setup.length, data.size());
        const bool deviceToHost = (setup.requestType & LIBUSB_ENDPOINT_IN) != 0;
        std::vector<uint8_t> buffer(LIBUSB_CONTROL_SETUP_SIZE + setup.length);
        libusb_fill_control_setup(buffer.data(), setup.requestType, setup.request, setup.value, setup.index,
                                  setup.length);
        if (!deviceToHost)
            std::copy_n(data.begin(), length, buffer.begin() + LIBUSB_CONTROL_SETUP_SIZE);

        Transfer transfer;
        if (!transfer.transfer)
            return ZVKTransferResult::Failure;
        libusb_fill_control_transfer(transfer.transfer.get(), handle_, buffer.data(), nullptr, nullptr,
                                     bus_->timeouts().controlMilliseconds);
        if (!submit(transfer))
            return ZVKTransferResult::Failure;
        const ZVKTransferResult result = finish(transfer);
        transferred = std::min<size_t>(transfer.actualLength(), length);
        if (deviceToHost)
            std::copy_n(buffer.begin() + LIBUSB_CONTROL_SETUP_SIZE, transferred, data.begin());
        return result;
    }

    ZVKTransferResult readPipe(uint8_t pipe, std::span<uint8_t> buffer, size_t &transferred) override
    {
        return bulk(submitBulk(pipe, LIBUSB_ENDPOINT_IN, buffer.data(), buffer.size()), transferred);
    }

    ZVKTransferResult writePipe(uint8_t pipe, std::span<const uint8_t> data, size_t &transferred) override
    {
        // libusb takes one buffer type for both directions; an OUT transfer only reads it.
        return bulk(submitBulk(pipe, LIBUSB_ENDPOINT_OUT, const_cast<uint8_t *>(data.data()), data.size()),
                    transferred);
    }

    bool submitRead(uint8_t pipe, std::span<uint8_t> buffer) override
    {
        return queue(submitBulk(pipe, LIBUSB_ENDPOINT_IN, buffer.data(), buffer.size()));
    }

    bool submitWrite(uint8_t pipe, std::span<const uint8_t> data) override
    {
        return queue(submitBulk(pipe, LIBUSB_ENDPOINT_OUT, const_cast<uint8_t *>(data.data()), data.size()));
    }

    // libusb completes a pipe's transfers in the order they were submitted.
    ZVKBulkCompletion reapPipe(uint8_t pipe) override
    {
        const auto oldest = std::find_if(queued_.begin(), queued_.end(),
                                         [pipe](const auto &transfer) { return transfer->pipe == pipe; });
        if (oldest == queued_.end())
            return {};
        const std::unique_ptr<Transfer> transfer = std::move(*oldest);
        queued_.erase(oldest);
        size_t transferred = 0;
        const ZVKTransferResult result = bulk(transfer, transferred);
        return {result, transferred};
    }

    void abortPipe(uint8_t pipe) override
    {
        const auto endpoint = endpointOfPipe(pipe);
        if (!endpoint)
            return;
        std::lock_guard guard(mutex_);
        for (libusb_transfer *transfer : inflight_)
            if (transfer->endpoint == *endpoint)
                libusb_cancel_transfer(transfer);
    }

    // libusb clears a halt only with CLEAR_FEATURE(ENDPOINT_HALT), which also resets the
    // host's side of the endpoint; there is no host-only variant, so both calls do that.
    void clearPipeStall(uint8_t pipe) override { clearPipeStallBothEnds(pipe); }

    // The control endpoint keeps no halt beyond the request that stalled (the next SETUP
    // clears it), and Linux refuses to clear endpoint 0, so nothing is sent for pipe 0.
    void clearPipeStallBothEnds(uint8_t pipe) override
    {
        if (const auto endpoint = endpointOfPipe(pipe); endpoint && pipe != 0)
            libusb_clear_halt(handle_, *endpoint);
    }

private:
    // One libusb transfer and the flag its callback sets when it is over.
    struct Transfer {
        TransferPointer transfer{libusb_alloc_transfer(0), libusb_free_transfer};
        int completed = 0;
        uint8_t pipe = 0;
        size_t actualLength() const { return static_cast<size_t>(std::max(transfer->actual_length, 0)); }
    };

    // The flag is libusb's int, read by libusb under its own lock and by finish() without
    // one, while the thread that handles the event writes it: both sides use it atomically.
    static void LIBUSB_CALL markCompleted(libusb_transfer *transfer)
    {
        std::atomic_ref<int>(*static_cast<int *>(transfer->user_data)).store(1, std::memory_order_release);
    }

    // Pipe 0 is the control endpoint; pipes 1, 2, ... the first interface's endpoints.
    std::optional<uint8_t> endpointOfPipe(uint8_t pipe) const
    {
        if (pipe == 0)
            return 0;
        if (pipe > configuration_.pipes.size())
            return std::nullopt;
        return configuration_.pipes[pipe - 1];
    }

    // A bulk transfer on the pipe, submitted; empty when the pipe does not go that way or
    // the system refused the transfer.
    std::unique_ptr<Transfer> submitBulk(uint8_t pipe, uint8_t direction, uint8_t *bytes, size_t size)
    {
        const auto endpoint = endpointOfPipe(pipe);
        if (pipe == 0 || !endpoint || (*endpoint & LIBUSB_ENDPOINT_DIR_MASK) != direction || size > INT_MAX)
            return nullptr;
        auto transfer = std::make_unique<Transfer>();
        if (!transfer->transfer)
            return nullptr;
        transfer->pipe = pipe;
        libusb_fill_bulk_transfer(transfer->transfer.get(), handle_, *endpoint, bytes, static_cast<int>(size), nullptr,
                                  nullptr, bus_->timeouts().bulkMilliseconds(size));
        if (!submit(*transfer))
            return nullptr;
        return transfer;
    }

    // Waits for a submitted bulk transfer (empty: one the system refused) to end.
    ZVKTransferResult bulk(const std::unique_ptr<Transfer> &transfer, size_t &transferred)
    {
        transferred = 0;
        if (!transfer)
            return ZVKTransferResult::Failure;
        const ZVKTransferResult result = finish(*transfer);
        transferred = transfer->actualLength();
        // A stalled bulk endpoint stays halted on the device, failing every later transfer,
        // until the host clears the halt: do that as soon as none of the pipe's transfers
        // is left queued, so one stall does not disable the pipe until the device is
        // plugged in again.
        if (transfer->transfer->status == LIBUSB_TRANSFER_STALL)
            stalled_.set(transfer->pipe);
        const bool queued = std::any_of(queued_.begin(), queued_.end(),
                                        [&](const auto &other) { return other->pipe == transfer->pipe; });
        if (stalled_.test(transfer->pipe) && !queued) {
            stalled_.reset(transfer->pipe);
            const uint8_t endpoint = transfer->transfer->endpoint;
            const int cleared = libusb_clear_halt(handle_, endpoint);
            ZVKLinuxLog("USB endpoint 0x%02X stalled; clearing its halt %s", endpoint,
                        cleared == LIBUSB_SUCCESS ? "worked" : libusb_error_name(cleared));
        }
        return result;
    }

    bool queue(std::unique_ptr<Transfer> transfer)
    {
        if (!transfer)
            return false;
        queued_.push_back(std::move(transfer));
        return true;
    }

    // Hands the transfer to libusb, where abortPipe can find it until it is finished.
    bool submit(Transfer &transfer)
    {
        transfer.transfer->user_data = &transfer.completed;
        transfer.transfer->callback = markCompleted;
        {
            std::lock_guard guard(mutex_);
            inflight_.push_back(transfer.transfer.get());
        }
        if (libusb_submit_transfer(transfer.transfer.get()) != LIBUSB_SUCCESS) {
            forget(*transfer.transfer);
            return false;
        }
        return true;
    }

    // Handles libusb events on this thread until the transfer completes; libusb shares the
    // event handling with the bus's event thread. The transfer's own time-out bounds the wait.
    ZVKTransferResult finish(Transfer &transfer)
    {
        while (!std::atomic_ref<int>(transfer.completed).load(std::memory_order_acquire)) {
            const int handled = libusb_handle_events_completed(bus_->context(), &transfer.completed);
            if (handled < 0 && handled != LIBUSB_ERROR_INTERRUPTED)
                libusb_cancel_transfer(transfer.transfer.get());
        }
        forget(*transfer.transfer);
        return ZVKLinuxTransferResult(transfer.transfer->status);
    }

    void forget(libusb_transfer &transfer)
    {
        std::lock_guard guard(mutex_);
        inflight_.erase(std::remove(inflight_.begin(), inflight_.end(), &transfer), inflight_.end());
    }

    // Linux refuses a control request whose recipient does not exist, and claims the
    // interface it names on its own. Doing that here first makes the outcome explicit: a
    // missing recipient fails with one log line; an interface that another driver holds
    // is left alone (never detached) and the request fails, also with one log line.
    // Without this, a loop import (0xE1, index = the loop's channel) fails on real
    // hardware with nothing but EINVAL.
    bool recipientReady(const ZVKSetupPacket &setup)
    {
        const ZVKLinuxControlRecipient recipient =
            ZVKLinuxCheckControlRecipient(setup.requestType, setup.index, configuration_.interfaces);
        switch (recipient.kind) {
        case ZVKLinuxControlRecipient::Unchecked:
            return true;
        case ZVKLinuxControlRecipient::Missing:
            ZVKLog(ZVKLinuxDescribeMissingRecipient(setup.requestType, setup.index));
            return false;
        case ZVKLinuxControlRecipient::Interface:
            break;
        }
        std::lock_guard guard(mutex_);
        if (claimed_.test(recipient.interfaceNumber))
            return true;
        const int claim = libusb_claim_interface(handle_, recipient.interfaceNumber);
        if (claim != LIBUSB_SUCCESS) {
            ZVKLinuxLog("USB request 0x%02X not sent: interface %u (index 0x%04X) is held by another driver or "
                        "program (%s)",
                        setup.requestType, recipient.interfaceNumber, setup.index, libusb_error_name(claim));
            return false;
        }
        claimed_.set(recipient.interfaceNumber);
        return true;
    }

    std::shared_ptr<ZVKLinuxUSBBus> bus_;
    libusb_device_handle *handle_;
    const ZVKLinuxConfiguration configuration_;
    std::mutex mutex_;
    std::bitset<256> claimed_;
    std::vector<libusb_transfer *> inflight_;
    // The queued bulk transfers not yet reaped, oldest first, and the pipes where one of
    // them stalled; only the connection's user (under the device lock) touches them.
    std::deque<std::unique_ptr<Transfer>> queued_;
    std::bitset<256> stalled_;
};

class LinuxUSBService final : public ZVKService {
public:
    LinuxUSBService(std::shared_ptr<ZVKLinuxUSBBus> bus, libusb_device *device)
        : bus_(std::move(bus)), device_(libusb_ref_device(device))
    {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(device_, &descriptor) == LIBUSB_SUCCESS) {
            vendor_ = descriptor.idVendor;
            product_ = descriptor.idProduct;
        }
    }
    ~LinuxUSBService() override { libusb_unref_device(device_); }

    // An ordinary open: a device held by another program, or its first interface bound
    // to a kernel driver, stays theirs (libusb's automatic detach is off by default).
    std::unique_ptr<ZVKUSBConnection> openUSB() override
    {
        libusb_device_handle *handle = nullptr;
        const int opened = libusb_open(device_, &handle);
        if (opened != LIBUSB_SUCCESS) {
            ZVKLinuxLog("USB device %04X:%04X could not be opened (%s)%s", vendor_, product_, libusb_error_name(opened),
                        opened == LIBUSB_ERROR_ACCESS ? ": no permission, are the udev rules installed?" : "");
            return nullptr;
        }
        libusb_config_descriptor *descriptor = nullptr;
        std::optional<ZVKLinuxConfiguration> configuration;
        if (libusb_get_active_config_descriptor(device_, &descriptor) == LIBUSB_SUCCESS) {
            configuration = ZVKLinuxConfigurationFrom(*descriptor);
            libusb_free_config_descriptor(descriptor);
        }
        if (!configuration) {
            ZVKLinuxLog("USB device %04X:%04X has no active configuration with an interface", vendor_, product_);
            libusb_close(handle);
            return nullptr;
        }
        const int claimed = libusb_claim_interface(handle, configuration->firstInterface);
        if (claimed != LIBUSB_SUCCESS) {
            ZVKLinuxLog("USB device %04X:%04X: interface %u is held by another driver or program (%s)", vendor_,
                        product_, configuration->firstInterface, libusb_error_name(claimed));
            libusb_close(handle);
            return nullptr;
        }
        return std::make_unique<LinuxUSBConnection>(bus_, handle, std::move(*configuration));
    }

    std::optional<std::string> calloutPath() const override { return std::nullopt; }
    uint16_t vendor() const override { return vendor_; }
    uint16_t product() const override { return product_; }

private:
    std::shared_ptr<ZVKLinuxUSBBus> bus_;
    libusb_device *device_;
    uint16_t vendor_ = 0;
    uint16_t product_ = 0;
};

// Runs on the event thread (or, while a registration enumerates, on the subscriber's
// thread): hands the notice to the main loop and does nothing else.
int LIBUSB_CALL onHotplug(libusb_context *, libusb_device *device, libusb_hotplug_event, void *userData)
{
    auto *subscription = static_cast<ZVKLinuxUSBBus::Subscription *>(userData);
    const auto bus = subscription->bus->weak_from_this().lock();
    if (!bus)
        return 0;
    std::shared_ptr<ZVKService> service = std::make_shared<LinuxUSBService>(bus, device);
    std::lock_guard guard(subscription->mutex);
    if (subscription->enumerating) {
        subscription->present.push_back(std::move(service));
        return 0;
    }
    ZVKCurrentMainLoop().post([handler = subscription->handler, service = std::move(service)] {
        ZVKServiceList notice({service});
        handler(notice);
    });
    return 0;
}
} // namespace

std::shared_ptr<ZVKLinuxUSBBus> ZVKLinuxUSBBus::open(const ZVKLinuxTimeouts &timeouts)
{
    libusb_context *context = nullptr;
    const int initialised = libusb_init(&context);
    if (initialised != LIBUSB_SUCCESS) {
        ZVKLinuxLog("USB is not available on this system (%s): no USB device will be found",
                    libusb_error_name(initialised));
        return nullptr;
    }
    return std::shared_ptr<ZVKLinuxUSBBus>(new ZVKLinuxUSBBus(context, timeouts));
}

ZVKLinuxUSBBus::ZVKLinuxUSBBus(libusb_context *context, const ZVKLinuxTimeouts &timeouts)
    : context_(context), timeouts_(timeouts), hotplug_(libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) != 0)
{
    if (!hotplug_) {
        ZVKLog("USB hot-plug is not available on this system: devices are looked for once, at start");
        return;
    }
    eventThread_ = std::thread([context, stopping = stopping_] {
        while (!*stopping) {
            timeval interval{1, 0};
            libusb_handle_events_timeout_completed(context, &interval, nullptr);
        }
    });
}

ZVKLinuxUSBBus::~ZVKLinuxUSBBus()
{
    *stopping_ = true;
    for (const auto &subscription : subscriptions_)
        libusb_hotplug_deregister_callback(context_, subscription->handle);
    if (!eventThread_.joinable()) {
        libusb_exit(context_);
        return;
    }
    libusb_interrupt_event_handler(context_);
    if (eventThread_.get_id() == std::this_thread::get_id()) {
        // The last reference went away inside a notice: the thread ends by itself once
        // the callback returns; the context stays behind for the little time left.
        eventThread_.detach();
        return;
    }
    eventThread_.join();
    libusb_exit(context_);
}

std::vector<std::shared_ptr<ZVKService>> ZVKLinuxUSBBus::presentDevices(const ZVKMatching &matching)
{
    std::vector<std::shared_ptr<ZVKService>> present;
    libusb_device **list = nullptr;
    const ssize_t count = libusb_get_device_list(context_, &list);
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[i], &descriptor) == LIBUSB_SUCCESS
            && descriptor.idVendor == matching.vendor && descriptor.idProduct == matching.product)
            present.push_back(std::make_shared<LinuxUSBService>(shared_from_this(), list[i]));
    }
    if (count >= 0)
        libusb_free_device_list(list, 1);
    return present;
}

std::unique_ptr<ZVKServiceIterator> ZVKLinuxUSBBus::subscribe(ZVKNotice notice, const ZVKMatching &matching,
                                                              ZVKPlatform::Handler handler)
{
    const bool publish = notice == ZVKNotice::Publish;
    if (!hotplug_)
        return std::make_unique<ZVKServiceList>(publish ? presentDevices(matching)
                                                        : std::vector<std::shared_ptr<ZVKService>>{});

    auto subscription = std::make_unique<Subscription>();
    subscription->bus = this;
    subscription->handler = std::move(handler);
    subscription->enumerating = publish;
    const int registered = libusb_hotplug_register_callback(
        context_, publish ? LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED : LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT,
        publish ? LIBUSB_HOTPLUG_ENUMERATE : LIBUSB_HOTPLUG_NO_FLAGS, matching.vendor, matching.product,
        LIBUSB_HOTPLUG_MATCH_ANY, onHotplug, subscription.get(), &subscription->handle);
    if (registered != LIBUSB_SUCCESS) {
        ZVKLinuxLog("USB hot-plug subscription for %04X:%04X failed (%s)", matching.vendor, matching.product,
                    libusb_error_name(registered));
        return std::make_unique<ZVKServiceList>();
    }
    std::vector<std::shared_ptr<ZVKService>> present;
    {
        std::lock_guard guard(subscription->mutex);
        subscription->enumerating = false;
        present.swap(subscription->present);
    }
    if (publish && present.empty())
        ZVKLinuxLog("USB %04X:%04X: none attached; waiting for one", matching.vendor, matching.product);
    std::lock_guard guard(mutex_);
    subscriptions_.push_back(std::move(subscription));
    return std::make_unique<ZVKServiceList>(std::move(present));
}
