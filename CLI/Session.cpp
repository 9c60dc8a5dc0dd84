/*
 * Settles which device a command works on and brings up the framework that serves it. Opening a
 * session first reads the choice of device, then for a simulated one fills its slots and plugs it
 * into a simulated platform, and last starts the main loop and waits until initialization has run
 * there. From then on the delegate's flag, set on that loop, tells the command's thread whether a
 * device can be had.
 */
#include "Session.h"

#include "FrameworkLog.h"
#include "Invocation.h"

#include <ZVKDevice/ZVKDispatch.h>
#include <ZVKDevice/ZVKSimulatedLoopDevice.h>
#include <ZVKDevice/ZVKSimulatedPlatform.h>
#include <ZVKDevice/ZVKUSBDevice.h>

#include <QByteArray>
#include <QString>

#include <atomic>
#include <future>

// Follows the loop device's connection; the framework calls it on its main loop.
class Delegate final : public ZVKDeviceDelegate {
public:
    void deviceIsConnected(ZVKDevice &) override { connected = true; }
    void deviceHasBeenDisconnected(ZVKDevice &) override { connected = false; }
    void deviceInternalStateChanged(ZVKDevice &, const ZVKStatus &) override {}

    // Written on the framework's main loop and read by the command's thread through
    // Session::device, hence atomic.
    std::atomic<bool> connected = false;
};

namespace {
constexpr char DeviceVariable[] = "ZVK7210_DEVICE";
constexpr char Simulated[] = "simulated";
} // namespace

std::optional<bool> Session::wantsSimulated(const Invocation &invocation, std::string &error)
{
    // The option wins; the environment variable is consulted when the option is absent.
    QString choice = invocation.device ? QString::fromStdString(*invocation.device)
                                       : QString::fromLocal8Bit(qgetenv(DeviceVariable)).trimmed();
    if (choice.compare(QLatin1String(Simulated), Qt::CaseInsensitive) == 0)
        return true;
    // Just the option is checked for unknown words. A variable holding anything but "simulated"
    // selects real hardware.
    if (invocation.device && choice != QLatin1String("usb")) {
        error = "unknown device \"" + *invocation.device + "\": use simulated or usb";
        return std::nullopt;
    }
    return false;
}

std::unique_ptr<Session> Session::open(const Invocation &invocation, std::string &error, int *status)
{
    int ignored = 0;
    int &result = status ? *status : ignored;
    const std::optional<bool> simulated = wantsSimulated(invocation, error);
    // The status is set ahead of the checks it belongs to: an early return up to the --state check
    // reports bad usage, a later one a failure.
    result = ExitUsage;
    if (!simulated)
        return nullptr;
    if (invocation.state && !*simulated) {
        error = "--state keeps a simulated device: add --device simulated";
        return nullptr;
    }
    result = ExitFailed;
    std::unique_ptr<Session> session(new Session);
    if (*simulated) {
        session->platform_ = std::make_shared<ZVKSimulatedPlatform>();
        session->simulated_ = std::make_shared<ZVKSimulatedLoopDevice>();
        if (invocation.state) {
            session->state_.emplace(*invocation.state);
            if (!session->state_->load(*session->simulated_, error))
                return nullptr;
        } else {
            session->simulated_->preloadDemoLoops();
        }
        // The platform is in place and the simulated device plugged in before initialize runs, so
        // it counts as already attached.
        ZVKSetPlatform(session->platform_);
        session->simulated_->plugIn(session->platform_);
    }
    FrameworkLog::listen();
    // Taken before initialize, so that noDeviceText finds the reasons logged while devices are
    // being opened.
    session->logMark_ = FrameworkLog::mark();
    ZVKSetMainLoop(std::make_shared<ZVKStandaloneMainLoop>());
    session->delegate_ = std::make_shared<Delegate>();
    // Devices already attached are opened before initialize returns.
    std::promise<void> served;
    ZVKCurrentMainLoop().post([&served, delegate = session->delegate_] {
        ZVKDevice::initialize({ZVKDevice::USBModel}, delegate);
        served.set_value();
    });
    // The task refers to served on this stack frame, so open must not return before the task has
    // run.
    served.get_future().wait();
    result = ExitDone;
    return session;
}

Session::~Session() = default;

ZVKUSBDevice *Session::device() const
{
    if (!delegate_ || !delegate_->connected)
        return nullptr;
    return dynamic_cast<ZVKUSBDevice *>(ZVKDevice::device(ZVKDevice::USBModel));
}

std::string Session::noDeviceText() const
{
    const std::string reason = FrameworkLog::reasonSince(logMark_);
    if (reason.empty())
        return "no ZVK7210 found; \"zvk7210-cli doctor\" tells why";
    return "the ZVK7210 could not be opened: " + reason + "; \"zvk7210-cli doctor\" tells more";
}

bool Session::keep(std::span<const uint8_t> changedSlots, std::string &error)
{
    // With no state folder there is nothing to write, which counts as success.
    if (!state_ || !simulated_)
        return true;
    return state_->save(*simulated_, changedSlots, error);
}
