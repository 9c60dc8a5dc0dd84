// backup, restore and verify: the whole device into a backup folder, a checked backup back
// onto the device and read back, and a backup compared with the device without writing.

#include "Commands.h"
#include "Interrupt.h"
#include "Invocation.h"
#include "Session.h"
#include "SlotList.h"
#include "Terminal.h"
#include "Transfer.h"

#include "Backup/Backup.h"
#include "Backup/ReadBack.h"

#include <ZVKDevice/ExportInfo.h>
#include <ZVKDevice/ZVKFirmwareVersion.h>
#include <ZVKDevice/ZVKUSBDevice.h>

#include <QDateTime>
#include <QFile>

#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Makes a relative word absolute against the current folder, so later messages name the full path:
// the word old given in /home/me becomes /home/me/old. The path need not exist.
fs::path pathOf(const std::string &word)
{
    return fs::absolute(fs::path(word));
}

std::string text(const QString &line)
{
    return line.toStdString();
}

// The backup in the command's one word, checked file by file; nothing after saying why.
std::optional<Backup::Manifest> checkedBackup(const std::string &command, const Invocation &invocation,
                                              Terminal &terminal, fs::path &folder, int &status)
{
    // Failures leave through status, which is written only when nothing is returned. The caller
    // therefore sets it to ExitDone beforehand and passes it on as it is.
    if (invocation.words.size() != 1) {
        terminal.fail(command + ": give the backup's folder");
        status = ExitUsage;
        return std::nullopt;
    }
    // Set before the check, because the caller needs the folder again to find the loops' files,
    // and the failure message names it.
    folder = pathOf(invocation.words[0]);
    QString error;
    std::optional<Backup::Manifest> manifest = Backup::read(folder, error);
    if (!manifest) {
        terminal.fail(command + ": " + folder.string() + ": " + text(error));
        status = ExitFailed;
    }
    return manifest;
}

// Turns the manifest into what readBack compares the device with: for each slot number, the frame
// count and the digest of the samples. The audio files themselves are not needed for the
// comparison.
ReadBack::Expectations expectationsOf(const Backup::Manifest &manifest)
{
    ReadBack::Expectations expectations;
    for (const Backup::Loop &loop : manifest.loops)
        expectations[loop.number] = {loop.frames, loop.samplesDigest};
    return expectations;
}

// Empties the slotNumbers; those the device did not erase go to failed.
void erase(ZVKUSBDevice &device, Terminal &terminal, const std::vector<uint8_t> &slotNumbers,
           std::vector<uint8_t> &failed)
{
    // Slots skipped because of an interrupt do not go to failed; restoreCommand tells of the
    // interrupt itself and returns its exit status.
    if (slotNumbers.empty() || Interrupt::requested())
        return;
    Transfer transfer(device, terminal, 0);
    // The callback holds a reference to transfer, so transfer has to outlive the operation; the
    // wait below sees to that. A refused start erases nothing, and then all the slots count as
    // failed.
    if (!device.eraseLoops(slotNumbers, [&transfer](uint8_t count) { transfer.finished(count); })) {
        failed.insert(failed.end(), slotNumbers.begin(), slotNumbers.end());
        return;
    }
    // Asked a second time, because an interrupt may have arrived between the first check and the
    // start; without this the erase would run to its end.
    if (Interrupt::requested())
        device.cancelTransfer();
    // The count says how many slots were erased but not which. If 2 of 3 are done, all 3 are
    // therefore listed as failed.
    if (transfer.wait() != slotNumbers.size())
        failed.insert(failed.end(), slotNumbers.begin(), slotNumbers.end());
    // restoreCommand starts its export on the same device right after this, and a start while the
    // device is still busy would be refused.
    waitUntilFree(device);
}

} // namespace

