#pragma once
// Laid over a window's content during device operations: every mouse event ends here,
// so nothing beneath can be clicked. Keys still reach the window.

#include <QWidget>

class Shield : public QWidget {
    Q_OBJECT

public:
    explicit Shield(QWidget *parent = nullptr);

    // Covers the whole content view, above every other child, and follows its size.
    void layOver(QWidget *content);
    // Takes the shield away again.
    void lift();

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
};
