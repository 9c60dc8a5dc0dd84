#include "Application/AppDelegate.h"
#include "Application/Application.h"
#include "Application/QtMainLoop.h"
#include "Application/Style.h"
#include "Application/Window.h"
#include "Misc/NamedFont.h"

#include <ZVKDevice/ZVKDispatch.h>

// The two macOS user-default flags set here on the Mac (no dictation or character-palette
// items in the Edit menu) have no counterpart on Linux: there is no such menu to keep clean.
int main(int argc, char **argv)
{
    QCoreApplication::setOrganizationName(QStringLiteral("ZVK"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("zvk.com"));
    QCoreApplication::setApplicationName(QStringLiteral("ZVK7210"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZVK7210_VERSION));
    Application app(argc, argv);
    ZVKSetMainLoop(std::make_shared<QtMainLoop>());
    registerBundledFonts();
    applyStyle(app);

    Window window;
    auto controller = std::make_shared<AppDelegate>(&window);
    app.setDelegate(controller.get());
    QObject::connect(&app, &QCoreApplication::aboutToQuit, controller.get(), &AppDelegate::applicationWillTerminate);
    QMetaObject::invokeMethod(controller.get(), &AppDelegate::applicationDidFinishLaunching, Qt::QueuedConnection);
    return app.exec();
}
