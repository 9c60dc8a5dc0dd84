#include "FirstShowing.h"

#include <QEvent>
#include <QWidget>

#include <chrono>
#include <cstdio>

namespace {

// Waits for the window's first paint; the report is queued behind it, so it comes once the
// painting of every child and the flush to the screen are done.
class FirstPaintWatcher final : public QObject {
public:
    explicit FirstPaintWatcher(QWidget *window) : QObject(window) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QMetaObject::invokeMethod(this, &FirstPaintWatcher::report, Qt::QueuedConnection);
        }
        return false;
    }

private:
    void report()
    {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        std::printf("shown %lld\n", static_cast<long long>(std::chrono::nanoseconds(now).count()));
        std::fflush(stdout);
        deleteLater();
    }
};

} // namespace

void reportFirstShowing(QWidget *window)
{
    if (window && qEnvironmentVariableIsSet(ReportShownKey))
        new FirstPaintWatcher(window);
}
