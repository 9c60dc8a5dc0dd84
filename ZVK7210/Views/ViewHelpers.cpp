/*
 * Joins a prefix to text, and reads or changes a view's width through its geometry.
 */
#include "ViewHelpers.h"

#include <QWidget>

QString stringByPrependingString(const QString &text, const QString &prefix)
{
    if (prefix.isNull())
        return QString();
    if (prefix.isEmpty())
        return text;
    return prefix + text;
}

int width(const QWidget *view)
{
    return view->geometry().width();
}

void setWidth(QWidget *view, int width)
{
    QRect frame = view->geometry();
    // Only the right edge moves; x stays put.
    frame.setWidth(width);
    view->setGeometry(frame);
}
