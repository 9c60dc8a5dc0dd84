/*
 * Builds the menu panel with its six entries and turns a click on one into the signal for it. The
 * entries report to Menu, which keeps their hover state and picks what to emit, while MenuView
 * watches the modifier keys and retitles the firmware entry through its controller. A usable Menu
 * comes from menu(), as the constructor makes the panel alone and filling it can fail. The panel
 * may pass to a parent widget, which then owns it.
 */
#include "Menu.h"

#include "MenuItem.h"
#include "Misc/ModalQuestions.h"
#include "Misc/WebSite.h"
#include "ui_Menu.h"

#include <QKeyEvent>

MenuView::MenuView(QWidget *parent) : QWidget(parent), ui_(std::make_unique<Ui::Menu>())
{
    ui_->setupUi(this);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(tr("Menu"));
    setAccessibleDescription(tr("Up and Down pick an entry, Return runs it, Escape closes the menu"));
    ui_->hamburger->setAccessibleName(tr("Close menu"));
}

// Defined here because unique_ptr needs the complete Ui::Menu to delete it.
MenuView::~MenuView() = default;

void MenuView::setVisible(bool visible)
{
    // Showing or hiding puts the plain title back, as a hidden panel gets no key release to do it.
    // The tests cover calls made before the controller or its entries exist.
    if (controller_ && controller_->firmware())
        controller_->firmware()->setTitle(Menu::firmwareTitle());
    QWidget::setVisible(visible);
}

// Qt reports a modifier key's own press or release with the modifiers as they were
// before it on some platforms; counting the key itself makes the answer the same everywhere.
static Qt::KeyboardModifiers modifiersAfter(const QKeyEvent *event, bool pressed)
{
    // If Shift goes down while Control is held and the event names Control alone, adding Shift
    // gives both; on release it is taken out again. For other keys changed is NoModifier, and
    // setting or clearing that alters nothing.
    Qt::KeyboardModifiers modifiers = event->modifiers();
    Qt::KeyboardModifier changed = Qt::NoModifier;
    if (event->key() == Qt::Key_Shift)
        changed = Qt::ShiftModifier;
    else if (event->key() == Qt::Key_Control)
        changed = Qt::ControlModifier;
    modifiers.setFlag(changed, pressed);
    return modifiers;
}

void MenuView::keyPressEvent(QKeyEvent *event)
{
    flagsChanged(modifiersAfter(event, true));
    // The base class leaves a key it has no use for unaccepted, so it goes on to the parent
    // widget.
    QWidget::keyPressEvent(event);
}

void MenuView::keyReleaseEvent(QKeyEvent *event)
{
    flagsChanged(modifiersAfter(event, false));
    QWidget::keyReleaseEvent(event);
}

void MenuView::flagsChanged(Qt::KeyboardModifiers modifiers)
{
    // The title goes by the same test as the click in itemClicked(), so it names what a click
    // would do.
    if (controller_ && controller_->firmware())
        controller_->firmware()->setTitle(Menu::choosesFirmwareFile(modifiers) ? Menu::selectFirmwareTitle()
                                                                               : Menu::firmwareTitle());
}

Menu::Menu() : view_(new MenuView)
{
    view_->setController(this);
    connect(static_cast<QAbstractButton *>(view_->ui().hamburger), &QAbstractButton::clicked, this,
            &Menu::closeRequested);
}

Menu::~Menu()
{
    // The entries go first: their views live in the panel's placeholders.
    about_.reset();
    software_.reset();
    firmware_.reset();
    website_.reset();
    backup_.reset();
    restore_.reset();
    // A panel that was given a parent is deleted by that parent; one never placed has no other
    // owner.
    if (view_ && !view_->parent())
        delete view_;
}

std::unique_ptr<Menu> Menu::menu()
{
    std::unique_ptr<Menu> menu(new Menu);
    // On failure the unfinished Menu is destroyed here, which its destructor allows for: resetting
    // an entry that was never made does nothing.
    if (!menu->populateSlots())
        return nullptr;
    return menu;
}

QWidget *Menu::placementMarker() const
{
    return view_ ? view_->ui().placementMarker : nullptr;
}
QWidget *Menu::hamburger() const
{
    return view_ ? view_->ui().hamburger : nullptr;
}
QWidget *Menu::body() const
{
    return view_ ? view_->ui().body : nullptr;
}

