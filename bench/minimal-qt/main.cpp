// The anchor of the start-up benchmark: the least a Qt Widgets program does to show a
// window, reporting its first showing exactly as the librarian does.
#include "Misc/FirstShowing.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(800, 660);
    reportFirstShowing(&window);
    window.show();
    return app.exec();
}
