/*
 * Lets an export row take audio files by drag and drop. Drag enter and move events both go through
 * answerDrag, which asks draggingEntered for a verdict, switches the highlight to match and
 * answers the event. A drop takes its own path through performDragOperation, which checks the row
 * again and passes the local files to the slot's delegate. Both paths depend on the controller:
 * without one, the row refuses everything.
 */
#include "SlotView.h"

#include "Slot.h"

#include "Style/Palette.h"
#include "Wave/Wave.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPainter>

namespace {

// A rounded outline in the accent colour with a faint tint inside, over the whole row; the
// pointer and the drag pass through it to the row's parts.
class DropHighlight : public QWidget {
public:
    explicit DropHighlight(QWidget *row) : QWidget(row)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(row->rect());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor tint = ZVKLink();
        tint.setAlphaF(0.15);
        painter.setBrush(tint);
        painter.setPen(QPen(ZVKLink(), 2));
        // The pen is 2 wide and centred on the path, so the path is drawn 1 inside the edge. On a
        // row 200 wide it runs from 1 to 199 and the stroke fills 0 to 200; without the inset its
        // outer half would be cut off.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
};

} // namespace

SlotView::SlotView(QWidget *parent) : QWidget(parent)
{
    // Without this Qt delivers no drag or drop events to the row.
    setAcceptDrops(true);
}

const QStringList &SlotView::acceptedExtensions()
{
    // Built on the first call and kept for the life of the program, in the order Wave gives.
    static const QStringList extensions = [] {
        QStringList list;
        for (const std::string &extension : Wave::acceptedExtensions())
            list.append(QString::fromStdString(extension));
        return list;
    }();
    return extensions;
}

// The controller is a QPointer, so a row whose Slot has been deleted refuses drops instead of
// following a dangling pointer.
bool SlotView::takesDrops() const
{
    return controller_ && !controller_->isImport() && controller_->available();
}

Qt::DropAction SlotView::draggingEntered(const QMimeData *data, Qt::DropActions allowed) const
{
    if (!takesDrops() || !data || !data->hasUrls() || !(allowed & Qt::CopyAction))
        return Qt::IgnoreAction;
    // Only the first item decides: a drag that starts with a file of another kind is refused even
    // if accepted files follow.
    return acceptsFile(data->urls().constFirst()) ? Qt::CopyAction : Qt::IgnoreAction;
}

bool SlotView::acceptsFile(const QUrl &file)
{
    // The suffix is what follows the last dot, in lower case, so "Take.1.WAV" is looked up as
    // "wav".
    return file.isLocalFile() && acceptedExtensions().contains(QFileInfo(file.toLocalFile()).suffix().toLower());
}

bool SlotView::performDragOperation(const QMimeData *data, const QObject *source)
{
    if (source == this || !takesDrops() || !data)
        return false;
    QList<QUrl> files;
    for (const QUrl &url : data->urls()) {
        // Items that are not local files are left out rather than spoiling the drop: one web link
        // and two files hand over two files.
        if (url.isLocalFile())
            files.append(url);
    }
    // Holding the shared pointer keeps the delegate alive until its call returns.
    const std::shared_ptr<SlotDelegate> delegate = controller_->delegate();
    if (files.isEmpty() || !delegate)
        return false;
    delegate->slotReceivedDroppedURLs(*controller_, files);
    return true;
}

void SlotView::answerDrag(QDragMoveEvent *event)
{
    const Qt::DropAction action = draggingEntered(event->mimeData(), event->possibleActions());
    showDropHighlight(action != Qt::IgnoreAction);
    if (action == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    // The action is set explicitly because the source may propose a move. Copy tells it to keep
    // its file.
    event->setDropAction(action);
    event->accept();
}

bool SlotView::dropHighlighted() const
{
    // Asks whether the highlight was hidden itself, so the answer does not depend on the window
    // being on screen.
    return dropHighlight_ && !dropHighlight_->isHidden();
}

void SlotView::showDropHighlight(bool shown)
{
    if (shown && !dropHighlight_)
        dropHighlight_ = new DropHighlight(this);
    if (!dropHighlight_)
        return;
    // The row may have been resized or given new children since the last drag, so the highlight is
    // fitted and raised each time.
    dropHighlight_->setGeometry(rect());
    dropHighlight_->raise();
    dropHighlight_->setVisible(shown);
}

void SlotView::dragEnterEvent(QDragEnterEvent *event)
{
    answerDrag(event);
}

void SlotView::dragMoveEvent(QDragMoveEvent *event)
{
    answerDrag(event);
}

void SlotView::dragLeaveEvent(QDragLeaveEvent *event)
{
    showDropHighlight(false);
    QWidget::dragLeaveEvent(event);
}

void SlotView::dropEvent(QDropEvent *event)
{
    // Qt sends no leave event when a drag ends in a drop, so the highlight has to go here too.
    showDropHighlight(false);
    if (performDragOperation(event->mimeData(), event->source())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}