// Reads every occupied slot in one import and hands each wave to the writer as it arrives. The
// arguments and the parent folder are checked before the device is asked for, and the writer is
// created only once the transfer may start, so an early failure leaves nothing behind in the
// parent folder.
int backupCommand(const Invocation &invocation, Session &session, Terminal &terminal)
{
    if (invocation.words.size() > 1) {
        terminal.fail("backup: give one folder at most");
        return ExitUsage;
    }
    const fs::path parent = invocation.words.empty() ? fs::current_path() : pathOf(invocation.words[0]);
    std::error_code failure;
    if (!fs::is_directory(parent, failure)) {
        terminal.fail("backup: " + parent.string() + " is not a folder");
        return ExitFailed;
    }
    int status = ExitDone;
    const std::optional<TransferStart> start = startTransfer("backup", invocation, session, terminal, status);
    if (!start)
        return status;
    ZVKUSBDevice *device = start->device;
    const std::shared_ptr<const ZVKFirmwareVersion> version = device->version();

    QString error;
    std::optional<Backup::Writer> writer = Backup::Writer::create(parent, QDateTime::currentDateTime(), error);
    if (!writer) {
        terminal.fail("backup: " + text(error));
        return ExitFailed;
    }
    std::vector<uint8_t> slotNumbers, failed;
    uint64_t total = 0;
    // The sum of the aligned sizes is the total against which the import's progress is shown. A
    // device without loops leaves the list empty: the import is skipped, and a backup holding no
    // loops is still finished.
    for (const auto &[slot, loop] : start->loops) {
        slotNumbers.push_back(static_cast<uint8_t>(slot));
        total += loop.alignedBytes;
    }
    if (!slotNumbers.empty()) {
        Transfer transfer(*device, terminal, total);
        // Runs once a slot's import has ended. No wave means the slot could not be read, and a
        // false from addLoop that it could not be stored; both put it into failed. After a cancel
        // it returns at once, so that slots cut short are not reported as faulty.
        const auto partialCompletion = [&](std::optional<std::vector<uint8_t>> wave, uint8_t slot) {
            if (device->cancel())
                return;
            if (!wave || !writer->addLoop(slot, start->loops.at(slot), *wave))
                failed.push_back(slot);
            else
                terminal.detail("slot " + std::to_string(slot) + " backed up");
        };
        if (!device->importLoops(
                slotNumbers, [&transfer](uint32_t received, uint8_t) { transfer.progress(received); },
                partialCompletion, [&transfer](uint8_t count) { transfer.finished(count); })) {
            terminal.fail("backup: the ZVK7210 is busy; try again later");
            return ExitFailed;
        }
        if (Interrupt::requested())
            device->cancelTransfer();
        // The callbacks use transfer, writer and failed by reference, so the function may not go
        // on to judge failed before the import has ended.
        transfer.wait();
    }
    // Without backup.json the folder says of itself that it is no complete backup.
    if (Interrupt::requested()) {
        terminal.fail("backup interrupted; " + writer->folder().string() + " is incomplete");
        return Interrupt::exitStatus();
    }
    // Tested after the interrupt, so that a user who stopped the backup gets the interrupt's exit
    // status even when some slot had failed before.
    if (!failed.empty()) {
        terminal.fail("backup: slot " + describeSlots(failed) + " could not be backed up; " + writer->folder().string()
                      + " is incomplete");
        return ExitFailed;
    }
    // The last step, reached only when no slot failed. A device that gave no version is recorded
    // with an empty text.
    if (!writer->finish(version ? QString::fromStdString(version->description()) : QString())) {
        terminal.fail("backup: backup.json could not be written into " + writer->folder().string());
        return ExitFailed;
    }
    if (!terminal.quiet())
        std::printf("%s\n", writer->folder().c_str());
    return ExitDone;
}

