#include "LaunchedApp.h"

#include "Style/Style.h"
#include "Network/UpdateSettings.h"
#include "Style/NamedFont.h"

#include <QApplication>
#include <QSettings>
#include <QStandardPaths>

LaunchedApp &LaunchedApp::launch(Look look)
{
    auto *app = new LaunchedApp;
    registerBundledFonts();
    if (look == Look::Styled)
        applyStyle(*qApp);
    ZVKSetClock(app->clock);
    ZVKSetMainLoop(app->loop);
    ZVKSetPlatform(app->platform);
    app->window = std::make_unique<Window>();
    app->controller = std::make_shared<AppDelegate>(app->window.get());
    app->launched = app->controller->applicationDidFinishLaunching();
    return *app;
}

void LaunchedApp::settle()
{
    for (int round = 0; round < 3; ++round) {
        ZVKWaitForWorkers();
        loop->runUntilIdle();
        QCoreApplication::processEvents();
    }
}

void useTestSettings(const QString &applicationName)
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("ZVK tests"));
    QCoreApplication::setApplicationName(applicationName);
    QSettings().setValue(UpdateSettings::FirmwareHostKey, QString());
}
