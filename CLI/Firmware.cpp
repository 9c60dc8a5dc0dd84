// firmware check and firmware install: the librarian's manifest check, verified download
// and cache, and the install of the verified update or of a file the user names.

#include "Commands.h"
#include "Interrupt.h"
#include "Invocation.h"
#include "Session.h"
#include "Terminal.h"

#include "Firmware/FirmwareCheck.h"

#include <ZVKDevice/ZVKUSBDevice.h>

#include <QFile>

#include <cstdio>
#include <future>
#include <thread>

namespace {

// What the worker thread brings back. The outcome starts as Failed, so a result that was never
// filled in cannot pass for an update or for up to date.
struct CheckResult {
    FirmwareCheck::Outcome outcome = FirmwareCheck::Outcome::Failed;
    QString offer;
    QStringList changes;
};

// The check blocks on the network, so it runs on a thread of its own, as the librarian's
// background checks do.
CheckResult runCheck(FirmwareCheck &check)
{
    CheckResult result;
    // The worker fills result through references, and result is read only after the join, so no
    // lock is needed. Without the join the thread could write to a local that no longer exists.
    std::thread worker([&] {
        result.outcome = check.refresh([&result](const QString &offer, const std::optional<QStringList> &changes) {
            result.offer = offer;
            result.changes = changes.value_or(QStringList());
        });
    });
    worker.join();
    return result;
}

// A firmware file the user names, as the librarian reads one: never more than the largest
// image a download may bring.
std::optional<QByteArray> readFirmwareFile(const QString &path, Terminal &terminal)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        terminal.fail("firmware install: cannot read " + path.toStdString());
        return std::nullopt;
    }
    // Both limits are tested before anything is read into memory; a file of exactly the maximum
    // size passes.
    if (file.size() > FirmwareRelease::MaximumSize || file.size() == 0) {
        terminal.fail("firmware install: " + path.toStdString()
                      + (file.size() ? " is larger than any firmware image" : " is empty"));
        return std::nullopt;
    }
    return file.read(FirmwareRelease::MaximumSize + 1);
}

// Starts the flash and blocks until its callback reports. The callback holds a reference to the
// local promise, so this function must not return while a flash is running.
int install(ZVKUSBDevice &device, const QByteArray &image, Terminal &terminal)
{
    if (device.busy()) {
        terminal.fail("firmware install: the ZVK7210 is busy; try again later");
        return ExitFailed;
    }
    // A flash cut short can leave the device without firmware: a stop request waits for
    // the end instead of cancelling.
    Interrupt::setHandler([&terminal] { terminal.note("The firmware install cannot be interrupted; waiting."); });
    terminal.note("Installing the firmware; do not unplug the ZVK7210.");
    std::promise<bool> done;
    const bool started = device.flashFirmware(std::vector<uint8_t>(image.begin(), image.end()),
                                              [&done](bool installed) { done.set_value(installed); });
    // The future is waited on only if the flash was started; after a refused start no callback
    // would set the promise, and the wait would not end.
    const bool installed = started && done.get_future().get();
    // The handler refers to the terminal and must not outlast this call. The watcher holds the
    // handler's mutex while it runs it, so once this returns the handler is no longer running.
    Interrupt::setHandler({});
    if (!started) {
        terminal.fail("firmware install: the ZVK7210 is busy; try again later");
        return ExitFailed;
    }
    if (!installed) {
        terminal.fail("firmware install: the firmware was not installed; disconnect the ZVK7210, connect it again "
                      "and try once more");
        return ExitFailed;
    }
    terminal.note("The firmware is installed.");
    return ExitDone;
}

} // namespace

int firmwareCommand(const Invocation &invocation, Session &session, Terminal &terminal)
{
    const std::string action = invocation.words.empty() ? std::string() : invocation.words[0];
    // Words after the action: "install fw.bin" has two words and gives 1, "check" alone gives 0,
    // and no words at all give 0 with an empty action, which the next test refuses.
    const size_t files = invocation.words.size() - (action.empty() ? 0 : 1);
    if ((action != "check" && action != "install") || (action == "check" && files > 0) || files > 1) {
        terminal.fail("firmware: use \"firmware check\" or \"firmware install [FILE]\"");
        return ExitUsage;
    }
    // The option table accepts --yes for the firmware command as a whole, so the action it does
    // not suit is sorted out here.
    if (action == "check" && invocation.yes) {
        terminal.fail("firmware check takes no --yes");
        return ExitUsage;
    }
    ZVKUSBDevice *device = session.device();
    if (!device) {
        terminal.fail(session.noDeviceText());
        return ExitNoDevice;
    }

    std::optional<QByteArray> image;
    // A named file skips the manifest check and the cache, and goes from the size test to the
    // question.
    if (files == 1) {
        image = readFirmwareFile(QString::fromStdString(invocation.words[1]), terminal);
        if (!image)
            return ExitFailed;
    } else {
        FirmwareCheck check([device]() -> ZVKDevice * { return device; });
        if (!check.setup()) {
            terminal.fail("firmware: the firmware server setting or the cache folder is not usable");
            return ExitFailed;
        }
        const CheckResult result = runCheck(check);
        if (result.outcome == FirmwareCheck::Outcome::Failed) {
            terminal.fail("firmware: the check failed: no manifest, or no image that verifies, from "
                          + check.manifest().toString().toStdString());
            return ExitFailed;
        }
        if (result.outcome == FirmwareCheck::Outcome::UpToDate) {
            // Being up to date is a good answer to a check but a failure for an install, which a
            // script can then tell from an update that took place.
            if (action == "install") {
                terminal.fail("firmware install: the ZVK7210's firmware is up to date; nothing to install");
                return ExitFailed;
            }
            if (!terminal.quiet())
                std::printf("The ZVK7210's firmware is up to date.\n");
            return ExitDone;
        }
        if (action == "check") {
            std::printf("%s\n", result.offer.toStdString().c_str());
            for (const QString &change : result.changes)
                std::printf("  %s\n", change.toStdString().c_str());
            std::printf("Install it with: zvk7210-cli firmware install\n");
            return ExitDone;
        }
        terminal.note(result.offer.toStdString());
        // The bytes flashed are the bytes verified, whatever the cache holds by now.
        image = check.offeredImage();
        if (!image) {
            terminal.fail("firmware install: the cached image no longer verifies; run the check again");
            return ExitFailed;
        }
    }
    // Both ways of getting an image meet here, so a named file and a found update are asked about
    // alike.
    if (!invocation.yes) {
        std::string refusal;
        if (!terminal.confirm("Install this firmware into the ZVK7210?", refusal)) {
            if (Interrupt::requested())
                return Interrupt::exitStatus();
            terminal.fail("firmware install: " + refusal + "; nothing installed");
            return ExitFailed;
        }
    }
    // A stop during the flash does not change this status: the flash runs to its end, and its own
    // result is what the command returns.
    const int status = install(*device, *image, terminal);
    std::string error;
    // No slots are passed, as an install names none. A failure here is reported, but the install's
    // status stands.
    if (!session.keep({}, error))
        terminal.fail("firmware install: " + error);
    return status;
}
