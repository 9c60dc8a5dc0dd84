#include "AppDelegate.h"

#include "About/About.h"
#include "Application/BulkPlanSetting.h"
#include "Views/Background.h"
#include "Views/Shield.h"
#include "Application/Window.h"
#include "FirmwareUpdater/FirmwareInstaller.h"
#include "FirmwareUpdater/FloatingWindow.h"
#include "SoftwareUpdate/SoftwareUpdate.h"
#include "Views/ImageButton.h"
#include "ui_Window.h"
#include "Menu/Menu.h"
#include "Menu/MenuItem.h"
#include "Misc/WebSite.h"
#include "Progress/Progress.h"
#include "Slot/SlotFieldEditor.h"

#include <ZVKDevice/ZVKLog.h>
#include <ZVKDevice/ZVKNumber.h>

#include <QKeyEvent>
#include <QMenu>
#include <QShortcut>

#include <array>

namespace {

void logLaunchStop(const QString &reason)
{
    ZVKLog(QStringLiteral("LAUNCH STOPPED :: %1").arg(reason).toStdString());
}

// The menu's entries from top to bottom.
std::array<MenuItem *, 4> entriesOf(const Menu &menu)
{
    return {menu.about(), menu.software(), menu.firmware(), menu.website()};
}

} // namespace

AppDelegate::AppDelegate(Window *window)
    : window_(window), slotMaker_([this](QWidget *placeholder, uint8_t number, int32_t context) {
          return makeSlot(placeholder, number, context);
      })
{
    connect(this, &AppDelegate::exportTabWillShow, this,
            [this] { setMeterValueAndCaption(existingAndTeedUpExportSamples()); });
}

AppDelegate::~AppDelegate() = default;

Window *AppDelegate::window() const
{
    return window_;
}

Shield *AppDelegate::shield() const
{
    return window_ ? window_->shield() : nullptr;
}

uint8_t AppDelegate::slotNumberFromIdentifier(const QString &identifier)
{
    const QString last = identifier.split(QLatin1Char(' ')).last();
    const std::optional<ZVKNumber> number = ZVKNumber::numberWithString(last.toStdString());
    return number ? number->unsignedCharValue() : 0;
}

bool AppDelegate::applicationDidFinishLaunching()
{
    // Every slot name field edits through the one shared editor.
    ZVKLog(std::string("AT LAUNCH :: ") + SlotFieldEditor::shared().metaObject()->className());
    if (!window_) {
        logLaunchStop(QStringLiteral("no main window"));
        return false;
    }
    selectedImportSlots_.clear();
    selectedExportSlots_.clear();

    menu_ = Menu::menu();
    if (!menu_) {
        logLaunchStop(QStringLiteral("the menu could not be made"));
        return false;
    }
    placeMenu();
    connect(menu_.get(), &Menu::aboutChosen, this, &AppDelegate::openAbout);
    connect(menu_.get(), &Menu::websiteChosen, this, &AppDelegate::goToWebsite);
    connect(menu_.get(), &Menu::softwareUpdateChosen, this, &AppDelegate::checkForSoftwareUpdates);
    connect(menu_.get(), &Menu::firmwareUpdateChosen, this, &AppDelegate::openFirmwareUpdater);
    connect(menu_.get(), &Menu::firmwareFileChosen, this, qOverload<const QUrl &>(&AppDelegate::installFirmware));
    connect(menu_.get(), &Menu::closeRequested, this, &AppDelegate::closeMenu);
    connect(window_->ui().menuButton, &QAbstractButton::clicked, this, &AppDelegate::openMenu);
    // F10 opens the menu from the keyboard, as it opens the primary menu of Linux desktop programs.
    auto *menuKey = new QShortcut(QKeySequence(Qt::Key_F10), window_);
    connect(menuKey, &QShortcut::activated, this, [this] {
        if (!menuOpen())
            openMenu();
    });
    connect(window_->ui().importTabButton, &QAbstractButton::clicked, this, &AppDelegate::selectImportTab);
    connect(window_->ui().exportTabButton, &QAbstractButton::clicked, this, &AppDelegate::selectExportTab);
    connectTransferControls();

    about_ = About::about();
    connect(about_.get(), &About::closed, this, &AppDelegate::openMainWindow);
    progress_ = Progress::progress();
    firmwareUpdater_ = FirmwareUpdater::updater();
    firmwareUpdater_->setDelegate(shared_from_this());
    firmwareInstaller_ = std::make_unique<FirmwareInstaller>(
        firmwareUpdater_.get(),
        FirmwareInstallHooks{[this] { closeMenu(); }, [this] { layShield(); }, [this] { liftShield(); }});
    softwareUpdate_ = std::make_unique<SoftwareUpdate>();

    if (!buildSlotList(ImportContext, QStringLiteral("import slot "), ImportContext, importSlots_)
        || !buildSlotList(ExportContext, QStringLiteral("export slot "), ExportContext, exportSlots_))
        return false;

    centerOnScreen(window_);
    window_->show();

    ZVKDevice::initialize({ZVKDevice::USBModel}, shared_from_this());
    BulkPlanSetting::apply();

    openAbout();
    return true;
}

