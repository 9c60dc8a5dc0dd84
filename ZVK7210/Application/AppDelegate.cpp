// AppDelegate: the launch that wires the parts together, the tabs, the menu commands and
// the secondary windows.

#include "AppDelegate.h"

#include "About/About.h"
#include "Application/BulkPlanSetting.h"
#include "Flows/DeviceFlows.h"
#include "Application/Window.h"
#include "FirmwareUpdater/FirmwareInstaller.h"
#include "FirmwareUpdater/FloatingWindow.h"
#include "Flows/BackupFlow.h"
#include "Flows/DeviceFlows.h"
#include "Flows/EraseFlow.h"
#include "Flows/ExportFlow.h"
#include "Flows/ImportFlow.h"
#include "Flows/ListeningFlow.h"
#include "Flows/TransferWindows.h"
#include "Menu/Menu.h"
#include "Menu/MenuController.h"
#include "Misc/WebSite.h"
#include "Progress/Progress.h"
#include "Slot/PlayButton.h"
#include "Slot/SlotButton.h"
#include "Slot/SlotField.h"
#include "Slot/SlotFieldEditor.h"
#include "SoftwareUpdate/SoftwareUpdate.h"
#include "Views/ArtworkButton.h"
#include "Views/Background.h"
#include "Views/ImageButton.h"
#include "Views/Shield.h"

#include <ZVKDevice/ZVKLog.h>
#include <ZVKDevice/ZVKUSBDevice.h>

#include <QEvent>
#include <QKeySequence>
#include <QShortcut>
#include <QStackedWidget>

namespace {

// Builds the main window's parts in one launch method, then passes tab, menu, firmware and
// transfer calls on to the part that owns the work. The launch goes from the menu through windows,
// flows and firmware parts to the slot rows, and only then shows the window and starts the device
// framework, so a device notice finds its targets in place. A failed step is logged and ends the
// launch early, which is why many later methods test their part for null. Application events pass
// through routeEvent, where a visible shield stops keys before the menu sees them.
void logLaunchStop(const QString &reason)
{
    ZVKLog(QStringLiteral("LAUNCH STOPPED :: %1").arg(reason).toStdString());
}

// Read once, while the delegate is being constructed, so the window must have built its buttons by
// then. Without a window an empty set stands in, and the launch later stops at its own window
// check.
SlotTable::Controls controlsOf(const Window *window)
{
    if (!window)
        return {};
    return {window->importButton(),      window->eraseButton(),  window->selectAllButton(),
            window->deselectAllButton(), window->exportButton(), window->warning()};
}

SpaceMeter meterOf(const Window *window)
{
    if (!window)
        return SpaceMeter(nullptr, nullptr, nullptr);
    return SpaceMeter(window->meter(), window->meterTrack(), window->meterCaption());
}

} // namespace

AppDelegate::AppDelegate(Window *window)
    : window_(window),
      slots_(std::make_unique<SlotTable>(controlsOf(window), meterOf(window))),
      slotMaker_([this](QWidget *placeholder, uint8_t number, SlotTab tab) {
          // Runs when placeRows asks for a row, not during construction, when weak_from_this()
          // would still be empty because no shared_ptr owns the object yet.
          return slots_->makeRow(placeholder, number, tab, weak_from_this());
      })
{
    // Connected here rather than in the launch, so the meter follows the signal from the start.
    connect(this, &AppDelegate::exportTabWillShow, this,
            [this] { setMeterValueAndCaption(existingAndTeedUpExportSamples()); });
}

// Defaulted here, where the includes complete the types that the header only forward-declares;
// unique_ptr needs the complete type to delete its object.
AppDelegate::~AppDelegate() = default;

Window *AppDelegate::window() const
{
    return window_;
}

// Null until the launch has made the menu controller.
Menu *AppDelegate::menu() const
{
    return menu_ ? menu_->menu() : nullptr;
}

