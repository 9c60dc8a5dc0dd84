#include "Application.h"

#include "AppDelegate.h"

Application::Application(int &argc, char **argv) : QApplication(argc, argv) {}

// Before the controller exists (while the window is being built) events go on as usual:
// Qt's own set-up events must not be lost.
bool Application::notify(QObject *receiver, QEvent *event)
{
    if (delegate_ && delegate_->routeEvent(receiver, event))
        return true;
    return QApplication::notify(receiver, event);
}
