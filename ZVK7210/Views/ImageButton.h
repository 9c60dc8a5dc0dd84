#pragma once
// A plain clickable picture: the tab buttons and the menu button. An optional second
// image is shown while the pointer is over it; the text is drawn as the artwork's label.

#include <QAbstractButton>

class ImageButton : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(QString imageName READ imageName WRITE setImageName)
    Q_PROPERTY(QString hoverImageName READ hoverImageName WRITE setHoverImageName)

public:
    explicit ImageButton(QWidget *parent = nullptr);

    QString imageName() const { return imageName_; }
    void setImageName(const QString &name);
    QString hoverImageName() const { return hoverImageName_; }
    void setHoverImageName(const QString &name);

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QString imageName_;
    QString hoverImageName_;
    bool hovering_ = false;
};
