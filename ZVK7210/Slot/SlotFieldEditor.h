#pragma once
// The look and keys shared by every slot name field while it is renaming: a short caret
// and a selection highlight in the palette's ZVKTextHighlight, both confined to a band
// 5 to 17 points down the field, and the process-wide Escape notice.
//
// Qt has no separate field editor; each SlotField paints through this one shared object
// and reports its key releases to it.

#include <QList>
#include <QObject>
#include <QRectF>

class QColor;
class QKeyEvent;
class QPainter;
class QRect;

class SlotFieldEditor : public QObject {
    Q_OBJECT

public:
    static constexpr int BandTop = 5;
    static constexpr int BandHeight = 12;

    static SlotFieldEditor &shared();

    // The caret keeps the x of the rectangle it is given and always has the band's height.
    static QRect insertionPointRect(const QRect &given);
    void drawInsertionPoint(QPainter &painter, const QRect &given, const QColor &color, bool on) const;

    // Fills the selection's rectangles, squeezed into the band, with ZVKTextHighlight.
    // Nothing is drawn when there are no rectangles or nothing is selected.
    void fillSelectionBackground(QPainter &painter, const QList<QRectF> &rects, int selectedCharacters) const;

    // Sees a key coming up in a renaming field; Escape ends renaming everywhere.
    void keyUp(const QKeyEvent &event);

signals:
    // The user released Escape in a slot name editor (the "com.zvk.slot-field-esc" notice).
    void escapeReleased();

private:
    SlotFieldEditor() = default;
};
