#include "Background.h"

#include <QKeyEvent>

Background::Background(QWidget *parent) : QWidget(parent)
{
    // A click on the bare background takes the keys (ending a rename); Tab passes it by,
    // since it has nothing to act on.
    setFocusPolicy(Qt::ClickFocus);
}

void Background::keyPressEvent(QKeyEvent *event)
{
    event->accept();
}

void Background::keyReleaseEvent(QKeyEvent *event)
{
    event->accept();
}
