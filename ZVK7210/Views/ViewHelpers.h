#pragma once
// Small helpers on views and text that several windows share.

#include <QString>

class QWidget;

// The prefix followed by the text; a null prefix gives a null text, an empty one the text itself.
QString stringByPrependingString(const QString &text, const QString &prefix);

int width(const QWidget *view);
// Keeps the view's origin and height.
void setWidth(QWidget *view, int width);