// The panel's top-right corner goes to the menu button's top-right corner, moved outwards
// (right and up) by the size of the panel's placement marker.
void AppDelegate::placeMenu()
{
    QWidget *panel = menu_->view();
    const QWidget *button = window_->ui().menuButton;
    const QSize marker = menu_->placementMarker() ? menu_->placementMarker()->size() : QSize();
    panel->setParent(window_->ui().content);
    panel->hide();
    panel->move(button->x() + button->width() - panel->width() + marker.width(), button->y() - marker.height());
}

bool AppDelegate::buildSlotList(int tab, const QString &prefix, int32_t context, std::vector<SlotPlace> &list)
{
    list.clear();
    const QWidget *page = window_->ui().tabs->widget(tab);
    if (!page)
        return true;
    for (QObject *child : page->children()) {
        if (!child->isWidgetType() || !child->objectName().startsWith(prefix))
            continue;
        auto *placeholder = static_cast<QWidget *>(child);
        const uint8_t number = slotNumberFromIdentifier(placeholder->objectName());
        if (slotMaker_ && !slotMaker_(placeholder, number, context)) {
            logLaunchStop(QStringLiteral("no slot for %1").arg(placeholder->objectName()));
            return false;
        }
        list.push_back({number, placeholder});
    }
    return true;
}