Shield *AppDelegate::shield() const
{
    return window_ ? window_->shield() : nullptr;
}

// The object must already be held by a shared_ptr, or shared_from_this() throws. On false the
// parts made so far stay, and applicationWillTerminate copes with those still null.
bool AppDelegate::applicationDidFinishLaunching()
{
    // Every slot name field edits through the one shared editor.
    ZVKLog(std::string("AT LAUNCH :: ") + SlotFieldEditor::shared().metaObject()->className());
    if (!window_) {
        logLaunchStop(QStringLiteral("no main window"));
        return false;
    }
    selectedImportSlots().clear();
    selectedExportSlots().clear();

    std::unique_ptr<Menu> menu = Menu::menu();
    if (!menu) {
        logLaunchStop(QStringLiteral("the menu could not be made"));
        return false;
    }
    // The controller takes ownership, which leaves the local pointer null; from here on the menu
    // is reached through menu_->menu().
    menu_ = std::make_unique<MenuController>(std::move(menu), window_, window_->content(), window_->menuButton());
    connect(menu_->menu(), &Menu::aboutChosen, this, &AppDelegate::openAbout);
    connect(menu_->menu(), &Menu::websiteChosen, this, &AppDelegate::goToWebsite);
    connect(menu_->menu(), &Menu::softwareUpdateChosen, this, &AppDelegate::checkForSoftwareUpdates);
    connect(menu_->menu(), &Menu::firmwareUpdateChosen, this, &AppDelegate::openFirmwareUpdater);
    // installFirmware has two overloads, so the one taking the picked file has to be named.
    connect(menu_->menu(), &Menu::firmwareFileChosen, this, qOverload<const QUrl &>(&AppDelegate::installFirmware));

    // Gets a function to look the device up with, not a device, because the device framework
    // starts only at the end of the launch.
    about_ = About::about(&DeviceFlows::loopDevice);
    connect(about_.get(), &About::closed, this, &AppDelegate::openMainWindow);
    progress_ = Progress::progress();
    // The device is looked up at the moment of the cancel, so a device that has gone meanwhile
    // makes it a no-op.
    connect(progress_.get(), &Progress::cancelRequested, this, [] {
        if (ZVKDevice *device = DeviceFlows::loopDevice())
            device->cancelTransfer();
    });
    // Holds plain pointers to the progress window and the main window's parts. progress_ is
    // declared before it in the class and is therefore destroyed after it.
    transferWindows_ = std::make_unique<TransferWindows>(progress_.get(), window_, window_->shield(),
                                                         window_->content(), [this] { closeMenu(); });
    // The flows take references to the slot table and the transfer windows, so both must exist
    // before this point.
    importFlow_ = std::make_shared<ImportFlow>(*slots_, *transferWindows_, window_);
    exportFlow_ = std::make_shared<ExportFlow>(*slots_, *transferWindows_, window_);
    eraseFlow_ = std::make_shared<EraseFlow>(*slots_, *transferWindows_);
    listening_ = std::make_shared<ListeningFlow>(*slots_, *transferWindows_);
    backupFlow_ = std::make_shared<BackupFlow>(*slots_, *transferWindows_, window_);
    connect(menu_->menu(), &Menu::backupChosen, this, [this] { backupFlow_->backUp(); });
    connect(menu_->menu(), &Menu::restoreChosen, this, [this] { backupFlow_->restore(); });
    connectControls();

    firmwareUpdater_ = FirmwareUpdater::updater(&DeviceFlows::loopDevice);
    firmwareUpdater_->setDelegate(shared_from_this());
    // Keeps a plain pointer to the updater, so the updater has to be made first; the member order
    // also destroys the installer first.
    firmwareInstaller_ = std::make_unique<FirmwareInstaller>(
        firmwareUpdater_.get(),
        FirmwareInstallHooks{[this] { closeMenu(); }, [this] { layShield(); }, [this] { liftShield(); }});
    softwareUpdate_ = std::make_unique<SoftwareUpdate>();

    for (const SlotTab tab : {SlotTab::Import, SlotTab::Export}) {
        // The tab's enum value doubles as its page index in the stacked widget, so the two orders
        // must agree. A non-empty result names what failed and ends the launch before the window
        // is shown.
        const QString failed = slots_->placeRows(window_->tabs()->widget(int(tab)), tab, slotMaker_);
        if (!failed.isEmpty()) {
            logLaunchStop(QStringLiteral("no slot for %1").arg(failed));
            return false;
        }
    }

    connectListening();
    // Needs the rows placed above, since the focus chain is built from their controls.
    orderKeyboardFocus();
    centerOnScreen(window_);
    window_->show();

    // Comes after the rows, flows and firmware parts are made, because from here on the framework
    // can call the delegate methods that use them.
    ZVKDevice::initialize({ZVKDevice::USBModel}, shared_from_this());
    BulkPlanSetting::apply();

    // Opened after the main window is shown; closing the About window brings the main window
    // forward through openMainWindow.
    openAbout();
    return true;
}

