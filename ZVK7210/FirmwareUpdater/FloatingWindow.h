#pragma once
// Placement shared by the firmware windows: above ordinary windows, centred on the screen.

class QWidget;

void makeFloating(QWidget *window);
void centerOnScreen(QWidget *window);
