#pragma once
// The librarian's command line: --help, --version and the audio files to plan for the
// export tab ("ZVK7210 FILE...", and the desktop entry's %F).

#include <QList>
#include <QStringList>
#include <QUrl>

class QCommandLineParser;

namespace CommandLine {

// The options and arguments the librarian knows, with the texts of its --help.
void describe(QCommandLineParser &parser);

// --help and --version answer on the terminal and end the program before the window
// system is reached, so they work without a display.
void answerInformationOptions(int argc, char **argv);

// The files named on the command line as file locations, relative paths taken from the
// working folder; locations that are not local files are left out. Arguments are those
// the application object leaves once it has taken Qt's own options.
QList<QUrl> files(const QStringList &arguments, const QString &workingFolder);

} // namespace CommandLine
