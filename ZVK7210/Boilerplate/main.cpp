/*
 * Settles first whether this run goes on at all: it claims the instance socket, and when a running
 * librarian took the files it ends before any window is made. Otherwise it builds the style, the
 * window and the controller, connects quitting and handed-over files to them, and enters the event
 * loop. The launch steps are queued, so they run only once that loop turns.
 */
#include "Application/AppDelegate.h"
#include "Application/Application.h"
#include "Application/CommandLine.h"
#include "Application/DemoMode.h"
#include "Application/QuitOnSignal.h"
#include "Application/SingleInstance.h"
#include "Dispatch/QtMainLoop.h"
#include "Style/Style.h"
#include "Application/Window.h"
#include "Misc/FirstShowing.h"
#include "Style/NamedFont.h"
#include "Translations/Translations.h"
#include "Wave/Wave.h"

#include <ZVKDevice/ZVKDispatch.h>
#include <ZVKDevice/ZVKLog.h>

#include <QDir>
#include <QFile>
#include <QIcon>

int main(int argc, char **argv)
{
    QCoreApplication::setOrganizationName(QStringLiteral("ZVK"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("zvk.com"));
    QCoreApplication::setApplicationName(QStringLiteral("ZVK7210"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZVK7210_VERSION));
    CommandLine::answerInformationOptions(argc, argv);
    Application app(argc, argv);
    Translations::install(app);
    // Lets the desktop tie the window to its launcher entry and show the program's icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.zvk.ZVK7210"));
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/com.zvk.ZVK7210.svg")));
    if (const QuitOnSignal *handler = QuitOnSignal::install(&app))
        QObject::connect(handler, &QuitOnSignal::received, &app, &QCoreApplication::quit);
    // Must come before the claim below, which already posts its repeated socket check to the main
    // loop.
    ZVKSetMainLoop(std::make_shared<QtMainLoop>());
    const QList<QUrl> files = CommandLine::files(QCoreApplication::arguments(), QDir::currentPath());
    // Opening the converter's folder now deletes what a run ended by a signal left there.
    // The folder is held open before the instance socket is made in it, so that no later
    // run takes the socket for a leftover.
    const std::filesystem::path folder = Wave::temporaryFolder();
    std::unique_ptr<SingleInstance> instance;
    // Without a folder there is no place for the socket: this run goes on alone, with instance
    // left null.
    if (folder.empty()) {
        ZVKLog("NO FOLDER FOR CONVERTED FILES");
    } else {
        SingleInstance::Claim claim =
            SingleInstance::claim(SingleInstance::socketPath(QFile::decodeName(folder.c_str())), files);
        if (claim.handedOver)
            return 0;
        instance = std::move(claim.instance);
    }
    // Comes before applyStyle, which looks up a font by name.
    registerBundledFonts();
    applyStyle(app);

    const std::unique_ptr<DemoMode> demo = DemoMode::requested() ? DemoMode::start() : nullptr;

    Window window;
    reportFirstShowing(&window);
    if (demo)
        window.setWindowTitle(window.windowTitle() + QCoreApplication::translate("main", " \u2013 Demo"));
    // Declared after the window it points to, so it lets go of the controller before the window is
    // destroyed.
    auto controller = std::make_shared<AppDelegate>(&window);
    app.setDelegate(controller.get());
    QObject::connect(&app, &QCoreApplication::aboutToQuit, controller.get(), &AppDelegate::applicationWillTerminate);
    QMetaObject::invokeMethod(controller.get(), &AppDelegate::applicationDidFinishLaunching, Qt::QueuedConnection);
    if (instance)
        QObject::connect(instance.get(), &SingleInstance::filesReceived, controller.get(), &AppDelegate::openFiles);
    // Queued to the same object after applicationDidFinishLaunching, so the files are opened once
    // that has run. The reference to controller holds because it outlives exec.
    if (!files.isEmpty())
        QMetaObject::invokeMethod(
            controller.get(), [&controller, files] { controller->openFiles(files); }, Qt::QueuedConnection);
    return app.exec();
}
