#include "SlotView.h"

#include "Slot.h"

#include "Wave/Wave.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>

SlotView::SlotView(QWidget *parent) : QWidget(parent)
{
    setAcceptDrops(true);
}

const QStringList &SlotView::acceptedExtensions()
{
    static const QStringList extensions = [] {
        QStringList list;
        for (const std::string &extension : Wave::acceptedExtensions())
            list.append(QString::fromStdString(extension));
        return list;
    }();
    return extensions;
}

bool SlotView::isExportRow() const
{
    return controller_ && !controller_->isImport();
}

Qt::DropAction SlotView::draggingEntered(const QMimeData *data, Qt::DropActions allowed) const
{
    if (!isExportRow() || !data || !data->hasUrls() || !(allowed & Qt::CopyAction))
        return Qt::IgnoreAction;
    const QUrl first = data->urls().constFirst();
    if (!first.isLocalFile())
        return Qt::IgnoreAction;
    const bool accepted = acceptedExtensions().contains(QFileInfo(first.toLocalFile()).suffix().toLower());
    return accepted ? Qt::CopyAction : Qt::IgnoreAction;
}

bool SlotView::performDragOperation(const QMimeData *data, const QObject *source)
{
    if (source == this || !isExportRow() || !data)
        return false;
    QList<QUrl> files;
    for (const QUrl &url : data->urls()) {
        if (url.isLocalFile())
            files.append(url);
    }
    const std::shared_ptr<SlotDelegate> delegate = controller_->delegate();
    if (files.isEmpty() || !delegate)
        return false;
    delegate->slotReceivedDroppedURLs(*controller_, files);
    return true;
}

void SlotView::answerDrag(QDragMoveEvent *event) const
{
    const Qt::DropAction action = draggingEntered(event->mimeData(), event->possibleActions());
    if (action == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    event->setDropAction(action);
    event->accept();
}

void SlotView::dragEnterEvent(QDragEnterEvent *event)
{
    answerDrag(event);
}

void SlotView::dragMoveEvent(QDragMoveEvent *event)
{
    answerDrag(event);
}

void SlotView::dropEvent(QDropEvent *event)
{
    if (performDragOperation(event->mimeData(), event->source())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}
