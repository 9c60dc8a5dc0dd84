#pragma once
// Artwork by name: every image lives in the resource as ":/images/<name>.svg".
// A name without artwork draws nothing; nothing here ever fails loudly.

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QRectF>
#include <QString>

#include <optional>

class QPainter;

bool namedImageExists(const QString &name);
// Draws the image scaled into the rectangle; false (and nothing drawn) when it is missing.
bool drawNamedImage(QPainter &painter, const QString &name, const QRectF &target);
// The image as an icon that renders sharply at any size and pixel ratio; empty when missing.
QIcon namedIcon(const QString &name);

// Artwork with a label in words, which the program draws as text so that it can be
// translated. Its SVG has a group "frame" (what lies behind), optionally a group "icon"
// (which the label follows), and a text element "label" whose place, size and colour the
// drawn text takes; that element's own words, the English ones, are never drawn. Icon and
// text stay centred together, as designed. A text too long for the artwork is drawn
// smaller; before it gets much smaller it takes the icon's place, and below three quarters
// of its size it is shortened with an ellipsis.
struct ArtworkLabel {
    QRectF icon; // empty when the artwork has none, or the text needs its place
    QFont font;
    QColor colour;
    qreal scale = 1;   // of the text drawn in font
    QPointF origin;    // of the text's baseline, before scale
    QString text;      // what is drawn: the whole text unless it could not fit
    QRectF textBounds; // the drawn text's ink, in the target's coordinates
};

// How the text goes onto the artwork drawn into target; nothing when the artwork has no
// label (or does not exist).
std::optional<ArtworkLabel> artworkLabel(const QString &name, const QString &text, const QRectF &target);
// Draws the artwork and text as its label; artwork without a label is drawn as
// drawNamedImage draws it, and the text is left out.
bool drawLabelledImage(QPainter &painter, const QString &name, const QRectF &target, const QString &text);
