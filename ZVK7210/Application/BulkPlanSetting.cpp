#include "BulkPlanSetting.h"

#include "Flows/DeviceFlows.h"

#include <ZVKDevice/ZVKLog.h>

#include <QSettings>

namespace BulkPlanSetting {

ZVKUSBBulkPlan fromSettings(const QSettings &settings)
{
    const ZVKUSBBulkPlan pipelined = ZVKUSBBulkPlan::pipelined();
    bool sizeRead = true, inFlightRead = true;
    const QVariant size = settings.value(QLatin1String(TransferSizeKey), pipelined.transferBytes);
    const QVariant inFlight = settings.value(QLatin1String(InFlightKey), pipelined.inFlight);
    const ZVKUSBBulkPlan plan{size.toUInt(&sizeRead), inFlight.toUInt(&inFlightRead)};
    if (sizeRead && inFlightRead && plan.valid())
        return plan;
    ZVKLog(QStringLiteral("USB transfer settings %1 = %2, %3 = %4 cannot be used (whole 512-byte packets, at most "
                          "16 MiB queued): transfers of %5 bytes, %6 at once")
               .arg(QLatin1String(TransferSizeKey), size.toString(), QLatin1String(InFlightKey), inFlight.toString())
               .arg(pipelined.transferBytes)
               .arg(pipelined.inFlight)
               .toStdString());
    return pipelined;
}

void apply()
{
    if (ZVKUSBDevice *device = DeviceFlows::loopDevice())
        device->setBulkPlan(fromSettings(QSettings()));
}

} // namespace BulkPlanSetting
