/*
 * Keeps one folder per chooser in the application's settings; remember() and startFolder() meet
 * through the same key.
 */
#include "ChooserFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace ChooserFolder {

namespace {
constexpr const char *ImportFolderKey = "Choosers/LastImportFolder";
constexpr const char *ExportFolderKey = "Choosers/LastExportFolder";
} // namespace

QString settingsKey(Chooser chooser)
{
    return QLatin1String(chooser == Chooser::Import ? ImportFolderKey : ExportFolderKey);
}

QString startFolder(Chooser chooser)
{
    const QString candidates[] = {
        QSettings().value(settingsKey(chooser)).toString(),
        QStandardPaths::writableLocation(QStandardPaths::MusicLocation),
    };
    // The first folder that exists wins: a remembered one on an unplugged drive gives way to
    // Music, and a missing Music folder to home.
    for (const QString &folder : candidates) {
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            return folder;
    }
    return QDir::homePath();
}

void remember(Chooser chooser, const QString &folder)
{
    // An empty path must not wipe out the folder remembered before.
    if (!folder.isEmpty())
        QSettings().setValue(settingsKey(chooser), folder);
}

} // namespace ChooserFolder
