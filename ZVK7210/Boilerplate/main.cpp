#include "Application/QtMainLoop.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    ZVKSetMainLoop(std::make_shared<QtMainLoop>());
    QMainWindow window;
    window.show();
    return app.exec();
}
