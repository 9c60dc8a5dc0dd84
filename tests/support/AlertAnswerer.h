#pragma once
// Answers every modal alert while it lives, with one of its buttons (0 the first, "OK" or
// "Yes"; 1 the second, "No"), its check box, when it has one, ticked or not as the test
// says, and keeps what each alert said as it was answered.

#include <QStringList>
#include <QTimer>

class AlertAnswerer {
public:
    AlertAnswerer();
    void answerWith(int button) { button_ = button; }
    void tickWith(bool ticked) { ticked_ = ticked; }
    QStringList headlines() const { return headlines_; }
    QStringList finePrints() const { return finePrints_; }

private:
    QTimer timer_;
    int button_ = 0;
    bool ticked_ = false;
    QStringList headlines_;
    QStringList finePrints_;
};
