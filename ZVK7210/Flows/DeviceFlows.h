#pragma once
// What the import, export and erase flows share: the loop device, the busy check and
// their alerts.

#include <QString>

class ZVKUSBDevice;

namespace DeviceFlows {

// Seconds between the button (or panel) and the start of a job.
inline constexpr double StartDelay = 0.1;

// The loop device's object, while the framework has one.
ZVKUSBDevice *loopDevice();
// The loop device when it is free for a batch; otherwise null after the busy alert.
ZVKUSBDevice *freeLoopDevice();
void alertBusy();
void alert(const QString &headline, const QString &finePrint = QString());
// A yes-or-no question; true only for "Yes".
bool confirmed(const QString &question);
// Asks an import or export under way to stop and waits a few seconds at most for it to
// end, so that quitting does not cut a transfer off at an arbitrary point. A firmware
// update is never cut short.
void stopTransfer();

} // namespace DeviceFlows
