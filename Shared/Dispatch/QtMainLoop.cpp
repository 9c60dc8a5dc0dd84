#include "Dispatch/QtMainLoop.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <cmath>

void QtMainLoop::post(ZVKTask task)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
}

void QtMainLoop::postAfter(double seconds, ZVKTask task)
{
    const int milliseconds = seconds > 0 ? static_cast<int>(std::lround(seconds * 1000.0)) : 0;
    // Timers belong to the thread that starts them: start this one on the GUI thread.
    post([milliseconds, task = std::move(task)]() mutable {
        QTimer::singleShot(milliseconds, Qt::PreciseTimer, QCoreApplication::instance(), std::move(task));
    });
}

bool QtMainLoop::isCurrentThread() const
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}