bool Menu::populateSlots()
{
    about_ = MenuItem::item();
    software_ = MenuItem::item();
    firmware_ = MenuItem::item();
    website_ = MenuItem::item();
    backup_ = MenuItem::item();
    restore_ = MenuItem::item();
    // Checked before anything is titled, connected or placed, so a failure leaves no entry half
    // set up.
    if (!about_ || !software_ || !firmware_ || !website_ || !backup_ || !restore_)
        return false;

    about_->setTitle(aboutTitle());
    software_->setTitle(softwareTitle());
    firmware_->setTitle(firmwareTitle());
    website_->setTitle(WebSite::host());
    backup_->setTitle(backupTitle());
    restore_->setTitle(restoreTitle());

    Ui::Menu &ui = view_->ui();
    const std::pair<MenuItem *, QWidget *> placements[] = {
        {about_.get(), ui.slotForAbout},       {software_.get(), ui.slotForSoftware},
        {firmware_.get(), ui.slotForFirmware}, {website_.get(), ui.slotForWebsite},
        {backup_.get(), ui.slotForBackup},     {restore_.get(), ui.slotForRestore},
    };
    for (const auto &[item, placeholder] : placements) {
        connect(item, &MenuItem::entered, this, &Menu::itemEntered);
        connect(item, &MenuItem::exited, this, &Menu::itemExited);
        connect(item, &MenuItem::clicked, this, &Menu::itemClicked);
        item->view()->setParent(placeholder);
        // rect() is in the placeholder's own coordinates, which are the view's too once it is the
        // parent, so the view fills it.
        item->view()->setGeometry(placeholder->rect());
    }
    return true;
}

// The hover handlers use these without a null test. That holds because populateSlots() connects
// them after all six entries exist.
std::array<MenuItem *, 6> Menu::entries() const
{
    return {about(), software(), firmware(), website(), backup(), restore()};
}

bool Menu::hitTest(const QPoint &point, const QWidget *content) const
{
    if (!view_)
        return false;
    // point is in content's coordinates, and content has to be an ancestor of the panel for
    // mapFrom() to work. A point on the panel but outside both the button and the body is no hit.
    const QPoint inPanel = view_->mapFrom(content, point);
    const QWidget *hamburgerView = hamburger();
    const QWidget *bodyView = body();
    return (hamburgerView && hamburgerView->geometry().contains(inPanel))
           || (bodyView && bodyView->geometry().contains(inPanel));
}

bool Menu::choosesFirmwareFile(Qt::KeyboardModifiers modifiers)
{
    // Both keys must be held and others do not matter: Shift alone fails, Shift, Control and Alt
    // together pass.
    return (modifiers & (Qt::ShiftModifier | Qt::ControlModifier)) == (Qt::ShiftModifier | Qt::ControlModifier);
}

void Menu::itemEntered(MenuItem *item)
{
    // Sets each entry, not just the one entered, so no second one stays lit if its exit has not
    // been reported.
    for (MenuItem *entry : entries())
        entry->setHovered(entry == item);
}

void Menu::itemExited(MenuItem *)
{
    for (MenuItem *entry : entries())
        entry->setHovered(false);
}

void Menu::itemClicked(MenuItem *item, Qt::KeyboardModifiers modifiers)
{
    // The firmware entry is tested with the modifiers first; the other way round the file chooser
    // would never be reached. The modifiers are those that came with the click, not what the title
    // shows.
    if (item == about())
        emit aboutChosen();
    else if (item == software())
        emit softwareUpdateChosen();
    else if (item == firmware() && choosesFirmwareFile(modifiers))
        chooseFirmwareFile();
    else if (item == firmware())
        emit firmwareUpdateChosen();
    else if (item == website())
        emit websiteChosen();
    else if (item == backup())
        emit backupChosen();
    else if (item == restore())
        emit restoreChosen();
}

void Menu::chooseFirmwareFile()
{
    ModalQuestions::Chooser chooser{ModalQuestions::Chooser::Purpose::FirmwareFile};
    chooser.title = selectFirmwareTitle();
    chooser.filter = tr("Firmware (*.bin)");
    // The panel's top-level window is the parent, or none without a panel. An empty answer emits
    // nothing.
    const QString file = ModalQuestions::choose(view_ ? view_->window() : nullptr, chooser);
    if (!file.isEmpty())
        emit firmwareFileChosen(QUrl::fromLocalFile(file));
}
