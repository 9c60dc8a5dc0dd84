#include "NamedImage.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QSvgRenderer>
#include <QThread>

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
    return parsed.get();
}

// The image rendered at that size, from the pixmap cache when it was drawn before: rows
// repeat the same artwork, and a redraw then costs a copy instead of a render of the SVG.
QPixmap renderedImage(QSvgRenderer &svg, const QString &name, const QSizeF &size, qreal ratio)
{
    const QSize pixels = (size * ratio).toSize();
    const QString key = QStringLiteral("NamedImage:%1:%2x%3").arg(name).arg(pixels.width()).arg(pixels.height());
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    pixmap = QPixmap(pixels);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter into(&pixmap);
    svg.render(&into, QRectF(QPointF(), size));
    into.end();
    QPixmapCache::insert(key, pixmap);
    return pixmap;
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
    // A copy looks the same as a render only on whole pixels, unscaled; pixmaps belong to
    // the GUI thread.
    const bool copyable = painter.combinedTransform().type() <= QTransform::TxTranslate && target.toRect() == target
                          && painter.device() && QThread::currentThread() == QCoreApplication::instance()->thread();
    if (copyable)
        painter.drawPixmap(target.topLeft(),
                           renderedImage(*svg, name, target.size(), painter.device()->devicePixelRatioF()));
    else
        svg->render(&painter, target);
    return true;
}

QIcon namedIcon(const QString &name)
{
    if (!namedImageExists(name))
        return QIcon();
    return QIcon(resourcePath(name));
}
