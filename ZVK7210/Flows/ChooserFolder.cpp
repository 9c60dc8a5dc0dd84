#include "ChooserFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace ChooserFolder {

QString settingsKey(Chooser chooser)
{
    return chooser == Chooser::Import ? QStringLiteral("Choosers/LastImportFolder")
                                      : QStringLiteral("Choosers/LastExportFolder");
}

QString startFolder(Chooser chooser)
{
    const QString candidates[] = {
        QSettings().value(settingsKey(chooser)).toString(),
        QStandardPaths::writableLocation(QStandardPaths::MusicLocation),
    };
    for (const QString &folder : candidates) {
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            return folder;
    }
    return QDir::homePath();
}

void remember(Chooser chooser, const QString &folder)
{
    if (!folder.isEmpty())
        QSettings().setValue(settingsKey(chooser), folder);
}

} // namespace ChooserFolder
