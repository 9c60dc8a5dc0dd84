#include "Application/AppDelegate.h"
#include "Application/Application.h"
#include "Application/DemoMode.h"
#include "Application/QuitOnSignal.h"
#include "Dispatch/QtMainLoop.h"
#include "Style/Style.h"
#include "Application/Window.h"
#include "Misc/FirstShowing.h"
#include "Style/NamedFont.h"
#include "Wave/Wave.h"

#include <ZVKDevice/ZVKDispatch.h>
#include <ZVKDevice/ZVKLog.h>

#include <QIcon>

int main(int argc, char **argv)
{
    QCoreApplication::setOrganizationName(QStringLiteral("ZVK"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("zvk.com"));
    QCoreApplication::setApplicationName(QStringLiteral("ZVK7210"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZVK7210_VERSION));
    Application app(argc, argv);
    // Lets the desktop tie the window to its launcher entry and show the program's icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.zvk.ZVK7210"));
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/com.zvk.ZVK7210.svg")));
    if (const QuitOnSignal *handler = QuitOnSignal::install(&app))
        QObject::connect(handler, &QuitOnSignal::received, &app, &QCoreApplication::quit);
    ZVKSetMainLoop(std::make_shared<QtMainLoop>());
    // Opening the converter's folder now deletes what a run ended by a signal left there.
    if (Wave::temporaryFolder().empty())
        ZVKLog("NO FOLDER FOR CONVERTED FILES");
    registerBundledFonts();
    applyStyle(app);

    const std::unique_ptr<DemoMode> demo = DemoMode::requested() ? DemoMode::start() : nullptr;

    Window window;
    reportFirstShowing(&window);
    if (demo)
        window.setWindowTitle(window.windowTitle() + QStringLiteral(" \u2013 Demo"));
    auto controller = std::make_shared<AppDelegate>(&window);
    app.setDelegate(controller.get());
    QObject::connect(&app, &QCoreApplication::aboutToQuit, controller.get(), &AppDelegate::applicationWillTerminate);
    QMetaObject::invokeMethod(controller.get(), &AppDelegate::applicationDidFinishLaunching, Qt::QueuedConnection);
    return app.exec();
}
