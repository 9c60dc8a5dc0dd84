/*
 * Keeps an optional colour and fills the whole widget with it, repainting whenever it is set.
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
    if (width() == 0 || !color_)
        return;
    QPainter painter(this);
    painter.fillRect(rect(), *color_);
}
