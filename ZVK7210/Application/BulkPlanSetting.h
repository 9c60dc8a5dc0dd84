#pragma once
// How the librarian has the loop device driver cut loop audio into bulk transfers, from
// the settings file: "usb/transferSize" (bytes a transfer) and "usb/transfersInFlight"
// (transfers queued at once). Unset, the driver's pipelined plan holds; transferSize 1024
// with transfersInFlight 1 brings back one 1024-byte transfer at a time, for a device that
// turns out to need it.

#include <ZVKDevice/ZVKUSBDevice.h>

class QSettings;

namespace BulkPlanSetting {
inline constexpr char TransferSizeKey[] = "usb/transferSize";
inline constexpr char InFlightKey[] = "usb/transfersInFlight";

// The plan the settings ask for; the pipelined plan, with one log line, when they ask for
// one the driver cannot take.
ZVKUSBBulkPlan fromSettings(const QSettings &settings);
// Hands the plan of the application's settings to the loop device.
void apply();
} // namespace BulkPlanSetting
