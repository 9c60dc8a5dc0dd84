#pragma once
// The main window's content view: it takes the keyboard focus, and keys that nothing
// else handles end here silently.

#include <QWidget>

class Background : public QWidget {
    Q_OBJECT

public:
    explicit Background(QWidget *parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
};
