// erase: empties slots, after the librarian's question.

#include "Commands.h"
#include "Interrupt.h"
#include "Invocation.h"
#include "Session.h"
#include "SlotList.h"
#include "Terminal.h"
#include "Transfer.h"

#include <ZVKDevice/ZVKUSBDevice.h>

int eraseCommand(const Invocation &invocation, Session &session, Terminal &terminal)
{
    // The slot list is checked before the device is asked for, so a mistyped slot gives the usage
    // status even when no device is there.
    const SlotList requested = SlotList::parse(invocation.words);
    if (!requested.error.empty()) {
        terminal.fail("erase: " + requested.error);
        return ExitUsage;
    }
    ZVKUSBDevice *device = session.device();
    if (!device) {
        terminal.fail(session.noDeviceText());
        return ExitNoDevice;
    }
    if (!invocation.yes) {
        std::string refusal;
        if (!terminal.confirm("Erased loop audio cannot be restored. Would you like to continue?", refusal)) {
            // A stop may be what ended the question, so it is tested first and gives the signal's
            // exit status instead of a plain failure.
            if (Interrupt::requested())
                return Interrupt::exitStatus();
            terminal.fail("erase: " + refusal + "; nothing erased");
            return ExitFailed;
        }
    }
    uint8_t erased = 0;
    {
        // The total is 0 because erasing reports no bytes, just a count of slots at its end.
        Transfer transfer(*device, terminal, 0);
        if (!device->eraseLoops(requested.slotNumbers, [&transfer](uint8_t count) { transfer.finished(count); })) {
            terminal.fail("erase: the ZVK7210 is busy; try again later");
            return ExitFailed;
        }
        if (Interrupt::requested())
            device->cancelTransfer();
        erased = transfer.wait();
    }
    std::string error;
    // Runs before the outcome is judged, so that an interrupted or partial erase gets here too,
    // with the full list of requested slots.
    if (!session.keep(requested.slotNumbers, error))
        terminal.fail("erase: " + error);
    if (Interrupt::requested()) {
        terminal.fail("erase interrupted; " + std::to_string(erased) + " of "
                      + std::to_string(requested.slotNumbers.size()) + " slots erased");
        return Interrupt::exitStatus();
    }
    // A count comes back, not which slots: with 4 requested and 3 erased, the message says 1 of
    // the whole list.
    if (erased != requested.slotNumbers.size()) {
        terminal.fail("erase: " + std::to_string(requested.slotNumbers.size() - erased) + " of slot "
                      + describeSlots(requested.slotNumbers) + " not erased by the ZVK7210");
        return ExitFailed;
    }
    terminal.detail("erased slot " + describeSlots(requested.slotNumbers));
    return ExitDone;
}
