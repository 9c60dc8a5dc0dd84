/*
 * Gives self-drawn controls their focus ring and lets Return or Enter click a button.
 */
#include "KeyboardFocus.h"

#include "Style/Palette.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QPainter>
#include <QPen>

void drawFocusRing(QPainter &painter, const QWidget &widget)
{
    if (!widget.hasFocus() || !widget.window()->testAttribute(Qt::WA_KeyboardFocusChange))
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(1.0);
    painter.setPen(QPen(ZVKTextHighlight(), 2.0));
    painter.setBrush(Qt::NoBrush);
    // The 2-wide pen is centred on its path, so the inset of 1 keeps the whole stroke inside the
    // widget.
    painter.drawRoundedRect(QRectF(widget.rect()).adjusted(1, 1, -1, -1), 3, 3);
    painter.restore();
}

bool clickOnReturn(QAbstractButton &button, const QKeyEvent &event)
{
    if (event.key() != Qt::Key_Return && event.key() != Qt::Key_Enter)
        return false;
    // Auto-repeat and disabled buttons cause no click, yet the key still counts as taken.
    if (!event.isAutoRepeat() && button.isEnabled())
        button.click();
    return true;
}
