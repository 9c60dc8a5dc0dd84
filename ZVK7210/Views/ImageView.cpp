/*
 * Paints one named image across the widget's bounds; a changed name schedules a repaint, and mouse
 * events pass through to whatever lies beneath.
 */
#include "ImageView.h"

#include "Style/NamedImage.h"

#include <QPainter>

ImageView::ImageView(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ImageView::setImageName(const QString &name)
{
    if (name == imageName_)
        return;
    imageName_ = name;
    update();
}

void ImageView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    drawNamedImage(painter, imageName_, rect());
}
