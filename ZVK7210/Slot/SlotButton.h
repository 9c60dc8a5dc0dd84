#pragma once
// The button of a slot row: the selection check box of an import row, the add button of
// an export row. It picks its artwork and tool tip from the row's state, and every change
// of its state or enabled flag brings the row's look up to date.

#include <QAbstractButton>
#include <QPointer>

class Slot;

class SlotButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit SlotButton(QWidget *parent = nullptr);

    Slot *controller() const { return controller_; }
    void setController(Slot *controller) { controller_ = controller; }

    // The slot number the button stands for.
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }

    QString imageName() const { return imageName_; }
    void setImageName(const QString &name);

    // Chooses image and tool tip from the row's state, then lets the row sync its look.
    void resetImage();

protected:
    void checkStateSet() override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void sendAction();

    QPointer<Slot> controller_;
    int tag_ = 0;
    QString imageName_;
};