void AppDelegate::openMainWindow()
{
    if (!window_)
        return;
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void AppDelegate::selectImportTab()
{
    Ui::Window &ui = window_->ui();
    ui.importTabButton->setImageName(QStringLiteral("Menu_Import_On"));
    ui.exportTabButton->setImageName(QStringLiteral("Menu_Export_Off"));
    ui.tabs->setCurrentIndex(ImportContext);
}

void AppDelegate::selectExportTab()
{
    emit exportTabWillShow();
    Ui::Window &ui = window_->ui();
    ui.importTabButton->setImageName(QStringLiteral("Menu_Import_Off"));
    ui.exportTabButton->setImageName(QStringLiteral("Menu_Export_On"));
    ui.tabs->setCurrentIndex(ExportContext);
}

void AppDelegate::applicationWillTerminate()
{
    conversions_->cancel();
    dropPlannedWrites();
}

bool AppDelegate::menuOpen() const
{
    return menu_ && menu_->view() && !menu_->view()->isHidden();
}

void AppDelegate::openMenu()
{
    if (!menu_)
        return;
    for (MenuItem *item : entriesOf(*menu_))
        item->setHovered(false);
    window_->ui().menuButton->hide();
    menu_->view()->show();
    menu_->view()->raise();
    menu_->view()->setFocus(Qt::OtherFocusReason);
}

void AppDelegate::closeMenu()
{
    if (!menu_ || !window_)
        return;
    menu_->view()->hide();
    window_->ui().menuButton->show();
}

void AppDelegate::menuUp()
{
    moveMenuHighlight(-1);
}

void AppDelegate::menuDown()
{
    moveMenuHighlight(+1);
}

// The highlight moves from the highlighted entry nearest the end it moves towards, and
// stops at that end; with none highlighted it comes in from the other end.
void AppDelegate::moveMenuHighlight(int step)
{
    if (!menu_)
        return;
    const std::array<MenuItem *, 4> entries = entriesOf(*menu_);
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
void AppDelegate::menuGo()
{
    if (!menu_)
        return;
    if (menu_->about()->hovered())
        emit menu_->aboutChosen();
    else if (menu_->software()->hovered())
        emit menu_->softwareUpdateChosen();
    else if (menu_->firmware()->hovered())
        emit menu_->firmwareUpdateChosen();
    else if (menu_->website()->hovered())
        emit menu_->websiteChosen();
}

bool AppDelegate::pointInMenuBounds(const QPoint &pointInContent) const
{
    return menu_ && window_ && menu_->hitTest(pointInContent, window_->ui().content);
}

void AppDelegate::goToWebsite()
{
    WebSite::open();
}

void AppDelegate::openAbout()
{
    closeMenu();
    if (!about_)
        return;
    if (!about_->window()->isVisible())
        centerOnScreen(about_->window());
    about_->showWindow();
}

void AppDelegate::checkForSoftwareUpdates()
{
    if (softwareUpdate_)
        softwareUpdate_->checkForSoftwareUpdates();
}

void AppDelegate::openFirmwareUpdater()
{
    if (firmwareInstaller_)
        firmwareInstaller_->openFirmwareUpdater();
}

void AppDelegate::installFirmware()
{
    if (firmwareInstaller_)
        firmwareInstaller_->installFirmware();
}

void AppDelegate::installFirmware(const QUrl &file)
{
    if (firmwareInstaller_)
        firmwareInstaller_->installFirmware(file);
}

void AppDelegate::layShield()
{
    if (window_)
        window_->shield()->layOver(window_->content());
}

void AppDelegate::liftShield()
{
    if (window_)
        window_->shield()->lift();
}

void AppDelegate::openProgress(uint64_t totalBytes, int32_t context)
{
    if (totalBytes == 0 || !progress_)
        return;
    closeMenu();
    const size_t loops = context == ImportContext ? selectedImportSlots_.size() : selectedExportSlots_.size();
    if (window_)
        progress_->move(window_->frameGeometry().topLeft());
    progress_->setTitle(context == ImportContext ? QStringLiteral("7210 Import") : QStringLiteral("7210 Export"));
    progress_->setSubtitle(Progress::subtitleText(context, loops));
    progress_->setTotalBytes(totalBytes);
    progress_->setPercent(0);
    progress_->show();
    progress_->raise();
}

// The main window moving, resizing, being minimised, deactivated, hidden or closed, a
// modal dialog or a pop-up menu opening: each closes the slide-out menu.
void AppDelegate::closeMenuOnWindowChange(QWidget *receiver, QEvent *event)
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
        closeMenu();
}

bool AppDelegate::routeEvent(QObject *receiver, QEvent *event)
{
    if (!receiver->isWidgetType() || !menuOpen())
        return false;
    closeMenuOnWindowChange(static_cast<QWidget *>(receiver), event);
    if (!menuOpen())
        return false;

    if (event->type() == QEvent::MouseButtonRelease) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        const QPoint inContent = window_->ui().content->mapFromGlobal(mouse->globalPosition().toPoint());
        if (mouse->button() == Qt::LeftButton && !pointInMenuBounds(inContent))
            closeMenu();
        return false;
    }
    if (event->type() != QEvent::KeyRelease)
        return false;

    const auto *key = static_cast<QKeyEvent *>(event);
    void (AppDelegate::*operation)() = nullptr;
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        operation = &AppDelegate::menuGo;
        break;
    case Qt::Key_Escape:
        operation = &AppDelegate::closeMenu;
        break;
    case Qt::Key_Up:
    case Qt::Key_Left:
        operation = &AppDelegate::menuUp;
        break;
    case Qt::Key_Down:
    case Qt::Key_Right:
        operation = &AppDelegate::menuDown;
        break;
    default:
        return false;
    }
    // A held key comes up once, as it does on the desk: repeats are swallowed unanswered.
    if (!key->isAutoRepeat())
        (this->*operation)();
    return true;
}
