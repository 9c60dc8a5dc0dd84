#include "Translations.h"

#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QTranslator>

namespace Translations {

namespace {

const QString OwnFolder = QStringLiteral(":/i18n");
const QString OwnName = QStringLiteral("zvk7210");
const QString QtName = QStringLiteral("qtbase");

// "de-CH" is tried as "de_CH", then as "de".
QStringList candidates(const QString &language)
{
    QStringList names;
    QString name = QString(language).replace(QLatin1Char('-'), QLatin1Char('_'));
    while (!name.isEmpty()) {
        names << name;
        const qsizetype cut = name.lastIndexOf(QLatin1Char('_'));
        name = cut < 0 ? QString() : name.left(cut);
    }
    return names;
}

bool isEnglish(const QString &language)
{
    return candidates(language).constLast() == QLatin1String("en");
}

// The first language of the list with a file "<name>_<language>.qm" in folder, found by
// its whole name or a shorter one; empty once English comes first.
QString firstAvailable(const QStringList &languages, const QString &folder, const QString &name)
{
    for (const QString &language : languages) {
        for (const QString &candidate : candidates(language)) {
            if (QFile::exists(QStringLiteral("%1/%2_%3.qm").arg(folder, name, candidate)))
                return candidate;
        }
        if (isEnglish(language))
            return QString();
    }
    return QString();
}

bool installFile(QCoreApplication &application, const QString &folder, const QString &name, const QString &language)
{
    auto *translator = new QTranslator(&application);
    if (translator->load(QStringLiteral("%1_%2").arg(name, language), folder)
        && QCoreApplication::installTranslator(translator))
        return true;
    delete translator;
    return false;
}

} // namespace

QString install(QCoreApplication &application, const QStringList &languages)
{
    // The source texts leave plurals to a translation ("%n loop(s)"), English's included.
    installFile(application, OwnFolder, OwnName, QStringLiteral("en"));

    const QString qtFolder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    const QString qtLanguage = firstAvailable(languages, qtFolder, QtName);
    if (!qtLanguage.isEmpty())
        installFile(application, qtFolder, QtName, qtLanguage);

    const QString own = librarianLanguage(languages);
    if (own != QLatin1String("en") && installFile(application, OwnFolder, OwnName, own))
        return own;
    return QStringLiteral("en");
}

QString librarianLanguage(const QStringList &languages)
{
    const QString found = firstAvailable(languages, OwnFolder, OwnName);
    return found.isEmpty() ? QStringLiteral("en") : found;
}

} // namespace Translations
