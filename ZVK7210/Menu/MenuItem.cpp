/*
 * Turns pointer events on an entry's row into signals of its entry, and shows the entry's
 * highlight through the row's colour. Row and entry hold each other by guarded pointers, so either
 * may be destroyed first, and the handlers and setters check before use.
 */
#include "MenuItem.h"

#include "ui_MenuItem.h"

#include <QMouseEvent>

MenuItemView::MenuItemView(QWidget *parent) : ColorView(parent), ui_(std::make_unique<Ui::MenuItem>())
{
    ui_->setupUi(this);
}

MenuItemView::~MenuItemView() = default;

void MenuItemView::enterEvent(QEnterEvent *)
{
    if (controller_)
        emit controller_->entered(controller_);
}

void MenuItemView::leaveEvent(QEvent *)
{
    if (controller_)
        emit controller_->exited(controller_);
}

void MenuItemView::mouseReleaseEvent(QMouseEvent *event)
{
    // Qt sends the release to the row that was pressed, so a press dragged off it ends here too
    // and must not count as a click.
    if (event->button() != Qt::LeftButton || width() == 0 || !rect().contains(event->position().toPoint()))
        return;
    if (controller_)
        emit controller_->clicked(controller_, event->modifiers());
}

MenuItem::MenuItem() : view_(new MenuItemView)
{
    view_->setController(this);
    view_->setCursor(Qt::PointingHandCursor);
}

MenuItem::~MenuItem()
{
    if (view_) {
        // The row's guarded pointer would clear only in the QObject destructor, after this entry's
        // own members are gone.
        view_->setController(nullptr);
        // Owned by its placeholder once placed; alone, it is ours.
        if (!view_->parent())
            delete view_;
    }
}

std::unique_ptr<MenuItem> MenuItem::item()
{
    return std::unique_ptr<MenuItem>(new MenuItem);
}

QString MenuItem::title() const
{
    return view_ ? view_->ui().label->text() : QString();
}

void MenuItem::setTitle(const QString &title)
{
    if (!view_)
        return;
    QLabel *label = view_->ui().label;
    label->setText(title);
    label->resize(label->sizeHint().width(), label->height());
}

void MenuItem::setHovered(bool hovered)
{
    hovered_ = hovered;
    if (view_)
        view_->setColor(hovered ? std::optional<QColor>(QColor::fromRgbF(1, 1, 1, 0.17f)) : std::nullopt);
}
