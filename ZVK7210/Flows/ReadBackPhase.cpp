/*
 * Runs the read-back that follows a write and records its result on the write's own job. A second
 * job, made by the progress window, moves the bar; the shortfalls go on the first. Either the
 * read's completion or the fallback for a read that did not start notes them, and done follows the
 * notes in both cases.
 */
#include "ReadBackPhase.h"

#include "DeviceFlows.h"
#include "TransferWindows.h"

#include "Progress/TransferJob.h"

#include <ZVKDevice/ZVKDispatch.h>
#include <ZVKDevice/ZVKUSBDevice.h>

#include <QSettings>

namespace ReadBackPhase {

namespace {

void note(TransferJob &job, const ReadBack::Outcomes &outcomes)
{
    for (const auto &[slot, outcome] : outcomes) {
        if (outcome == ReadBack::Outcome::Differs)
            job.noteShortfall(slot, TransferJob::Shortfall::ReadBackDiffers);
        else if (outcome == ReadBack::Outcome::NotRead)
            job.noteShortfall(slot, TransferJob::Shortfall::NotReadBack);
    }
}

} // namespace

bool afterExports()
{
    return QSettings().value(QLatin1String(ReadBackKey), false).toBool();
}

void run(TransferWindows &windows, const std::shared_ptr<TransferJob> &job, const ReadBack::Expectations &expected,
         std::function<void()> done)
{
    ReadBack::Outcomes unread;
    for (const auto &[slot, expectation] : expected)
        unread[slot] = ReadBack::Outcome::NotRead;
    if (expected.empty()) {
        done();
        return;
    }
    ZVKUSBDevice *device = DeviceFlows::loopDevice();
    const std::shared_ptr<TransferJob> shown = windows.startReadBack(ReadBack::bytesToRead(expected), expected.size());
    // The completion comes on the device's worker thread; done runs on the main loop.
    const auto finished = [job, done](const ReadBack::Outcomes &outcomes) {
        note(*job, outcomes);
        // Posted after the notes, so done finds the shortfalls already on the job.
        ZVKCurrentMainLoop().post(done);
    };
    // A null job or device ends the test before either is dereferenced.
    if (!shown || !device
        || !ReadBack::start(
            *device, expected, [shown](uint64_t bytes) { shown->showBytes(bytes); }, finished)) {
        note(*job, unread);
        done();
    }
}

} // namespace ReadBackPhase
