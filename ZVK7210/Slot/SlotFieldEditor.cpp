/*
 * Confines the caret and selection of a renaming field to one fixed band, and passes a released
 * Escape on to whatever is connected to the one shared object.
 */
#include "SlotFieldEditor.h"

#include "Style/Palette.h"

#include <QKeyEvent>
#include <QPainter>

SlotFieldEditor &SlotFieldEditor::shared()
{
    static SlotFieldEditor editor;
    return editor;
}

QRect SlotFieldEditor::insertionPointRect(const QRect &given)
{
    return QRect(given.x(), BandTop, 1, BandHeight);
}

void SlotFieldEditor::drawInsertionPoint(QPainter &painter, const QRect &given, const QColor &color, bool on) const
{
    if (on)
        painter.fillRect(insertionPointRect(given), color);
}

void SlotFieldEditor::fillSelectionBackground(QPainter &painter, const QList<QRectF> &rects,
                                              int selectedCharacters) const
{
    if (rects.isEmpty() || selectedCharacters == 0)
        return;
    for (QRectF rect : rects) {
        // setY keeps the bottom edge, so the height has to be set last: a rectangle from 0 to 24
        // becomes 5 to 24, then 5 to 17.
        rect.setY(BandTop);
        rect.setHeight(BandHeight);
        painter.fillRect(rect, ZVKTextHighlight());
    }
}

void SlotFieldEditor::keyUp(const QKeyEvent &event)
{
    if (event.key() == Qt::Key_Escape)
        emit escapeReleased();
}
