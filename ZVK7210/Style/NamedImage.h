#pragma once
// Artwork by name: every image lives in the resource as ":/images/<name>.svg".
// A name without artwork draws nothing; nothing here ever fails loudly.

#include <QIcon>
#include <QString>

class QPainter;
class QRectF;

bool namedImageExists(const QString &name);
// Draws the image scaled into the rectangle; false (and nothing drawn) when it is missing.
bool drawNamedImage(QPainter &painter, const QString &name, const QRectF &target);
// The image as an icon that renders sharply at any size and pixel ratio; empty when missing.
QIcon namedIcon(const QString &name);
