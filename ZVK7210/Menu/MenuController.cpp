#include "MenuController.h"

#include "Menu.h"
#include "MenuItem.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QShortcut>

#include <array>

MenuController::MenuController(std::unique_ptr<Menu> menu, QWidget *window, QWidget *content,
                               QAbstractButton *menuButton)
    : menu_(std::move(menu)), window_(window), content_(content), menuButton_(menuButton)
{
    place();
    connect(menu_.get(), &Menu::closeRequested, this, &MenuController::close);
    connect(menuButton_, &QAbstractButton::clicked, this, &MenuController::open);
    // F10 opens the menu from the keyboard, as it opens the primary menu of Linux desktop programs.
    auto *menuKey = new QShortcut(QKeySequence(Qt::Key_F10), window_);
    connect(menuKey, &QShortcut::activated, this, [this] {
        if (!isOpen())
            open();
    });
}

MenuController::~MenuController() = default;

// The panel's top-right corner goes to the menu button's top-right corner, moved outwards
// (right and up) by the size of the panel's placement marker.
void MenuController::place()
{
    QWidget *panel = menu_->view();
    const QSize marker = menu_->placementMarker() ? menu_->placementMarker()->size() : QSize();
    panel->setParent(content_);
    panel->hide();
    panel->move(menuButton_->x() + menuButton_->width() - panel->width() + marker.width(),
                menuButton_->y() - marker.height());
}

bool MenuController::isOpen() const
{
    return menu_->view() && !menu_->view()->isHidden();
}

void MenuController::open()
{
    for (MenuItem *item : menu_->entries())
        item->setHovered(false);
    menuButton_->hide();
    menu_->view()->show();
    menu_->view()->raise();
    menu_->view()->setFocus(Qt::OtherFocusReason);
}

void MenuController::close()
{
    if (!window_)
        return;
    menu_->view()->hide();
    menuButton_->show();
}

void MenuController::up()
{
    moveHighlight(-1);
}

void MenuController::down()
{
    moveHighlight(+1);
}

// The highlight moves from the highlighted entry nearest the end it moves towards, and
// stops at that end; with none highlighted it comes in from the other end.
void MenuController::moveHighlight(int step)
{
    const std::array<MenuItem *, 6> entries = menu_->entries();
    const int last = static_cast<int>(entries.size()) - 1;
    const int towards = step < 0 ? 0 : last;
    for (int i = towards; i >= 0 && i <= last; i -= step) {
        if (!entries[i]->hovered())
            continue;
        if (i != towards) {
            entries[i]->setHovered(false);
            entries[i + step]->setHovered(true);
        }
        return;
    }
    entries[last - towards]->setHovered(true);
}

// The same commands as a click on the entry; but the keyboard never reaches "Select
// Firmware...": the firmware entry always runs the firmware-update command here.
void MenuController::go()
{
    if (menu_->about()->hovered())
        emit menu_->aboutChosen();
    else if (menu_->software()->hovered())
        emit menu_->softwareUpdateChosen();
    else if (menu_->firmware()->hovered())
        emit menu_->firmwareUpdateChosen();
    else if (menu_->website()->hovered())
        emit menu_->websiteChosen();
    else if (menu_->backup()->hovered())
        emit menu_->backupChosen();
    else if (menu_->restore()->hovered())
        emit menu_->restoreChosen();
}

bool MenuController::pointInMenuBounds(const QPoint &pointInContent) const
{
    return window_ && menu_->hitTest(pointInContent, content_);
}

// The main window moving, resizing, being minimised, deactivated, hidden or closed, a
// modal dialog or a pop-up menu opening: each closes the slide-out menu.
void MenuController::closeOnWindowChange(QWidget *receiver, QEvent *event)
{
    bool closes = false;
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::WindowStateChange:
    case QEvent::WindowDeactivate:
    case QEvent::Hide:
    case QEvent::Close:
        closes = receiver == window_;
        break;
    case QEvent::Show:
        closes = receiver->isWindow() && (receiver->isModal() || qobject_cast<QMenu *>(receiver));
        break;
    default:
        break;
    }
    if (closes)
        close();
}

bool MenuController::routeEvent(QObject *receiver, QEvent *event)
{
    if (!receiver->isWidgetType() || !isOpen())
        return false;
    closeOnWindowChange(static_cast<QWidget *>(receiver), event);
    if (!isOpen())
        return false;

    if (event->type() == QEvent::MouseButtonRelease) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        const QPoint inContent = content_->mapFromGlobal(mouse->globalPosition().toPoint());
        if (mouse->button() == Qt::LeftButton && !pointInMenuBounds(inContent))
            close();
        return false;
    }
    if (event->type() != QEvent::KeyRelease)
        return false;

    const auto *key = static_cast<QKeyEvent *>(event);
    void (MenuController::*operation)() = nullptr;
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        operation = &MenuController::go;
        break;
    case Qt::Key_Escape:
        operation = &MenuController::close;
        break;
    case Qt::Key_Up:
    case Qt::Key_Left:
        operation = &MenuController::up;
        break;
    case Qt::Key_Down:
    case Qt::Key_Right:
        operation = &MenuController::down;
        break;
    default:
        return false;
    }
    // A held key comes up once, as it does on the desk: repeats are swallowed unanswered.
    if (!key->isAutoRepeat())
        (this->*operation)();
    return true;
}
