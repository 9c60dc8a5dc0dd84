#pragma once
// The application object. Every event it dispatches passes its controller first, which
// is how the slide-out menu hears the keyboard and clicks outside itself.

#include <QApplication>
#include <QPointer>

class AppDelegate;

class Application : public QApplication {
    Q_OBJECT

public:
    Application(int &argc, char **argv);

    AppDelegate *delegate() const { return delegate_; }
    void setDelegate(AppDelegate *delegate) { delegate_ = delegate; }

    bool notify(QObject *receiver, QEvent *event) override;

private:
    QPointer<AppDelegate> delegate_;
};
