/*
 * Fills a widget with one optional colour, repainting whenever it is set.
 */
#include "ColorView.h"

#include <QPainter>

ColorView::ColorView(QWidget *parent) : QWidget(parent) {}

void ColorView::setColor(std::optional<QColor> color)
{
    color_ = color;
    update();
}

void ColorView::paintEvent(QPaintEvent *)
{
    if (width() == 0)
        return;
    QPainter painter(this);
    // Replaces pixels instead of blending, so having no colour clears them.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), color_.value_or(Qt::transparent));
}
