/*
 * Loads the resource's font files into Qt's font database and hands them out by file name.
 * registerBundledFonts fills the shared map from base name to family that namedFont looks names up
 * in.
 */
#include "NamedFont.h"

#include <QDir>
#include <QFontDatabase>
#include <QHash>
#include <QStringList>

namespace {

QHash<QString, QString> &familiesByFile()
{
    static QHash<QString, QString> families;
    return families;
}

} // namespace

void registerBundledFonts()
{
    const QDir fonts(QStringLiteral(":/fonts"));
    for (const QString &file : fonts.entryList({QStringLiteral("*.ttf"), QStringLiteral("*.otf")}, QDir::Files)) {
        const int id = QFontDatabase::addApplicationFont(fonts.filePath(file));
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (!families.isEmpty())
            familiesByFile().insert(QFileInfo(file).completeBaseName(), families.first());
    }
}

std::optional<QFont> namedFont(const QString &fileName, qreal pointSize)
{
    const auto family = familiesByFile().constFind(fileName);
    if (family == familiesByFile().constEnd())
        return std::nullopt;
    // What follows the last hyphen is the style: "FiraSans-Light" gives "Light".
    const QString style = fileName.section(QLatin1Char('-'), -1);
    QFont font = QFontDatabase::font(*family, style, qRound(pointSize));
    // The database call takes whole points, so 10.5, rounded to 11 there, is restored here.
    font.setPointSizeF(pointSize);
    return font;
}
