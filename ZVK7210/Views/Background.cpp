#include "Background.h"

#include <QKeyEvent>

Background::Background(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
}

void Background::keyPressEvent(QKeyEvent *event)
{
    event->accept();
}

void Background::keyReleaseEvent(QKeyEvent *event)
{
    event->accept();
}
