/*
 * Swallows pointer events above a host widget; layOver can be repeated for the same or another
 * host, since lift only hides and keeps the parent and filter.
 */
#include "Shield.h"

#include <QEvent>

Shield::Shield(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_NoMousePropagation);
    setMouseTracking(true);
    hide();
}

void Shield::layOver(QWidget *content)
{
    if (parentWidget() != content) {
        if (parentWidget())
            parentWidget()->removeEventFilter(this);
        // setParent hides the widget, so show() has to come afterwards.
        setParent(content);
    }
    // Qt keeps one entry per filter object, so repeating this on the same content does not double
    // the calls.
    content->installEventFilter(this);
    setGeometry(content->rect());
    raise();
    show();
}

void Shield::lift()
{
    hide();
}

bool Shield::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
        event->accept();
        return true;
    default:
        return QWidget::event(event);
    }
}

bool Shield::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return false;
}