// Works in an order that leaves the device untouched for as long as possible: the backup's files
// are checked, the plan is tested for space and the user is asked, and only then come the erases,
// the writes and the read-back.
int restoreCommand(const Invocation &invocation, Session &session, Terminal &terminal)
{
    fs::path folder;
    int status = ExitDone;
    const std::optional<Backup::Manifest> manifest = checkedBackup("restore", invocation, terminal, folder, status);
    if (!manifest)
        return status;
    const std::optional<TransferStart> start = startTransfer("restore", invocation, session, terminal, status);
    if (!start)
        return status;
    ZVKUSBDevice *device = start->device;
    const Backup::RestorePlan plan = Backup::planRestore(*manifest, start->loops, invocation.exact);
    if (!plan.fits()) {
        terminal.fail("restore: the backup does not fit on the ZVK7210 with the loops it keeps; nothing written");
        return ExitFailed;
    }
    // A backup without loops can still have slots to erase. It then goes on from here, with the
    // export skipped because the map of writes stays empty.
    if (plan.writes.empty() && plan.erases.empty()) {
        terminal.note("The backup holds no loop; nothing to restore.");
        return ExitDone;
    }
    if (!plan.replaced.empty() && !invocation.yes) {
        std::string refusal;
        terminal.note("Slot " + describeSlots(plan.replaced) + " holds a loop that the restore replaces.");
        if (!terminal.confirm("Overwriting loop slotNumbers will erase audio on the 7210. Erased audio cannot be "
                              "restored. Would you like to continue?",
                              refusal)) {
            // An interrupt at the question also ends confirm without consent; it gets its own exit
            // status instead of the message about a refusal.
            if (Interrupt::requested())
                return Interrupt::exitStatus();
            terminal.fail("restore: " + refusal + "; nothing written");
            return ExitFailed;
        }
    }

    std::vector<uint8_t> failed;
    // Comes before the writes, since the plan was tested for space with only the loops it keeps. A
    // failed erase does not stop the restore: it is reported at the end and makes the exit status
    // ExitFailed.
    erase(*device, terminal, plan.erases, failed);
    std::map<uint8_t, ExportInfo> writes;
    uint64_t total = 0;
    for (const Backup::Loop &loop : manifest->loops) {
        // Whether a slot is occupied is taken from the loops listed at the start, before the
        // erases. encodeName turns the file's name into the bytes the file system uses.
        writes.emplace(loop.number, *ExportInfo::exportInfoForLoop(loop.number, start->loops.contains(loop.number),
                                                                   folder / QFile::encodeName(loop.file).toStdString(),
                                                                   loop.sampleBytes()));
        total += loop.sampleBytes();
    }
    if (!writes.empty() && !Interrupt::requested()) {
        Transfer transfer(*device, terminal, total);
        // The callback for a single finished slot is left empty, because success is judged by the
        // read-back and not by what the export reports.
        if (!device->exportLoops(
                writes, [&transfer](uint32_t sent, uint8_t) { transfer.progress(sent); }, [](uint32_t, uint8_t) {},
                [&transfer](uint8_t count) { transfer.finished(count); })) {
            terminal.fail("restore: the ZVK7210 is busy; try again later");
            return ExitFailed;
        }
        if (Interrupt::requested())
            device->cancelTransfer();
        transfer.wait();
    }
    // Only a read-back tells which writes arrived; the ones cut short read back different.
    const ReadBack::Outcomes outcomes = readBack(*device, terminal, expectationsOf(*manifest));
    std::string error;
    // Erased slots count as changed just like written ones, and they are handed on after an
    // interrupt too, when part of them may already differ.
    std::vector<uint8_t> changed = plan.writes;
    changed.insert(changed.end(), plan.erases.begin(), plan.erases.end());
    if (!session.keep(changed, error))
        terminal.fail("restore: " + error);
    // With 5 outcomes of which 2 are unconfirmed, an interrupted restore reports 3 of 5 loops.
    const size_t equal = outcomes.size() - ReadBack::unconfirmed(outcomes).size();
    if (Interrupt::requested()) {
        terminal.fail("restore interrupted; " + std::to_string(equal) + " of " + std::to_string(outcomes.size())
                      + " loops restored and read back");
        // Called for its messages alone; the interrupt decides the exit status.
        allReadBackEqual("restore", outcomes, "the backup", terminal);
        return Interrupt::exitStatus();
    }
    // Kept in a variable so that differing loops and failed erases are both reported before the
    // function returns.
    const bool restored = allReadBackEqual("restore", outcomes, "the backup", terminal);
    if (!failed.empty())
        terminal.fail("restore: slot " + describeSlots(failed) + " could not be erased");
    if (!restored || !failed.empty())
        return ExitFailed;
    terminal.detail("restored slot " + describeSlots(plan.writes) + " and read it back");
    return ExitDone;
}

int verifyCommand(const Invocation &invocation, Session &session, Terminal &terminal)
{
    fs::path folder;
    int status = ExitDone;
    const std::optional<Backup::Manifest> manifest = checkedBackup("verify", invocation, terminal, folder, status);
    if (!manifest)
        return status;
    const std::optional<TransferStart> start = startTransfer("verify", invocation, session, terminal, status);
    if (!start)
        return status;
    // The read-back covers just the slots named in the manifest, so loops that exist only on the
    // device have to be found separately.
    std::vector<uint8_t> extra;
    for (const auto &[slot, loop] : start->loops)
        if (!manifest->loop(static_cast<uint8_t>(slot)))
            extra.push_back(static_cast<uint8_t>(slot));
    const ReadBack::Outcomes outcomes = readBack(*start->device, terminal, expectationsOf(*manifest));
    // Returns before the comparison, because loops that were not read to their end would be
    // reported as different.
    if (Interrupt::requested()) {
        terminal.fail("verify interrupted");
        return Interrupt::exitStatus();
    }
    bool same = allReadBackEqual("verify", outcomes, "the backup", terminal);
    if (!extra.empty()) {
        terminal.fail("verify: slot " + describeSlots(extra) + " holds a loop that the backup has not");
        same = false;
    }
    if (!same)
        return ExitFailed;
    // The word exactly holds here: each loop of the backup read back equal, and no further slot is
    // occupied.
    terminal.note("The ZVK7210 holds exactly the backup's " + std::to_string(outcomes.size())
                  + (outcomes.size() == 1 ? " loop." : " loops."));
    return ExitDone;
}