void AppDelegate::connectControls()
{
    connect(window_->importTabButton(), &QAbstractButton::clicked, this, &AppDelegate::selectImportTab);
    connect(window_->exportTabButton(), &QAbstractButton::clicked, this, &AppDelegate::selectExportTab);
    connect(window_->importButton(), &QAbstractButton::clicked, this, &AppDelegate::importButtonClicked);
    connect(window_->exportButton(), &QAbstractButton::clicked, this, &AppDelegate::exportButtonClicked);
    connect(window_->eraseButton(), &QAbstractButton::clicked, this, &AppDelegate::eraseButtonClicked);
    connect(window_->selectAllButton(), &QAbstractButton::clicked, this, &AppDelegate::selectAll);
    connect(window_->deselectAllButton(), &QAbstractButton::clicked, this, &AppDelegate::deselectAll);
    connectShortcuts();
}

void AppDelegate::connectShortcuts()
{
    // The window is each shortcut's parent and deletes it. With the default shortcut context, the
    // keys work only while that window is active.
    const auto onKeys = [this](const QKeySequence &keys, auto action) {
        connect(new QShortcut(keys, window_), &QShortcut::activated, this, action);
    };
    // The tabs change only as a click on their buttons would: not under the shield.
    onKeys(QKeySequence(Qt::CTRL | Qt::Key_1), [this] {
        // The test is needed here because shieldedKey stops only key presses and releases sent to
        // widgets, while Qt delivers a shortcut to its QShortcut object as a different event.
        if (!shield()->isVisible())
            selectImportTab();
    });
    onKeys(QKeySequence(Qt::CTRL | Qt::Key_2), [this] {
        if (!shield()->isVisible())
            selectExportTab();
    });
    // As the window's close button does.
    onKeys(QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { window_->close(); });
}

// Each row gives its check box or add button, its name field and its remove button; the
// toolkit skips those hidden, disabled or on the tab not shown.
void AppDelegate::orderKeyboardFocus()
{
    std::vector<QWidget *> chain = {window_->importTabButton(), window_->exportTabButton(), window_->menuButton()};
    for (const SlotTab tab : {SlotTab::Import, SlotTab::Export}) {
        for (const SlotTable::Place &place : slots_->places(tab)) {
            // Places without a row give null and add nothing to the chain.
            if (Slot *slot = slotNumber(place.number, tab))
                chain.insert(chain.end(),
                             {static_cast<QWidget *>(slot->button()), static_cast<QWidget *>(slot->field()),
                              static_cast<QWidget *>(slot->x()), static_cast<QWidget *>(slot->playButton())});
        }
    }
    chain.insert(chain.end(), {window_->selectAllButton(), window_->deselectAllButton(), window_->eraseButton(),
                               window_->importButton(), window_->exportButton()});
    // A control that a row lacks is a null entry. Removing it links its neighbours directly: name,
    // null, play becomes name, play.
    std::erase(chain, nullptr);
    // Links neighbours from front to back, so a, b, c gives the calls (a, b) and (b, c).
    for (size_t i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
}

// Called for every dispatched event, so the cheap type test comes first and lets nearly everything
// through.
bool AppDelegate::shieldedKey(QObject *receiver, const QEvent *event) const
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    const Shield *cover = shield();
    // The widget test also makes the cast below valid, as receivers can be plain objects such as
    // timers or shortcuts.
    if (!cover || !cover->isVisible() || !receiver->isWidgetType())
        return false;
    // Only the main window's content is covered: keys for the progress or About window still
    // arrive.
    return window_->content()->isAncestorOf(static_cast<QWidget *>(receiver));
}

