#pragma once
// The slide-out menu: a panel in the main window with six entries, top to bottom
// "About...", "Software Update...", "Firmware Update...", the maker's web site,
// "Back Up Device..." and "Restore Backup...".
// Holding Shift and Ctrl turns the firmware entry into "Select Firmware...", which
// installs a firmware file of the user's choice.

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <array>
#include <memory>

class Menu;
class MenuItem;
namespace Ui {
class Menu;
}

// The panel's root view. It takes the focus while the panel is open, so that it hears
// the modifier keys change.
class MenuView : public QWidget {
    Q_OBJECT

public:
    explicit MenuView(QWidget *parent = nullptr);
    ~MenuView() override;

    Ui::Menu &ui() { return *ui_; }
    Menu *controller() const { return controller_; }
    void setController(Menu *controller) { controller_ = controller; }

    // Showing or hiding always first gives the firmware entry its plain title back.
    void setVisible(bool visible) override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;

private:
    void flagsChanged(Qt::KeyboardModifiers modifiers);
    std::unique_ptr<Ui::Menu> ui_;
    QPointer<Menu> controller_;
};

class Menu : public QObject {
    Q_OBJECT

public:
    static QString aboutTitle() { return tr("About..."); }
    static QString softwareTitle() { return tr("Software Update..."); }
    static QString firmwareTitle() { return tr("Firmware Update..."); }
    static QString selectFirmwareTitle() { return tr("Select Firmware..."); }
    static QString backupTitle() { return tr("Back Up Device..."); }
    static QString restoreTitle() { return tr("Restore Backup..."); }

    // Null when the panel or one of its entries cannot be made.
    static std::unique_ptr<Menu> menu();
    ~Menu() override;

    MenuView *view() const { return view_; }
    QWidget *placementMarker() const;
    QWidget *hamburger() const;
    QWidget *body() const;

    MenuItem *about() const { return about_.get(); }
    MenuItem *software() const { return software_.get(); }
    MenuItem *firmware() const { return firmware_.get(); }
    MenuItem *website() const { return website_.get(); }
    MenuItem *backup() const { return backup_.get(); }
    MenuItem *restore() const { return restore_.get(); }
    // Every entry, top to bottom.
    std::array<MenuItem *, 6> entries() const;

    // Whether a point of the given view (the main window's content) lies on the panel:
    // on its menu icon or on its body.
    bool hitTest(const QPoint &point, const QWidget *content) const;

    // Shift and Ctrl held together turn the firmware entry into the file choice.
    static bool choosesFirmwareFile(Qt::KeyboardModifiers modifiers);

signals:
    void aboutChosen();
    void softwareUpdateChosen();
    void firmwareUpdateChosen();
    void firmwareFileChosen(const QUrl &file);
    void websiteChosen();
    void backupChosen();
    void restoreChosen();
    void closeRequested();

private:
    Menu();
    bool populateSlots();
    void itemEntered(MenuItem *item);
    void itemExited(MenuItem *item);
    void itemClicked(MenuItem *item, Qt::KeyboardModifiers modifiers);
    void chooseFirmwareFile();

    QPointer<MenuView> view_;
    std::unique_ptr<MenuItem> about_, software_, firmware_, website_, backup_, restore_;
};
