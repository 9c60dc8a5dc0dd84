#include "CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace CommandLine {

void describe(QCommandLineParser &parser)
{
    parser.setApplicationDescription(
        QCoreApplication::translate("main", "Librarian for the ZVK7210 USB audio loop device."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(
        QStringLiteral("files"),
        QCoreApplication::translate("main", "Audio files to plan into the export tab's first empty rows. A librarian "
                                            "already running takes them and comes to the front."),
        QStringLiteral("[FILE...]"));
}

void answerInformationOptions(int argc, char **argv)
{
    // A core application object, gone before the real one is made, names the program in
    // the usage line and needs no window system. Qt's own options (-platform, -display)
    // are left for the application object: the raw arguments are not checked here.
    const QCoreApplication probe(argc, argv);
    QCommandLineParser parser;
    describe(parser);
    parser.parse(QCoreApplication::arguments());
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
}

QList<QUrl> files(const QStringList &arguments, const QString &workingFolder)
{
    QCommandLineParser parser;
    describe(parser);
    parser.parse(arguments);
    QList<QUrl> found;
    for (const QString &argument : parser.positionalArguments()) {
        const QUrl location = QUrl::fromUserInput(argument, workingFolder, QUrl::AssumeLocalFile);
        if (location.isLocalFile())
            found.append(location);
    }
    return found;
}

} // namespace CommandLine
