// Artwork drawn from the pixmap cache must look exactly like artwork rendered afresh, and
// painting off the GUI thread (where pixmaps are not allowed) must still draw it.
#include "Style/NamedImage.h"

#include <QPainter>
#include <QSvgRenderer>

#include <gtest/gtest.h>

#include <thread>

namespace {

QImage canvas()
{
    QImage image(120, 80, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// The image as the SVG renderer itself draws it into target.
QImage rendered(const QString &name, const QRect &target)
{
    QImage image = canvas();
    QSvgRenderer svg(QStringLiteral(":/images/%1.svg").arg(name));
    QPainter painter(&image);
    svg.render(&painter, target);
    return image;
}

QImage drawn(const QString &name, const QRect &target)
{
    QImage image = canvas();
    QPainter painter(&image);
    EXPECT_TRUE(drawNamedImage(painter, name, target));
    return image;
}

} // namespace

TEST(NamedImage, CachedDrawingMatchesAFreshRender)
{
    const QRect target(7, 5, 96, 40);
    for (const QString &name : {QStringLiteral("Cancel_button_Off"), QStringLiteral("About_artwork")}) {
        const QImage expected = rendered(name, target);
        EXPECT_EQ(drawn(name, target), expected) << name.toStdString() << ", first drawing";
        EXPECT_EQ(drawn(name, target), expected) << name.toStdString() << ", from the cache";
    }
}

TEST(NamedImage, DrawsOffTheGuiThread)
{
    const QRect target(0, 0, 60, 30);
    const QImage expected = rendered(QStringLiteral("Cancel_button_On"), target);
    QImage image;
    std::thread painter([&] { image = drawn(QStringLiteral("Cancel_button_On"), target); });
    painter.join();
    EXPECT_EQ(image, expected);
}
