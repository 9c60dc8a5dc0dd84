// export: audio files converted into the device's format and written into slots, after
// the librarian's fit check and, for a slot that holds a loop, its question.

#include "Commands.h"
#include "Interrupt.h"
#include "Invocation.h"
#include "Session.h"
#include "SlotList.h"
#include "Terminal.h"
#include "Transfer.h"

#include "Space/SpaceAccounting.h"
#include "Wave/Wave.h"

#include <ZVKDevice/ExportInfo.h>
#include <ZVKDevice/ZVKLoopFormat.h>
#include <ZVKDevice/ZVKUSBDevice.h>

#include <algorithm>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace {

constexpr uint64_t FrameBytes = ZVKLoopFormat::FrameBytes;

// The converted files of one run; none outlives it, however it ends.
class ConvertedFiles {
public:
    // Uses the remove that fills an error code, since an exception leaving a destructor would end
    // the program. A file that is already gone is no error either.
    ~ConvertedFiles()
    {
        for (const fs::path &file : files_) {
            std::error_code ignored;
            fs::remove(file, ignored);
        }
    }
    void add(const fs::path &file) { files_.push_back(file); }

private:
    std::vector<fs::path> files_;
};

// The extension without its dot and in lower case: "Loop.WAV" gives "wav", a name without an
// extension gives "".
std::string lowerExtension(const fs::path &file)
{
    std::string extension = file.extension().string();
    if (!extension.empty())
        extension.erase(0, 1);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for bytes above 127.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

// The slots the files go to, or a line saying why the options do not name them.
std::string tooLargeText(size_t files)
{
    return files == 1 ? "This file is too large for the available space on your 7210."
                      : "These files are too large for the available space on your 7210.";
}

// An empty result means that error was set; on success there is at least one slot, in ascending
// order without gaps. With --from 5 and three files, last is 5 + 3 - 1 = 7 and the slots are 5, 6
// and 7.
std::vector<uint8_t> destinations(const Invocation &invocation, std::string &error)
{
    if (invocation.words.empty()) {
        error = "export: no file given";
        return {};
    }
    // Equal means both options were given or neither was; past this point exactly one holds a
    // value.
    if (invocation.slot.has_value() == invocation.from.has_value()) {
        error = "export: give either --slot N (one file) or --from N";
        return {};
    }
    const std::string number = invocation.slot ? *invocation.slot : *invocation.from;
    // The slot parser also takes ranges, so "1-4" parses without an error; the size test is what
    // refuses it here.
    const SlotList first = SlotList::parse(std::vector<std::string>{number});
    if (!first.error.empty() || first.slotNumbers.size() != 1) {
        error = "export: \"" + number + "\" is no slot number from 1 to 20";
        return {};
    }
    if (invocation.slot && invocation.words.size() != 1) {
        error = "export: --slot takes one file; use --from N for several";
        return {};
    }
    // The last slot is included in the count: three files from slot 19 would end at 19 + 3 - 1 =
    // 21 and are refused.
    const size_t last = first.slotNumbers[0] + invocation.words.size() - 1;
    if (last > ZVKLoopFormat::SlotCount) {
        error =
            "export: " + std::to_string(invocation.words.size()) + " files from slot " + number + " run past slot 20";
        return {};
    }
    std::vector<uint8_t> slotNumbers;
    for (size_t slot = first.slotNumbers[0]; slot <= last; ++slot)
        slotNumbers.push_back(static_cast<uint8_t>(slot));
    return slotNumbers;
}

} // namespace

