#include "BulkPlanSetting.h"

#include "Flows/DeviceFlows.h"

#include <ZVKDevice/ZVKLog.h>

#include <QSettings>

#include <limits>
#include <optional>

namespace {
// The value as a whole number of the field's type; nothing for text that is not one, or
// one beyond the type's range (QVariant's own conversion would cut it to the low bits).
template <typename Field>
std::optional<Field> wholeNumber(const QVariant &value)
{
    bool read = false;
    const qulonglong number = value.toString().trimmed().toULongLong(&read);
    if (!read || number > std::numeric_limits<Field>::max())
        return std::nullopt;
    return static_cast<Field>(number);
}
} // namespace

namespace BulkPlanSetting {

ZVKUSBBulkPlan fromSettings(const QSettings &settings)
{
    const ZVKUSBBulkPlan pipelined = ZVKUSBBulkPlan::pipelined();
    const QVariant size = settings.value(QLatin1String(TransferSizeKey), pipelined.transferBytes);
    const QVariant inFlight = settings.value(QLatin1String(InFlightKey), pipelined.inFlight);
    const auto sizeRead = wholeNumber<decltype(pipelined.transferBytes)>(size);
    const auto inFlightRead = wholeNumber<decltype(pipelined.inFlight)>(inFlight);
    if (sizeRead && inFlightRead) {
        const ZVKUSBBulkPlan plan{*sizeRead, *inFlightRead};
        if (plan.valid())
            return plan;
    }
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
