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
    app->window = std::make_unique<Window>();
    app->controller = std::make_shared<AppDelegate>(app->window.get());
    app->launched = app->controller->applicationDidFinishLaunching();
    return *app;
}

void useTestSettings(const QString &applicationName)
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("ZVK tests"));
    QCoreApplication::setApplicationName(applicationName);
    QSettings().setValue(UpdateSettings::FirmwareHostKey, QString());
}
