#include "LaunchedApp.h"

#include "Style/Style.h"
#include "Network/UpdateSettings.h"
#include "Style/NamedFont.h"
#include "Platform/Linux/ZVKLinuxPlatform.h"

#include <QApplication>
#include <QSettings>
#include <QStandardPaths>

LaunchedApp &LaunchedApp::launch(Look look)
{
    auto *app = new LaunchedApp;
    registerBundledFonts();
    if (look == Look::Styled)
        applyStyle(*qApp);
    if (qEnvironmentVariable("ZVK_TEST_BACKEND") == QLatin1String("linux")) {
        if (!EmulatedUsbfs::available())
            qFatal("the Linux backend's runs need umockdev's preload library: start them with ctest or "
                   "tests/support/under-umockdev");
        app->usbfs = std::make_unique<EmulatedUsbfs>(app->platform, app->layout_);
        // Short, so that a device that never answers costs a test seconds; still far
        // beyond what an answer through the emulation takes.
        const auto backend = ZVKMakeLinuxPlatform(ZVKLinuxTimeouts{2000, 2000, 1});
        app->markers =
            backend->subscribe(ZVKNotice::Publish, {false, EmulatedUsbfs::MarkerVendor, EmulatedUsbfs::MarkerProduct},
                               [app](ZVKServiceIterator &) { ++app->markersHeard_; });
        ZVKSetPlatform(backend);
    }
    app->window = std::make_unique<Window>();
    app->controller = std::make_shared<AppDelegate>(app->window.get());
    app->launched = app->controller->applicationDidFinishLaunching();
    return *app;
}

bool LaunchedApp::hearBus()
{
    if (!usbfs)
        return true;
    usbfs->addMarker();
    const uint64_t expected = ++markersAdded_;
    return loop->runUntil([&] { return markersHeard_.load() >= expected; });
}

void LaunchedApp::describeDeviceAs(UsbfsLayout layout)
{
    if (!usbfs || layout == layout_)
        return;
    layout_ = layout;
    // The emulation follows the bus from its start, so the one it replaces lets go first.
    usbfs.reset();
    usbfs = std::make_unique<EmulatedUsbfs>(platform, layout);
}

void useTestSettings(const QString &applicationName)
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("ZVK tests"));
    QCoreApplication::setApplicationName(applicationName);
    QSettings().setValue(UpdateSettings::FirmwareHostKey, QString());
}
