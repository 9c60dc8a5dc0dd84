#pragma once
// One entry of the slide-out menu: its title, its highlight and the pointer reports of its view.

#include "Views/ColorView.h"

#include <QObject>
#include <QPointer>

#include <memory>

class MenuItem;
namespace Ui {
class MenuItem;
}

// The entry's row: reports the pointer entering, leaving and releasing to its entry.
class MenuItemView : public ColorView {
    Q_OBJECT

public:
    explicit MenuItemView(QWidget *parent = nullptr);
    ~MenuItemView() override;

    Ui::MenuItem &ui() { return *ui_; }
    MenuItem *controller() const { return controller_; }
    void setController(MenuItem *controller) { controller_ = controller; }

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    std::unique_ptr<Ui::MenuItem> ui_;
    QPointer<MenuItem> controller_;
};

class MenuItem : public QObject {
    Q_OBJECT

public:
    static std::unique_ptr<MenuItem> item();
    ~MenuItem() override;

    MenuItemView *view() const { return view_; }
    QString title() const;
    // The empty text for a null title; the label grows or shrinks to fit.
    void setTitle(const QString &title);
    bool hovered() const { return hovered_; }
    void setHovered(bool hovered);

signals:
    void entered(MenuItem *item);
    void exited(MenuItem *item);
    // Released over the entry, with the modifier keys held at that moment.
    void clicked(MenuItem *item, Qt::KeyboardModifiers modifiers);

private:
    friend class MenuItemView;
    MenuItem();
    QPointer<MenuItemView> view_;
    bool hovered_ = false;
};
