// import: loops from the device into WAV files, named and numbered as the librarian names
// them, never over an existing file.

#include "Commands.h"
#include "FrameworkLog.h"
#include "Interrupt.h"
#include "Invocation.h"
#include "Session.h"
#include "SlotList.h"
#include "Terminal.h"
#include "Transfer.h"

#include "Files/ImportedLoopFile.h"

#include <ZVKDevice/ZVKUSBDevice.h>

#include <QFile>

#include <cstdio>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;

int importCommand(const Invocation &invocation, Session &session, Terminal &terminal)
{
    const SlotList requested = SlotList::parse(invocation.words);
    if (!requested.error.empty()) {
        terminal.fail("import: " + requested.error);
        return ExitUsage;
    }
    const fs::path folder = invocation.output ? fs::path(*invocation.output) : fs::current_path();
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        terminal.fail("import: " + folder.string() + " is not a folder");
        return ExitFailed;
    }
    int status = ExitDone;
    const std::optional<TransferStart> start = startTransfer("import", invocation, session, terminal, status);
    if (!start)
        return status;
    ZVKUSBDevice *device = start->device;
    const ZVKLoopTable *loops = &start->loops;

    std::vector<uint8_t> slotNumbers, empty;
    uint64_t total = 0;
    // Splits the request into slots with a loop and slots without. For slots 1 to 3 with nothing
    // in 2, slotNumbers gets 1 and 3, empty gets 2, and the total counts the aligned bytes of two
    // loops.
    for (const uint8_t slot : requested.slotNumbers) {
        const auto loop = loops->find(slot);
        if (loop == loops->end()) {
            empty.push_back(slot);
            continue;
        }
        slotNumbers.push_back(slot);
        total += loop->second.alignedBytes;
    }
    // Having nothing at all to import is a failure, while a few empty slots among the requested
    // ones just earn a note.
    if (slotNumbers.empty()) {
        terminal.fail("import: no loop in slot " + describeSlots(requested.slotNumbers));
        return ExitFailed;
    }
    if (!empty.empty())
        terminal.note("slot " + describeSlots(empty) + " holds no loop; skipped");

    // Written on the batch's worker thread as each loop arrives; read once it has ended.
    std::map<uint8_t, fs::path> written;
    std::vector<uint8_t> notRead, notSaved;
    Transfer transfer(*device, terminal, total);
    // Taken before the batch starts, so that the reason looked up later comes from this import and
    // not from something logged earlier.
    const size_t logMark = FrameworkLog::mark();
    const auto progress = [&transfer](uint32_t received, uint8_t) { transfer.progress(received); };
    const auto partialCompletion = [&](std::optional<std::vector<uint8_t>> wave, uint8_t slot) {
        if (!wave) {
            // A loop that did not arrive counts as unread only if the batch is not being
            // cancelled; otherwise a stop would show up as a device fault.
            if (!device->cancel())
                notRead.push_back(slot);
            return;
        }
        const QString name = invocation.name ? QString::fromStdString(*invocation.name) : defaultLoopName(slot);
        // The path that comes back is the one reported, as the file's final name is settled by the
        // writing and need not be the name passed in.
        if (const auto path = writeImportedLoop(folder, name, *wave)) {
            written[slot] = *path;
            terminal.detail("slot " + std::to_string(slot) + " -> " + path->string());
        } else {
            notSaved.push_back(slot);
        }
    };
    if (!device->importLoops(slotNumbers, progress, partialCompletion,
                             [&transfer](uint8_t count) { transfer.finished(count); })) {
        terminal.fail("import: the ZVK7210 is busy; try again later");
        return ExitFailed;
    }
    if (Interrupt::requested())
        device->cancelTransfer();
    // The callbacks use locals of this function by reference, so the batch must have ended before
    // they are read or go out of scope.
    transfer.wait();

    // Printed before the failures are judged, so that a script also learns of the files a stopped
    // or partly failed import did write. The map puts them in slot order.
    if (!terminal.quiet())
        for (const auto &[slot, path] : written)
            std::printf("%s\n", path.c_str());
    if (Interrupt::requested()) {
        terminal.fail("import interrupted; " + std::to_string(written.size()) + " of "
                      + std::to_string(slotNumbers.size()) + " loops written");
        return Interrupt::exitStatus();
    }
    if (!notRead.empty()) {
        // The framework's own reason is added when one was logged since the mark; without one the
        // message ends after the slots.
        const std::string reason = FrameworkLog::reasonSince(logMark);
        terminal.fail("import: slot " + describeSlots(notRead) + " could not be read from the ZVK7210"
                      + (reason.empty() ? "" : ": " + reason));
        return ExitFailed;
    }
    if (!notSaved.empty()) {
        terminal.fail("import: slot " + describeSlots(notSaved) + " could not be written into " + folder.string());
        return ExitFailed;
    }
    return ExitDone;
}
