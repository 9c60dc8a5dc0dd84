/*
 * Decides whether the simulated device is wanted and, if so, installs a simulated platform and
 * plugs a preloaded device into it.
 */
#include "DemoMode.h"

#include <ZVKDevice/ZVKLog.h>
#include <ZVKDevice/ZVKSimulatedLoopDevice.h>
#include <ZVKDevice/ZVKSimulatedPlatform.h>

#include <QSettings>

bool DemoMode::requested()
{
    const QByteArray environment = qgetenv(Key);
    // An empty or unset environment variable leaves the choice to the settings; any other value
    // overrides them.
    const QString choice =
        environment.isEmpty() ? QSettings().value(QLatin1String(Key)).toString() : QString::fromLocal8Bit(environment);
    return choice.trimmed().compare(QLatin1String(Simulated), Qt::CaseInsensitive) == 0;
}

std::unique_ptr<DemoMode> DemoMode::start()
{
    std::unique_ptr<DemoMode> demo(new DemoMode);
    demo->platform_ = std::make_shared<ZVKSimulatedPlatform>();
    demo->device_ = std::make_shared<ZVKSimulatedLoopDevice>();
    demo->device_->preloadDemoLoops();
    ZVKSetPlatform(demo->platform_);
    demo->device_->plugIn(demo->platform_);
    ZVKLog("DEMO MODE :: simulated ZVK7210");
    return demo;
}
