#include "NamedImage.h"

#include "Style/NamedFont.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QSvgRenderer>
#include <QThread>
#include <QXmlStreamReader>

#include <algorithm>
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

// A label drawn smaller than this is hard to read; past it the text is shortened instead.
constexpr qreal MinimumTextScale = 0.75;
// Smaller than this, the label's text takes the icon's place.
constexpr qreal MinimumScaleWithIcon = 0.9;

// The label element of an artwork, in the artwork's own units.
struct LabelStyle {
    QPointF start; // left end of the text's ink, on its baseline
    qreal size = 0;
    QColor colour;
};

std::optional<LabelStyle> readLabelStyle(const QString &name)
{
    QFile file(resourcePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != u"text"
            || xml.attributes().value(QLatin1String("id")) != u"label")
            continue;
        const QXmlStreamAttributes attributes = xml.attributes();
        const auto attribute = [&](const char *name) { return attributes.value(QLatin1String(name)).toString(); };
        LabelStyle style;
        style.start = QPointF(attribute("x").toDouble(), attribute("y").toDouble());
        style.size = attribute("font-size").toDouble();
        style.colour = QColor(attribute("fill"));
        if (attributes.hasAttribute(QLatin1String("fill-opacity")))
            style.colour.setAlphaF(attribute("fill-opacity").toFloat());
        if (style.size <= 0 || !style.colour.isValid())
            return std::nullopt;
        return style;
    }
    return std::nullopt;
}

// Read once per name, like the renderers.
std::optional<LabelStyle> labelStyle(const QString &name)
{
    static QHash<QString, std::optional<LabelStyle>> styles;
    auto found = styles.constFind(name);
    if (found == styles.constEnd())
        found = styles.insert(name, readLabelStyle(name));
    return *found;
}

// A rectangle of the artwork's view box where it lands when the artwork is drawn into target.
QRectF inTarget(const QSvgRenderer &svg, const QRectF &art, const QRectF &target)
{
    const QRectF box = svg.viewBoxF();
    const qreal sx = target.width() / box.width();
    const qreal sy = target.height() / box.height();
    return QRectF(target.left() + (art.left() - box.left()) * sx, target.top() + (art.top() - box.top()) * sy,
                  art.width() * sx, art.height() * sy);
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

std::optional<ArtworkLabel> artworkLabel(const QString &name, const QString &text, const QRectF &target)
{
    QSvgRenderer *svg = renderer(name);
    const std::optional<LabelStyle> style = svg ? labelStyle(name) : std::nullopt;
    if (!style || target.isEmpty())
        return std::nullopt;
    ArtworkLabel label;
    const QRectF start = inTarget(*svg, QRectF(style->start, QSizeF()), target);
    label.font = namedFont(QStringLiteral("FiraSans-Regular"), 10).value_or(QApplication::font());
    label.font.setPixelSize(std::max(1, qRound(style->size * target.height() / svg->viewBoxF().height())));
    label.colour = style->colour;

    QRectF icon;
    qreal gap = 0;
    if (svg->elementExists(QStringLiteral("icon"))) {
        icon = inTarget(*svg, svg->boundsOnElement(QStringLiteral("icon")), target);
        gap = start.x() - icon.right();
    }
    const QFontMetricsF metrics(label.font);
    QRectF ink = metrics.tightBoundingRect(text);
    // The text may reach as close to the artwork's ends as a quarter of its height.
    const qreal room = target.width() - target.height() / 2;
    const auto scaleFor = [&](qreal besides) { return std::min(1.0, std::max(1.0, room - besides) / ink.width()); };
    // A long text gives up the icon before it gets much smaller.
    const qreal withIcon = icon.isEmpty() ? 1 : scaleFor(icon.width() + gap);
    if (withIcon < MinimumScaleWithIcon) {
        icon = QRectF();
        gap = 0;
    }
    label.icon = icon;
    const qreal textRoom = std::max(1.0, room - icon.width() - gap);
    label.text = text;
    label.scale = std::max(MinimumTextScale, scaleFor(icon.width() + gap));
    if (ink.width() * label.scale > textRoom + 0.01) {
        label.text = metrics.elidedText(text, Qt::ElideRight, textRoom / label.scale);
        ink = metrics.tightBoundingRect(label.text);
    }

    const qreal inkWidth = ink.width() * label.scale;
    const qreal left = target.center().x() - (icon.width() + gap + inkWidth) / 2;
    label.icon.moveLeft(left);
    const qreal textLeft = left + icon.width() + gap;
    label.origin = QPointF(textLeft - ink.left() * label.scale, start.y());
    label.textBounds = QRectF(textLeft, start.y() + ink.top() * label.scale, inkWidth, ink.height() * label.scale);
    return label;
}

bool drawLabelledImage(QPainter &painter, const QString &name, const QRectF &target, const QString &text)
{
    const std::optional<ArtworkLabel> label = artworkLabel(name, text, target);
    if (!label)
        return drawNamedImage(painter, name, target);
    QSvgRenderer &svg = *renderer(name);
    const QString frame = QStringLiteral("frame");
    if (svg.elementExists(frame))
        svg.render(&painter, frame, inTarget(svg, svg.boundsOnElement(frame), target));
    if (!label->icon.isEmpty())
        svg.render(&painter, QStringLiteral("icon"), label->icon);
    painter.save();
    painter.setFont(label->font);
    painter.setPen(label->colour);
    painter.translate(label->origin);
    painter.scale(label->scale, label->scale);
    painter.drawText(QPointF(), label->text);
    painter.restore();
    return true;
}
