#pragma once
// The application's dark look: the palette every window starts from, the bundled font
// and the few style rules that Designer files cannot carry.

class QApplication;

void applyStyle(QApplication &app);
