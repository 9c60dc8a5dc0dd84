/*
 * Draws the listen button and keeps its tool tip and accessible texts in step with its state.
 * setPlaying and setUnavailable store the state and call describe, and paintEvent reads it.
 */
#include "PlayButton.h"

#include "Style/Palette.h"
#include "Views/KeyboardFocus.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

PlayButton::PlayButton(QWidget *parent) : QAbstractButton(parent)
{
    // Reached with the Tab key; a mouse click does not take the focus from elsewhere.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    describe();
}

void PlayButton::setPlaying(bool playing)
{
    if (playing == playing_)
        return;
    playing_ = playing;
    describe();
    update();
}

void PlayButton::setUnavailable(const QString &reason)
{
    unavailable_ = reason;
    setEnabled(reason.isEmpty());
    describe();
}

void PlayButton::describe()
{
    const QString action = playing_ ? tr("Stop listening") : tr("Listen");
    // The reason replaces the action in the tool tip, while the accessible name stays the action.
    setToolTip(unavailable_.isEmpty() ? action : unavailable_);
    setAccessibleName(action);
    setAccessibleDescription(unavailable_);
}

void PlayButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Hovering or playing brightens the button, but only while it is enabled.
    QColor colour = isEnabled() ? (underMouse() || playing_ ? ZVKWhite() : ZVKGray()) : ZVKGray();
    if (!isEnabled())
        colour.setAlphaF(0.4);
    const QRectF area = QRectF(rect()).adjusted(4, 4, -4, -4);
    if (playing_) {
        painter.fillRect(area, colour);
    } else {
        QPainterPath triangle;
        triangle.moveTo(area.topLeft());
        triangle.lineTo(area.right(), area.center().y());
        triangle.lineTo(area.bottomLeft());
        triangle.closeSubpath();
        painter.fillPath(triangle, colour);
    }
    drawFocusRing(painter, *this);
}

void PlayButton::keyPressEvent(QKeyEvent *event)
{
    // The base class gets just the keys clickOnReturn does not handle.
    if (!clickOnReturn(*this, *event))
        QAbstractButton::keyPressEvent(event);
}
