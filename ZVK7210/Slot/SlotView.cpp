#include "SlotView.h"

#include "Slot.h"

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
    static const QStringList extensions = {
        QStringLiteral("wav"), QStringLiteral("aif"), QStringLiteral("aiff"), QStringLiteral("mp3"),
        QStringLiteral("m4a"), QStringLiteral("aac"), QStringLiteral("ac3"),  QStringLiteral("flac"),
    };
    return extensions;
}

bool SlotView::acceptsDrag(const QMimeData *data) const
{
    if (!controller_ || controller_->context() != Slot::ExportContext || !data || !data->hasUrls())
        return false;
    const QUrl first = data->urls().constFirst();
    if (!first.isLocalFile())
        return false;
    return acceptedExtensions().contains(QFileInfo(first.toLocalFile()).suffix().toLower());
}

void SlotView::answerDrag(QDragMoveEvent *event) const
{
    if (acceptsDrag(event->mimeData()) && (event->possibleActions() & Qt::CopyAction)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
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
    event->ignore();
    if (event->source() == this || !controller_ || controller_->context() != Slot::ExportContext)
        return;
    QList<QUrl> files;
    for (const QUrl &url : event->mimeData()->urls()) {
        if (url.isLocalFile())
            files.append(url);
    }
    const std::shared_ptr<SlotDelegate> delegate = controller_->delegate();
    if (files.isEmpty() || !delegate)
        return;
    event->setDropAction(Qt::CopyAction);
    event->accept();
    delegate->slotReceivedDroppedURLs(*controller_, files);
}