// Nothing is written to the device until every file has been found, converted and planned, the
// whole set fits and the question is answered. A failure before that point leaves the slots as
// they were, which is why the messages up to there can say that nothing was written.
int exportCommand(const Invocation &invocation, Session &session, Terminal &terminal)
{
    std::string error;
    const std::vector<uint8_t> slotNumbers = destinations(invocation, error);
    if (slotNumbers.empty()) {
        terminal.fail(error);
        return ExitUsage;
    }
    std::vector<fs::path> sources;
    for (const std::string &word : invocation.words) {
        const fs::path source = fs::absolute(word);
        std::error_code failure;
        // With the error code passed in, a path that cannot be examined counts as no regular file
        // and gets the same message instead of throwing.
        if (!fs::is_regular_file(source, failure)) {
            terminal.fail("export: " + word + ": no such file");
            return ExitFailed;
        }
        const auto &accepted = Wave::acceptedExtensions();
        if (std::find(accepted.begin(), accepted.end(), lowerExtension(source)) == accepted.end()) {
            terminal.fail("export: " + word
                          + ": not an audio file the ZVK7210 takes (wav, aif, aiff, mp3, m4a, "
                            "aac, ac3, flac)");
            return ExitFailed;
        }
        sources.push_back(source);
    }
    int status = ExitDone;
    // When nothing comes back, status already holds the exit code to return.
    const std::optional<TransferStart> start = startTransfer("export", invocation, session, terminal, status);
    if (!start)
        return status;
    ZVKUSBDevice *device = start->device;
    const ZVKLoopTable *loops = &start->loops;

    // Declared ahead of the transfer and the read-back because both work from these files: the
    // plans are made from their paths, and the expected audio is read from them. They are removed
    // when the command returns.
    ConvertedFiles converted;
    std::map<uint8_t, ExportInfo> plans;
    // Both maps count frames by slot: planned for the files converted so far, existing for the
    // loops on the device now.
    std::map<uint8_t, uint64_t> planned, existing;
    for (const auto &[slot, loop] : *loops)
        existing[static_cast<uint8_t>(slot)] = loop.samples;
    uint64_t total = 0;
    std::vector<uint8_t> replaced;
    for (size_t i = 0; i < sources.size(); ++i) {
        // The conversion makes no more audio than the plan could use: the space the loops and
        // the other files leave (this slot's own loop would be replaced), short of filling it.
        std::map<uint8_t, uint64_t> others = planned;
        // The zero goes into a copy, so the real plan gets this slot's size only after the
        // conversion has succeeded.
        others[slotNumbers[i]] = 0;
        const uint64_t taken = SpaceAccounting::usedFrames(existing, others);
        const uint64_t room = SpaceAccounting::framesLeft(taken);
        ConversionRefusal refusal = ConversionRefusal::None;
        const std::optional<Wave::Conversion> conversion =
            Wave::convertAudioFile(sources[i], {Interrupt::flag(), room}, &refusal);
        // Handed over before any check below, so that each early return still removes the file.
        if (conversion)
            converted.add(conversion->path);
        // Tested before the refusal, since the converter polls the same flag and a stopped
        // conversion would otherwise be reported as a file that could not be converted.
        if (Interrupt::requested()) {
            terminal.fail("export interrupted; nothing written");
            return Interrupt::exitStatus();
        }
        if (refusal == ConversionRefusal::TooLong) {
            terminal.fail(tooLargeText(sources.size()));
            return ExitFailed;
        }
        if (!conversion || conversion->bytes == 0) {
            terminal.fail("export: " + invocation.words[i]
                          + " could not be converted: " + conversionRefusalText(refusal));
            return ExitFailed;
        }
        const uint8_t slot = slotNumbers[i];
        const bool occupied = loops->contains(slot);
        const std::optional<ExportInfo> info =
            ExportInfo::exportInfoForLoop(slot, occupied, conversion->path, conversion->bytes);
        if (!info) {
            terminal.fail("export: " + invocation.words[i] + " cannot be planned for slot " + std::to_string(slot));
            return ExitFailed;
        }
        plans.emplace(slot, *info);
        // The space accounting works in frames while the transfer's total stays in bytes, hence
        // the division here and not in the next sum.
        planned[slot] = conversion->bytes / FrameBytes;
        total += conversion->bytes;
        if (occupied)
            replaced.push_back(slot);
    }
    // The room above was worked out file by file; this holds the finished plan as a whole to the
    // limit, before the user is asked to give up any loop.
    if (!SpaceAccounting::fits(SpaceAccounting::usedFrames(existing, planned))) {
        terminal.fail(tooLargeText(sources.size()));
        return ExitFailed;
    }
    if (!replaced.empty() && !invocation.yes) {
        std::string refusal;
        terminal.note("Slot " + describeSlots(replaced) + " holds a loop.");
        if (!terminal.confirm("Overwriting loop slots will erase audio on the 7210. Erased audio cannot be "
                              "restored. Would you like to continue?",
                              refusal)) {
            if (Interrupt::requested())
                return Interrupt::exitStatus();
            terminal.fail("export: " + refusal + "; nothing written");
            return ExitFailed;
        }
    }

    // Both lists are filled by the completion callback during the batch and read after wait() has
    // returned.
    std::vector<uint8_t> failed;
    std::vector<uint8_t> writtenSlots;
    size_t done = 0;
    {
        Transfer transfer(*device, terminal, total);
        const auto progress = [&transfer](uint32_t sent, uint8_t) { transfer.progress(sent); };
        // Called with the slot and what was written to it. Zero counts as a failure unless the
        // batch is being cancelled, so an interrupted export does not list the slots it never
        // reached as faulty.
        const auto partialCompletion = [&](uint32_t written, uint8_t slot) {
            if (written == 0) {
                if (!device->cancel())
                    failed.push_back(slot);
                return;
            }
            ++done;
            writtenSlots.push_back(slot);
            // The slots run on from the first one in the order of the files, so the distance is
            // the file's index: from slot 5, slot 7 belongs to words[2].
            terminal.detail("slot " + std::to_string(slot) + " <- " + invocation.words[slot - slotNumbers.front()]);
        };
        if (!device->exportLoops(plans, progress, partialCompletion,
                                 [&transfer](uint8_t count) { transfer.finished(count); })) {
            terminal.fail("export: the ZVK7210 is busy; try again later");
            return ExitFailed;
        }
        if (Interrupt::requested())
            device->cancelTransfer();
        transfer.wait();
    }
    // What was sent is the converted file's samples; the read-back holds each written slot to them.
    ReadBack::Outcomes outcomes;
    if (invocation.verify) {
        ReadBack::Expectations expectations;
        for (const uint8_t slot : writtenSlots) {
            // A slot goes either into the expectations or straight to NotRead when its converted
            // file gives nothing to compare with, so the merge below meets no slot twice.
            if (const auto expected = ReadBack::expectedOfFile(plans.at(slot).source()))
                expectations[slot] = *expected;
            else
                outcomes[slot] = ReadBack::Outcome::NotRead;
        }
        outcomes.merge(readBack(*device, terminal, expectations));
    }
    // Passes all destination slots, not just those written, and comes before the outcome is judged
    // so that interrupted and failed runs get here as well.
    if (!session.keep(slotNumbers, error))
        terminal.fail("export: " + error);
    if (Interrupt::requested()) {
        terminal.fail("export interrupted; " + std::to_string(done) + " of " + std::to_string(slotNumbers.size())
                      + " files written");
        return Interrupt::exitStatus();
    }
    if (!failed.empty()) {
        terminal.fail("export: slot " + describeSlots(failed) + " could not be written on the ZVK7210");
        // The result is ignored because the run has already failed; the call still reports on the
        // slots that were written.
        allReadBackEqual("export", outcomes, "what was written", terminal);
        return ExitFailed;
    }
    return allReadBackEqual("export", outcomes, "what was written", terminal) ? ExitDone : ExitFailed;
}
