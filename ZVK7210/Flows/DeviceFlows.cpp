#include "DeviceFlows.h"

#include "Misc/Alert.h"

#include <ZVKDevice/ZVKUSBDevice.h>

namespace DeviceFlows {

ZVKUSBDevice *loopDevice()
{
    return dynamic_cast<ZVKUSBDevice *>(ZVKDevice::device(ZVKDevice::USBModel));
}

ZVKUSBDevice *freeLoopDevice()
{
    ZVKUSBDevice *device = loopDevice();
    if (device && !device->busy())
        return device;
    alertBusy();
    return nullptr;
}

void alertBusy()
{
    alert(QStringLiteral("Device is busy. Try again later."));
}

void alert(const QString &headline, const QString &finePrint)
{
    if (const std::unique_ptr<Alert> shown = Alert::alertWithHeadline(headline, finePrint))
        shown->runModal();
}

bool confirmed(const QString &question)
{
    const std::unique_ptr<Alert> shown = Alert::yesOrNoAlertWithHeadline(question);
    return shown && shown->runModal() == Alert::FirstButton;
}

} // namespace DeviceFlows
