// list and info: what the device holds and how it is.

#include "Commands.h"
#include "Invocation.h"
#include "Session.h"
#include "Terminal.h"

#include "Files/ImportedLoopFile.h"

#include <ZVKDevice/ZVKFirmwareVersion.h>
#include <ZVKDevice/ZVKLoopFormat.h>
#include <ZVKDevice/ZVKUSBDevice.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cinttypes>
#include <cstdio>

namespace {

// Held in 64 bits so that sums and products of frame counts are computed in 64 bits too.
constexpr uint64_t FramesPerSecond = ZVKLoopFormat::SampleRate;
constexpr uint64_t CapacityFrames = ZVKLoopFormat::CapacityFrames;

void printJson(const QJsonObject &object)
{
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Indented);
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
}

// "m:ss", as the librarian's rows show a loop's length.
std::string lengthText(uint64_t frames)
{
    // Part seconds are dropped, and minutes are not carried into hours: 125 seconds of frames give
    // "2:05", an hour gives "60:00".
    const uint64_t seconds = frames / FramesPerSecond;
    char text[32];
    std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64, seconds / 60, seconds % 60);
    return text;
}

// Zero is what infoCommand passes when there is no device. A stage without a name here is shown as
// its own character.
std::string stageName(char stage)
{
    switch (stage) {
    case ZVKUSBStageNormal:
        return "normal";
    case ZVKUSBStageUpdate:
        return "update";
    case 0:
        return "disconnected";
    default:
        return std::string(1, stage);
    }
}

// Pairs the message with its exit status, so that a command can return the call directly.
int noDevice(const Session &session, Terminal &terminal)
{
    terminal.fail(session.noDeviceText());
    return ExitNoDevice;
}

} // namespace

// Reads the loop table once and derives both forms of output from that copy, so the rows and the
// totals agree with each other. The table holds occupied slots; a slot it lacks is shown as empty.
int listCommand(const Invocation &invocation, Session &session, Terminal &terminal)
{
    ZVKUSBDevice *device = session.device();
    if (!device)
        return noDevice(session, terminal);
    const std::optional<ZVKLoopTable> loops = device->loops();
    if (!loops) {
        terminal.fail("the ZVK7210 did not give its loop table");
        return ExitFailed;
    }
    uint64_t used = 0;
    for (const auto &[slot, loop] : *loops)
        used += loop.samples;
    // The sum is capped at the capacity before subtracting; without that, a larger sum would wrap
    // around to a huge unsigned number instead of leaving 0.
    const uint64_t left = CapacityFrames - std::min(used, CapacityFrames);

    if (invocation.json) {
        QJsonArray slotNumbers;
        // Each slot gets an entry, occupied or not, so a reader can index the array by slot number
        // less one. Empty slots carry zeros and lack tempo and channel.
        for (uint8_t slot = 1; slot <= ZVKLoopFormat::SlotCount; ++slot) {
            const auto found = loops->find(slot);
            const bool occupied = found != loops->end();
            // JSON numbers are doubles, which hold these 32-bit counts exactly.
            QJsonObject entry{
                {QLatin1String("slot"), slot},
                {QLatin1String("name"), defaultLoopName(slot)},
                {QLatin1String("occupied"), occupied},
                {QLatin1String("frames"), occupied ? double(found->second.samples) : 0.0},
                {QLatin1String("seconds"), occupied ? double(found->second.samples) / FramesPerSecond : 0.0},
                {QLatin1String("bytes"), occupied ? double(found->second.bytes) : 0.0}};
            if (occupied) {
                entry.insert(QLatin1String("tempo"), found->second.tempo);
                entry.insert(QLatin1String("channel"), found->second.channel);
            }
            slotNumbers.append(entry);
        }
        printJson({{QLatin1String("slots"), slotNumbers},
                   {QLatin1String("capacityFrames"), double(CapacityFrames)},
                   {QLatin1String("usedFrames"), double(used)},
                   {QLatin1String("freeFrames"), double(left)},
                   {QLatin1String("freeSeconds"), double(left) / FramesPerSecond}});
        return ExitDone;
    }
    // The column widths must match those of the rows printed below.
    std::printf("%4s  %-40s  %7s  %12s\n", "Slot", "Name", "Length", "Bytes");
    for (uint8_t slot = 1; slot <= ZVKLoopFormat::SlotCount; ++slot) {
        const auto found = loops->find(slot);
        if (found == loops->end())
            std::printf("%4u  -\n", unsigned(slot));
        else
            std::printf("%4u  %-40s  %7s  %12" PRIu32 "\n", unsigned(slot), defaultLoopName(slot).toStdString().c_str(),
                        lengthText(found->second.samples).c_str(), found->second.bytes);
    }
    // Division and remainder run left to right: 200 seconds of free frames give 200 / 60 = 3 min
    // and 200 % 60 = 20 sec.
    std::printf("Space remaining: %" PRIu64 " min, %" PRIu64 " sec\n", left / (60 * FramesPerSecond),
                left / FramesPerSecond % 60);
    return ExitDone;
}

// Unlike listCommand, this goes on without a device, because the JSON form reports that too. Hence
// each query is guarded by the pointer and has a value to fall back on.
int infoCommand(const Invocation &invocation, Session &session, Terminal &terminal)
{
    ZVKUSBDevice *device = session.device();
    const std::optional<ZVKStatus> status = device ? device->status(false) : std::nullopt;
    const char stage = device ? device->stage() : 0;
    const bool busy = device && device->busy();
    // Empty both when the device gave no status and when the status has no version; the text form
    // then prints "unknown" and the JSON form null.
    const std::string version = status && status->version ? status->version->description() : std::string();
    const std::string kind = session.simulated() ? "simulated" : "usb";
    if (invocation.json) {
        // Printed even when nothing was found, with found set to false. The failure line goes to
        // standard error, so standard output still holds one complete JSON object.
        QJsonObject info{{QLatin1String("found"), device != nullptr},
                         {QLatin1String("device"), QString::fromStdString(kind)}};
        if (device) {
            info.insert(QLatin1String("firmware"), version.empty() ? QJsonValue() : QString::fromStdString(version));
            info.insert(QLatin1String("stage"), QString::fromStdString(stageName(stage)));
            info.insert(QLatin1String("busy"), busy);
        }
        printJson(info);
    } else if (device) {
        std::printf("Device:   ZVK7210 (%s)\n", kind == "usb" ? "USB 308a:0104" : "simulated");
        std::printf("Firmware: %s\n", version.empty() ? "unknown" : version.c_str());
        std::printf("Stage:    %s\n", stageName(stage).c_str());
        std::printf("Busy:     %s\n", busy ? "yes" : "no");
    }
    // The status depends on the device alone, so both forms of output exit alike.
    return device ? ExitDone : noDevice(session, terminal);
}
