// Entry point of the application's test programs: a QApplication on the offscreen
// platform (unless the caller chose another), then every GoogleTest case.
//
// Settings, data, cache, runtime and temporary files go to a folder of the run's own, so no test
// reads or writes the user's real settings or firmware cache.
#include "Translations/Translations.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QTemporaryDir home(QDir::tempPath() + "/zvk-tests-XXXXXX");
    if (!home.isValid())
        return 2;
    for (const char *variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        const QString folder = home.filePath(QString::fromLatin1(variable));
        QDir().mkpath(folder);
        qputenv(variable, QFile::encodeName(folder));
    }

    // The converter's folder lives in the runtime folder, which is the user's alone.
    const QString runtime = home.filePath(QStringLiteral("XDG_RUNTIME_DIR"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    // No test plays on the machine's speakers, nor starts a sound server of its own by
    // accident: the audio output is a socket nobody listens on, unless a suite starts its
    // own server and names it.
    qputenv("PULSE_SERVER", QFile::encodeName(QStringLiteral("unix:") + runtime + QStringLiteral("/no-sound-server")));

    QApplication app(argc, argv);
    // English whatever the machine's locale, as tests compare the librarian's texts.
    Translations::install(app, {QStringLiteral("en")});
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
