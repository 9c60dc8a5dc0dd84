#include "Application/AppDelegate.h"
#include "Application/Application.h"
#include "Application/DemoMode.h"
#include "Application/QuitOnSignal.h"
#include "Dispatch/QtMainLoop.h"
#include "Style/Style.h"
#include "Application/Window.h"
#include "Misc/FirstShowing.h"
#include "Style/NamedFont.h"
#include "Translations/Translations.h"
#include "Wave/Wave.h"

#include <ZVKDevice/ZVKDispatch.h>
#include <ZVKDevice/ZVKLog.h>

#include <QCommandLineParser>
#include <QIcon>

namespace {

// --help and --version answer on the terminal and end the program before the window
// system is reached, so they work without a display. Qt's own options (-platform,
// -display) are left for the application object.
void answerInformationOptions(int argc, char **argv)
{
    // A core application object, gone before the real one is made, names the program in
    // the usage line and needs no window system.
    const QCoreApplication probe(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QCoreApplication::translate("main", "Librarian for the ZVK7210 USB audio loop device."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.parse(QCoreApplication::arguments());
    if (parser.isSet(help))
        parser.showHelp(0);
    if (parser.isSet(version))
        parser.showVersion();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication::setOrganizationName(QStringLiteral("ZVK"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("zvk.com"));
    QCoreApplication::setApplicationName(QStringLiteral("ZVK7210"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZVK7210_VERSION));
    answerInformationOptions(argc, argv);
    Application app(argc, argv);
    Translations::install(app);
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
        window.setWindowTitle(window.windowTitle() + QCoreApplication::translate("main", " \u2013 Demo"));
    auto controller = std::make_shared<AppDelegate>(&window);
    app.setDelegate(controller.get());
    QObject::connect(&app, &QCoreApplication::aboutToQuit, controller.get(), &AppDelegate::applicationWillTerminate);
    QMetaObject::invokeMethod(controller.get(), &AppDelegate::applicationDidFinishLaunching, Qt::QueuedConnection);
    return app.exec();
}
