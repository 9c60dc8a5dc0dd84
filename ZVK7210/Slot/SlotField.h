#pragma once
// The name field of a slot row: it shows the row's name and, on the import tab, switches
// to renaming on a click. A rename ends with Return, with focus moving to another control,
// with Escape (on every slot field at once) or when the row asks; the typed text, trimmed,
// becomes the row's custom import name either way.

#include <QBasicTimer>
#include <QLineEdit>
#include <QPointer>

class Slot;

class SlotField : public QLineEdit {
    Q_OBJECT

public:
    explicit SlotField(QWidget *parent = nullptr);

    Slot *controller() const { return controller_; }
    // Import names take the keyboard focus: Return on one starts its rename, Space plays the row.
    void setController(Slot *controller);

    // Renaming: the field takes keys and draws the shared editor's caret and selection.
    bool isEditable() const { return !isReadOnly(); }
    // Entering selects the whole name; leaving stores the trimmed text as the custom name.
    void setEditable(bool editable);
    // Finishes a running rename as Return does; nothing when not renaming.
    void endEditing();
    // The text colour, which the selected text keeps.
    void setTextColor(const QColor &color);

signals:
    // The user changed the text for the first time in this rename.
    void editingBegan();
    // Return, a focus change or endEditing() finished the rename.
    void editingEnded();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    bool drawsEditor() const;
    Qt::FocusPolicy restingFocusPolicy() const;
    // Ticks the row if needed and starts renaming an occupied import row.
    void beginRename();
    // Where Qt would put its caret; Qt's own caret is hidden so the editor can draw its own.
    QRect caretRect() const;
    QList<QRectF> selectionRects() const;
    void restartBlink();

    QPointer<Slot> controller_;
    bool changedInRename_ = false;
    bool caretOn_ = false;
    QBasicTimer blink_;
};
