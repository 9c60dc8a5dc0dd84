#pragma once
// Runs the slide-out menu inside the main window: where the panel sits, opening and
// closing it (the menu button, F10, Escape, a click elsewhere, the window changing), the
// keyboard highlight, and Return choosing the highlighted entry as a click would.

#include <QObject>
#include <QPointer>

#include <memory>

class Menu;
class QAbstractButton;
class QEvent;
class QPoint;
class QWidget;

class MenuController : public QObject {
    Q_OBJECT

public:
    // The panel goes into content, beside the menu button, hidden; window is the main
    // window whose changes close it and whose F10 opens it.
    MenuController(std::unique_ptr<Menu> menu, QWidget *window, QWidget *content, QAbstractButton *menuButton);
    ~MenuController() override;

    Menu *menu() const { return menu_.get(); }

    bool isOpen() const;
    void open();
    void close();
    void up();
    void down();
    void go();
    bool pointInMenuBounds(const QPoint &pointInContent) const;

    // Sees every event the application dispatches while the menu is open; true when the
    // event is consumed here.
    bool routeEvent(QObject *receiver, QEvent *event);

private:
    void place();
    // One entry up (-1) or down (+1).
    void moveHighlight(int step);
    void closeOnWindowChange(QWidget *receiver, QEvent *event);

    std::unique_ptr<Menu> menu_;
    QPointer<QWidget> window_;
    QPointer<QWidget> content_;
    QPointer<QAbstractButton> menuButton_;
};
