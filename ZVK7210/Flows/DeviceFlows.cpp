/*
 * Finds the USB device for the flows and puts up their modal messages. freeLoopDevice() tells the
 * user itself before it returns null, so a caller can simply return. stopTransfer() blocks its
 * caller while a cancelled transfer winds down.
 */
#include "DeviceFlows.h"

#include "Misc/Alert.h"

#include <ZVKDevice/ZVKUSBDevice.h>

#include <QCoreApplication>

#include <chrono>
#include <thread>

namespace DeviceFlows {

ZVKUSBDevice *loopDevice()
{
    // The cast gives null both without a device and for one of another class.
    return dynamic_cast<ZVKUSBDevice *>(ZVKDevice::device(ZVKDevice::USBModel));
}

ZVKUSBDevice *freeLoopDevice()
{
    ZVKUSBDevice *device = loopDevice();
    if (device && !device->busy())
        return device;
    // A missing device gets the same message as a busy one.
    alertBusy();
    return nullptr;
}

void alertBusy()
{
    alert(QCoreApplication::translate("DeviceFlows", "Device is busy. Try again later."));
}

void alert(const QString &headline, const QString &finePrint)
{
    if (const std::unique_ptr<Alert> shown = Alert::alertWithHeadline(headline, finePrint))
        shown->runModal();
}

bool confirmed(const QString &question)
{
    const std::unique_ptr<Alert> shown = Alert::yesOrNoAlertWithHeadline(question);
    // Anything but the first button counts as no, and so does an alert that could not be made.
    return shown && shown->runModal() == Alert::FirstButton;
}

void stopTransfer()
{
    ZVKUSBDevice *device = loopDevice();
    if (!device)
        return;
    const auto transferring = [device] {
        const int32_t operation = device->operation();
        return operation == ZVKUSBDevice::ImportOperation || operation == ZVKUSBDevice::ExportOperation;
    };
    if (!transferring())
        return;
    device->cancelTransfer();
    // The batch looks at the cancel between chunks, milliseconds apart on a working bus.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The wait gives up after five seconds, so a return does not prove that the transfer has
    // ended.
    while (transferring() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

} // namespace DeviceFlows
