#pragma once
// A row's listen button: a triangle while the row is silent, a square while it plays or
// its loop is being read for listening. It is there on rows with something to hear.

#include <QAbstractButton>

class PlayButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit PlayButton(QWidget *parent = nullptr);

    bool playing() const { return playing_; }
    void setPlaying(bool playing);
    // Disables the button, with why as its tool tip; an empty reason enables it again.
    void setUnavailable(const QString &reason);

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void describe();

    bool playing_ = false;
    QString unavailable_;
};
