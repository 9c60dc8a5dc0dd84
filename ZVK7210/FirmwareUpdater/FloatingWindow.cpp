/*
 * Sets the stays-on-top flag and centres a window by its outer frame.
 */
#include "FloatingWindow.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

void makeFloating(QWidget *window)
{
    // Qt hides a visible window when its flags change, so this belongs before show().
    window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

void centerOnScreen(QWidget *window)
{
    const QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect frame = window->frameGeometry();
    // The available area leaves out panels and docks, and the frame counts the title bar.
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}
