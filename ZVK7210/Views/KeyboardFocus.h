#pragma once
// Keyboard use of the window's drawn controls, which have no style of their own to
// lean on: the focus ring over the control that has keyboard focus, and Return and Enter
// acting on a button as Space does.

class QAbstractButton;
class QKeyEvent;
class QPainter;
class QWidget;

// A ring in the highlight colour just inside the widget's edge, while the widget has the
// focus and the last focus change in its window came from the keyboard; pointer use never
// shows it.
void drawFocusRing(QPainter &painter, const QWidget &widget);
// Return or Enter pressed on a focused button clicks it; true when the key was taken.
bool clickOnReturn(QAbstractButton &button, const QKeyEvent &event);
