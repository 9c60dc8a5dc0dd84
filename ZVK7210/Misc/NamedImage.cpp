/*
 * Draws SVG images from the application's resources by name, or hands them out as icons. The
 * public calls share one cache of parsed renderers, so a missing or broken image costs one attempt
 * and then gives false or an empty icon.
 */
#include "NamedImage.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

#include <memory>

namespace {

QString resourcePath(const QString &name)
{
    return QStringLiteral(":/images/%1.svg").arg(name);
}

// Parsed once per name; a name that fails to parse is remembered as missing.
QSvgRenderer *renderer(const QString &name)
{
    static QHash<QString, std::shared_ptr<QSvgRenderer>> renderers;
    auto found = renderers.constFind(name);
    if (found != renderers.constEnd())
        return found->get();
    std::shared_ptr<QSvgRenderer> parsed;
    if (!name.isEmpty() && QFile::exists(resourcePath(name))) {
        parsed = std::make_shared<QSvgRenderer>(resourcePath(name));
        if (!parsed->isValid())
            parsed.reset();
    }
    renderers.insert(name, parsed);
    // The cache keeps its share and drops no entry, so the bare pointer outlives this call.
    return parsed.get();
}

} // namespace

bool namedImageExists(const QString &name)
{
    return renderer(name) != nullptr;
}

bool drawNamedImage(QPainter &painter, const QString &name, const QRectF &target)
{
    QSvgRenderer *svg = renderer(name);
    if (!svg || target.isEmpty())
        return false;
    svg->render(&painter, target);
    return true;
}

QIcon namedIcon(const QString &name)
{
    if (!namedImageExists(name))
        return QIcon();
    // The icon loads from the path itself; the cached renderer only proves that the image parses.
    return QIcon(resourcePath(name));
}