// Showing a window that is already visible does not bring it forward, hence the raise and the
// activation.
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
    window_->importTabButton()->setImageName(QStringLiteral("Menu_Import_On"));
    window_->exportTabButton()->setImageName(QStringLiteral("Menu_Export_Off"));
    window_->tabs()->setCurrentIndex(int(SlotTab::Import));
}

void AppDelegate::selectExportTab()
{
    // The connected slot runs directly within this call, so the meter is up to date before the
    // page changes.
    emit exportTabWillShow();
    window_->importTabButton()->setImageName(QStringLiteral("Menu_Import_Off"));
    window_->exportTabButton()->setImageName(QStringLiteral("Menu_Export_On"));
    window_->tabs()->setCurrentIndex(int(SlotTab::Export));
}

// May follow a launch that stopped halfway, so the flows are tested for null, while slots_ exists
// from construction on. The transfer is told to stop before the planned writes and their converted
// files are dropped.
void AppDelegate::applicationWillTerminate()
{
    if (listening_)
        listening_->quit();
    DeviceFlows::stopTransfer();
    if (exportFlow_)
        exportFlow_->cancelConversions();
    slots_->dropPlannedWrites();
}

bool AppDelegate::menuOpen() const
{
    return menu_ && menu_->isOpen();
}

void AppDelegate::openMenu()
{
    if (menu_)
        menu_->open();
}

// Also called by the transfer windows, the firmware installer and openAbout before they show
// something of their own.
void AppDelegate::closeMenu()
{
    if (menu_)
        menu_->close();
}

void AppDelegate::menuUp()
{
    if (menu_)
        menu_->up();
}

void AppDelegate::menuDown()
{
    if (menu_)
        menu_->down();
}

void AppDelegate::menuGo()
{
    if (menu_)
        menu_->go();
}

bool AppDelegate::pointInMenuBounds(const QPoint &pointInContent) const
{
    return menu_ && menu_->pointInMenuBounds(pointInContent);
}

bool AppDelegate::routeEvent(QObject *receiver, QEvent *event)
{
    // Asked before the menu, so a key held back by the shield cannot steer the menu either.
    if (shieldedKey(receiver, event))
        return true;
    return menu_ && menu_->routeEvent(receiver, event);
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
    // Centred only when it is about to appear; a window already open stays where the user moved
    // it.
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

// The updater's delegate call, for the offered firmware; the overload below serves a file chosen
// from the menu.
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
    if (transferWindows_)
        transferWindows_->layShield();
}

void AppDelegate::liftShield()
{
    if (transferWindows_)
        transferWindows_->liftShield();
}

// The loop count is taken from the selection as it stands now, so the call must come before the
// selection is cleared: three ticked loops on the import tab give 3, and on the export tab the
// planned writes are counted.
void AppDelegate::openProgress(uint64_t totalBytes, SlotTab tab)
{
    const size_t loops = tab == SlotTab::Import ? selectedImportSlots().size() : selectedExportSlots().size();
    if (transferWindows_)
        transferWindows_->openProgress(totalBytes, tab, loops);
}
