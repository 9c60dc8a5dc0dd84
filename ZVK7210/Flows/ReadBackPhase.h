#pragma once
// The read-back after a write: every loop written is read from the device again and
// compared with what was sent, as the second phase of the job in the progress window.
// Restores always read back; exports when the "Read back after writing" setting is on
// (ReadBackKey in the settings file, off unless set).

#include "Backup/ReadBack.h"

#include <functional>
#include <memory>

class TransferJob;
class TransferWindows;

namespace ReadBackPhase {

inline constexpr char ReadBackKey[] = "transfers/readBackAfterWriting";

// Whether exports read back what they wrote.
bool afterExports();

// Reads the expected slots back, shown in the open progress window, then notes on job
// each slot that did not read back equal (ReadBackDiffers or NotReadBack) and calls done
// on the main loop. A read-back that cannot run, because Cancel closed the window or
// the device does not start it, names every expected slot as not read back.
void run(TransferWindows &windows, const std::shared_ptr<TransferJob> &job, const ReadBack::Expectations &expected,
         std::function<void()> done);

} // namespace ReadBackPhase
