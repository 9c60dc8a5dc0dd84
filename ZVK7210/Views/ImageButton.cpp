/*
 * Draws a button from one named image, swapped for a second while the pointer is over it. Pressing
 * and clicking stay with QAbstractButton, unlike in ArtworkButton; only the hover flag is kept
 * here.
 */
#include "ImageButton.h"

#include "Style/NamedImage.h"
#include "Views/KeyboardFocus.h"

#include <QKeyEvent>

#include <QPainter>

ImageButton::ImageButton(QWidget *parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
}

void ImageButton::setImageName(const QString &name)
{
    imageName_ = name;
    update();
}

void ImageButton::setHoverImageName(const QString &name)
{
    hoverImageName_ = name;
    update();
}

void ImageButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Set before drawing, so image and label dim together while pressed.
    if (isDown())
        painter.setOpacity(0.75);
    // Without a hover image the normal one stays, since an empty name would draw nothing.
    const bool hoverShown = hovering_ && !hoverImageName_.isEmpty();
    drawLabelledImage(painter, hoverShown ? hoverImageName_ : imageName_, rect(), text());
    drawFocusRing(painter, *this);
}

void ImageButton::keyPressEvent(QKeyEvent *event)
{
    if (!clickOnReturn(*this, *event))
        QAbstractButton::keyPressEvent(event);
}

void ImageButton::enterEvent(QEnterEvent *event)
{
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ImageButton::leaveEvent(QEvent *event)
{
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}
