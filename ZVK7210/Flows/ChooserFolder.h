#pragma once
// Where the import's folder chooser and the export rows' file chooser open: the folder
// the user took last time with that chooser (kept in the settings, one for each), else
// the user's Music folder, else the home folder. A remembered folder that is gone no
// longer counts.

#include <QString>

namespace ChooserFolder {

enum class Chooser { Import, Export };

// The settings key under which each chooser's last folder is kept.
QString settingsKey(Chooser chooser);
QString startFolder(Chooser chooser);
void remember(Chooser chooser, const QString &folder);

} // namespace ChooserFolder
