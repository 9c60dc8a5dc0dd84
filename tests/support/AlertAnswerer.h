#pragma once
// Answers every modal alert while it lives, with one of its buttons (0 the first, "OK" or
// "Yes"; 1 the second, "No"), and keeps what each alert said.

#include <QStringList>
#include <QTimer>

class AlertAnswerer {
public:
    AlertAnswerer();
    void answerWith(int button) { button_ = button; }
    QStringList headlines() const { return headlines_; }
    QStringList finePrints() const { return finePrints_; }

private:
    QTimer timer_;
    int button_ = 0;
    QStringList headlines_;
    QStringList finePrints_;
};
