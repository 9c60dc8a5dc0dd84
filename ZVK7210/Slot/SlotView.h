#pragma once
// The row view of a slot. The export rows take audio files dropped anywhere on them (the
// field, the button and the field's background leave drops to the row) and are outlined
// while such a file is dragged over them, unless the device is in its update mode; import
// rows refuse every drop.

#include "Views/ImageView.h"

#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QWidget>

class QMimeData;
class Slot;

class SlotView : public QWidget {
    Q_OBJECT

public:
    explicit SlotView(QWidget *parent = nullptr);

    Slot *controller() const { return controller_; }
    void setController(Slot *controller) { controller_ = controller; }

    // File extensions the export accepts, compared in lower case; the chooser's order.
    static const QStringList &acceptedExtensions();
    // A local file with one of those extensions.
    static bool acceptsFile(const QUrl &file);
    // Copy when a drag carrying this data may be dropped on the row: export rows only,
    // when its first item is a local file with an accepted extension and copying is allowed.
    Qt::DropAction draggingEntered(const QMimeData *data, Qt::DropActions allowed) const;
    // Hands the dropped files to the row's delegate; false for a drop on an import row,
    // one coming from this very row, or one without files.
    bool performDragOperation(const QMimeData *data, const QObject *source);

    // The outline that shows the row would take the file dragged over it.
    bool dropHighlighted() const;

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void answerDrag(QDragMoveEvent *event);
    void showDropHighlight(bool shown);
    // An export row while the device can take loops.
    bool takesDrops() const;

    QPointer<Slot> controller_;
    // Made on the first drag the row takes; laid over the row's parts.
    QPointer<QWidget> dropHighlight_;
};

// The picture behind a row's name field.
class SlotFieldBackground : public ImageView {
    Q_OBJECT

public:
    using ImageView::ImageView;

    Slot *controller() const { return controller_; }
    void setController(Slot *controller) { controller_ = controller; }

private:
    QPointer<Slot> controller_;
};
