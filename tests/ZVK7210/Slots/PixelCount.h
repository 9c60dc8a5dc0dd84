#pragma once
// Counting the pixels of a painted image that show a colour.

#include <QColor>
#include <QImage>
#include <QRect>

// Pixels of the area of the image within tolerance of the colour, in each component.
inline int pixelsLike(const QImage &image, const QRect &area, const QColor &colour, int tolerance)
{
    const QRect inside = area.intersected(image.rect());
    int count = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (qAbs(pixel.red() - colour.red()) <= tolerance && qAbs(pixel.green() - colour.green()) <= tolerance
                && qAbs(pixel.blue() - colour.blue()) <= tolerance)
                ++count;
        }
    }
    return count;
}
