#include "LaunchedApp.h"

#include "Style/Style.h"
#include "Network/UpdateSettings.h"
#include "Style/NamedFont.h"
#include "Platform/Linux/ZVKLinuxPlatform.h"

#include <QApplication>
#include <QSettings>
#include <QStandardPaths>

#include <gtest/gtest.h>

std::unique_ptr<LaunchedApp> LaunchedApp::launch(Look look, ZVKLinuxTimeouts timeouts)
{
    std::unique_ptr<LaunchedApp> app(new LaunchedApp);
    registerBundledFonts();
    if (look == Look::Styled)
        applyStyle(*qApp);
    if (qEnvironmentVariable("ZVK_TEST_BACKEND") == QLatin1String("linux")) {
        if (!EmulatedUsbfs::available())
            qFatal("the Linux backend's runs need umockdev's preload library: start them with ctest or "
                   "tests/support/under-umockdev");
        app->usbfs = std::make_unique<EmulatedUsbfs>(app->platform, app->layout_);
        const auto backend = ZVKMakeLinuxPlatform(timeouts);
        app->markers =
            backend->subscribe(ZVKNotice::Publish, {false, EmulatedUsbfs::MarkerVendor, EmulatedUsbfs::MarkerProduct},
                               [app = app.get()](ZVKServiceIterator &) { ++app->markersHeard_; });
        ZVKSetPlatform(backend);
    }
    app->window = std::make_unique<Window>();
    app->controller = std::make_shared<AppDelegate>(app->window.get());
    app->launched = app->controller->applicationDidFinishLaunching();
    return app;
}

namespace {
std::unique_ptr<LaunchedApp> runningTests;
} // namespace

LaunchedApp &LaunchedApp::forRunningTest(const QString &settingsName, Look look,
                                         const std::function<void(LaunchedApp &)> &firstSteps)
{
    if (!runningTests) {
        useTestSettings(settingsName);
        runningTests = launch(look);
        if (firstSteps)
            firstSteps(*runningTests);
    }
    return *runningTests;
}

void LaunchedApp::endRunningTest()
{
    runningTests.reset();
}

LaunchedApp::~LaunchedApp()
{
    // As at the end of a session: transfers stop, conversions end, converted files go.
    controller->applicationWillTerminate();
    settle();
    controller.reset();
    window.reset();
    // The controller owns the librarian's other windows; what waits to be deleted goes
    // before the registry ends beneath it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ZVKWaitForWorkers(120.0);
    ZVKDevice::terminate();
    markers.reset();
    // The Linux backend stops hearing the bus before the emulation leaves it.
    ZVKSetPlatform(platform);
    usbfs.reset();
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
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    // A name of the test's own keeps its settings and standard folders apart from every
    // other's; short, as the application's name goes into socket and temporary paths.
    const QString full =
        test ? QString::fromLatin1(test->test_suite_name()) + QLatin1Char('.') + QString::fromLatin1(test->name())
             : QString();
    QCoreApplication::setApplicationName(test ? applicationName + QLatin1Char('-') + QString::number(qHash(full), 36)
                                              : applicationName);
    QSettings settings;
    settings.clear();
    settings.setValue(UpdateSettings::FirmwareHostKey, QString());
}
