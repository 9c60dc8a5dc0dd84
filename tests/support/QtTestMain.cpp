// Entry point of the application's test programs: a QApplication on the offscreen
// platform (unless the caller chose another), then every GoogleTest case.
//
// Home, settings, data, cache, runtime and temporary files go to a folder of the run's own,
// so no test reads or writes the user's real settings or firmware cache, and runs side by
// side never see each other's files.
//
// The environment is written here and nowhere else: threads read it from the moment the
// emulated usbfs or the application starts (umockdev's, Qt's network and audio threads), and
// glibc's setenv() is not safe beside a getenv() in another thread.
#include "CrashReport.h"
#include "EmulatedUsbfs.h"
#include "LaunchedApp.h"
#include "WaitUntil.h"
#include "Translations/Translations.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
// Each test's librarian ends with its test, so the next one starts in a fresh world.
class EndsEachTestsLibrarian final : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo &) override { LaunchedApp::endRunningTest(); }
};
} // namespace

int main(int argc, char **argv)
{
    reportCrashes();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QTemporaryDir run(QDir::tempPath() + "/zvk-tests-XXXXXX");
    if (!run.isValid())
        return 2;
    const auto setFolder = [&run](const char *variable, QFile::Permissions permissions = {}) {
        const QString folder = run.filePath(QString::fromLatin1(variable));
        QDir().mkpath(folder);
        if (permissions)
            QFile::setPermissions(folder, permissions);
        qputenv(variable, QFile::encodeName(folder));
        return folder;
    };
    for (const char *variable :
         {"HOME", "TMPDIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        setFolder(variable);
    // The converter's folder lives in the runtime folder, which is the user's alone.
    const QString runtime = setFolder("XDG_RUNTIME_DIR", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // No test plays on the machine's speakers, nor starts a sound server of its own by
    // accident: the audio output is a socket nobody listens on, unless a suite starts its
    // own server there.
    qputenv("PULSE_SERVER", QFile::encodeName(QStringLiteral("unix:") + runtime + QStringLiteral("/sound-server")));

    EmulatedUsbfs::prepareProcess();
    QApplication app(argc, argv);
    stepAnimationsWithTests();
    // English whatever the machine's locale, as tests compare the librarian's texts.
    Translations::install(app, {QStringLiteral("en")});
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new EndsEachTestsLibrarian);
    return RUN_ALL_TESTS();
}
