#pragma once
// The image buttons of the main window: each draws the artwork its identifier and state
// name, with its text as the artwork's label, and tracks the pointer itself instead of
// using the toolkit's press handling.
//
// LowerButton (Import, Export, Erase, Cancel), XButton (the remove cross of an export row)
// and MassSelectionButton (select all, deselect all) differ only in their image names,
// their drag handling and when a release sends the action.

#include <QAbstractButton>

class ArtworkButton : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(QString identifier READ identifier WRITE setIdentifier)

public:
    explicit ArtworkButton(QWidget *parent = nullptr);

    QString identifier() const { return identifier_; }
    void setIdentifier(const QString &identifier);

    // The mouse button went down on it and has not come up yet.
    bool down() const { return down_; }
    // The pointer is over it.
    bool hovering() const { return hovering_; }

    // The artwork for the current state; empty when the button draws nothing.
    virtual QString imageName() const = 0;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

    virtual void mouseDown();
    virtual void mouseDragged(const QPointF &position);
    virtual void mouseUp();
    void mouseEntered();
    void mouseExited();
    void setDown(bool down);
    // Sends the action: the clicked() signal, with no receiver nothing happens.
    void sendAction();

private:
    QString identifier_;
    bool down_ = false;
    bool hovering_ = false;
};

class LowerButton : public ArtworkButton {
    Q_OBJECT

public:
    using ArtworkButton::ArtworkButton;
    QString imageName() const override;
};

class XButton : public ArtworkButton {
    Q_OBJECT

public:
    using ArtworkButton::ArtworkButton;
    QString imageName() const override;
};

class MassSelectionButton : public ArtworkButton {
    Q_OBJECT

public:
    using ArtworkButton::ArtworkButton;
    QString imageName() const override;

protected:
    // Only entering and leaving move the highlight.
    void mouseDragged(const QPointF &) override {}
    // A release over it sends the action even while disabled.
    void mouseUp() override;
};
