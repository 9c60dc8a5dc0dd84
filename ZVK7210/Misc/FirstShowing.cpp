#include "FirstShowing.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWindow>
#include <QWidget>

#include <chrono>
#include <cstdio>

namespace {

// Waits for the window's first exposure on screen and hands it on at once: its painting
// and the flush to the screen happen inside, so the report comes when they are done.
class FirstExposureWatcher final : public QObject {
public:
    explicit FirstExposureWatcher(QWidget *window) : QObject(window), window_(window)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The platform window exists once the widget is shown.
        if (watched == window_ && event->type() == QEvent::Show && window_->windowHandle()) {
            window_->removeEventFilter(this);
            window_->windowHandle()->installEventFilter(this);
        } else if (watched == window_->windowHandle() && event->type() == QEvent::Expose && window_->isVisible()) {
            watched->removeEventFilter(this);
            QCoreApplication::sendEvent(watched, event);
            report();
            return true;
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

    QWidget *window_;
};

} // namespace

void reportFirstShowing(QWidget *window)
{
    if (window && qEnvironmentVariableIsSet(ReportShownKey))
        new FirstExposureWatcher(window);
}
