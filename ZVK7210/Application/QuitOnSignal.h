#pragma once
// SIGTERM (a logout, a service manager stopping the session) and SIGINT (Ctrl+C in a
// terminal) end the librarian as a quit from its window does, so that the quit's clean-up
// runs: conversions and transfers under way are cancelled and converted files deleted.
// The handler itself only writes the signal's number into a pipe; the main loop reads it.

#include <QObject>

class QSocketNotifier;

class QuitOnSignal : public QObject {
    Q_OBJECT

public:
    // Catches both signals from now on, for the life of the process; nothing when the
    // pipe or a handler cannot be set up. One per process.
    static QuitOnSignal *install(QObject *parent = nullptr);

signals:
    // On the main loop, once for each signal that came.
    void received(int signal);

private:
    explicit QuitOnSignal(int readEnd, QObject *parent);
    void readSignals();

    int readEnd_;
    QSocketNotifier *notifier_;
};
