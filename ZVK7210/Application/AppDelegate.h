#pragma once
// The application's controller. At launch it builds the main window's parts and wires
// them together; afterwards it is the one place the toolkit, the device framework, the
// rows and the menu call into, and hands each call to the part that owns the work: the
// menu controller, the slot table with its space meter, the import, export and erase
// flows, the About window and the firmware installer.

#include "FirmwareUpdater/ConnectionCheck.h"
#include "FirmwareUpdater/FirmwareUpdater.h"
#include "Slot/Slot.h"
#include "Slot/SlotTable.h"

#include <ZVKDevice/ExportInfo.h>
#include <ZVKDevice/ZVKDevice.h>

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

class About;
class BackupFlow;
class EraseFlow;
class ExportFlow;
class FirmwareInstaller;
class ImportFlow;
class ListeningFlow;
class Menu;
class MenuController;
class Progress;
class Shield;
class SoftwareUpdate;
class TransferWindows;
class Window;
class QEvent;

class AppDelegate : public QObject,
                    public ZVKDeviceDelegate,
                    public FirmwareUpdaterDelegate,
                    public SlotDelegate,
                    public std::enable_shared_from_this<AppDelegate> {
    Q_OBJECT

public:
    explicit AppDelegate(Window *window);
    ~AppDelegate() override;

    // The launch, step by step; false when a step failed and the rest did not run.
    bool applicationDidFinishLaunching();
    // Stops an import or export under way, cancels the conversions of dropped files and
    // deletes every converted file: theirs, those not yet planned and those of the writes
    // still planned.
    void applicationWillTerminate();
    void openMainWindow();
    // Audio files from the command line or from a later start, planned into the export tab's
    // first empty rows as drops on them would be; other files are left out. They wait until
    // the rows show the device's loops, and while a transfer runs. The window comes forward.
    void openFiles(const QList<QUrl> &files);

    void selectImportTab();
    void selectExportTab();

    // The slide-out menu.
    bool menuOpen() const;
    void openMenu();
    void closeMenu();
    void menuUp();
    void menuDown();
    void menuGo();
    bool pointInMenuBounds(const QPoint &pointInContent) const;
    void goToWebsite();

    void openAbout();
    // Asks the librarian's update feed for a newer version, in a dialog of its own.
    void checkForSoftwareUpdates();
    // Shows the firmware offer, or says why there is none.
    void openFirmwareUpdater();
    // Installs the offered firmware (the offer window's button).
    void installFirmware() override;
    // Installs a firmware file the user picked.
    void installFirmware(const QUrl &file);
    // Lays the shield over the main window's content, or takes it away.
    void layShield();
    void liftShield();

    // Shows the progress window for a transfer of that many bytes of the tab's selection.
    void openProgress(uint64_t totalBytes, SlotTab tab);

    // Sees every event the application dispatches before its receiver does; true when the
    // event is consumed here.
    bool routeEvent(QObject *receiver, QEvent *event);

    // ZVKDeviceDelegate
    void deviceIsConnected(ZVKDevice &device) override;
    void deviceHasBeenDisconnected(ZVKDevice &device) override;
    void deviceInternalStateChanged(ZVKDevice &device, const ZVKStatus &status) override;

    // The slot row of that number on a tab; null for 0 and for numbers without a row.
    Slot *slotNumber(uint8_t number, SlotTab tab) override;

    // SlotDelegate
    void checkboxStateChangedForImportSlot(Slot &slot) override;
    void buttonClickedForExportSlot(Slot &slot) override;
    void nameEditingBeganForSlot(Slot &slot) override;
    void exportAboutToBeRemoved(Slot &slot) override;
    void exportRemoved(Slot &slot) override;
    void slotReceivedDroppedURLs(Slot &slot, const QList<QUrl> &urls) override;

    // Import: ticked loops into WAV files in a folder the user picks.
    void selectAll();
    void deselectAll();
    void importButtonClicked();
    // Ends any running rename on the import tab.
    void endEditing();

    // Export: the planned writes into their slots.
    void exportButtonClicked();
    // Drops every plan and its converted file.
    void deselectAllExportSlots();

    // Erase: empties the ticked slots.
    void eraseButtonClicked();

    // The menu's whole-device backup and restore.
    BackupFlow *backupFlow() const { return backupFlow_.get(); }

    // The space accounting (see SlotTable) and the meter.
    uint64_t existingAndTeedUpExportSamples() const;
    uint64_t existingAndTeedUpExportSamplesWithProposedExport(uint64_t frames, uint8_t slot) const;
    void setMeterValueAndCaption(uint64_t usedFrames);

    void setSlotMaker(SlotTable::SlotMaker maker) { slotMaker_ = std::move(maker); }

    Window *window() const;
    Menu *menu() const;
    About *about() const { return about_.get(); }
    Progress *progress() const { return progress_.get(); }
    FirmwareUpdater *firmwareUpdater() const { return firmwareUpdater_.get(); }
    Shield *shield() const;
    const std::vector<SlotTable::Place> &importSlots() const { return slots_->places(SlotTab::Import); }
    const std::vector<SlotTable::Place> &exportSlots() const { return slots_->places(SlotTab::Export); }
    std::set<uint8_t> &selectedImportSlots() { return slots_->selectedImportSlots(); }
    std::map<uint8_t, ExportInfo> &selectedExportSlots() { return slots_->selectedExportSlots(); }
    // Playing rows: the play buttons, Space on a row's name, Escape.
    ListeningFlow *listening() const { return listening_.get(); }

signals:
    // The export tab is about to show: the space meter is brought up to date first.
    void exportTabWillShow();

private:
    void connectControls();
    // Ctrl+1 and Ctrl+2 pick a tab, Ctrl+Q quits.
    void connectShortcuts();
    // The rows' play buttons and Escape reach the listening flow.
    void connectListening();
    // Tab goes from the tab buttons and the menu button through the rows to the lower buttons.
    void orderKeyboardFocus();
    // While the shield is up, keys meant for the main window's controls go nowhere.
    bool shieldedKey(QObject *receiver, const QEvent *event) const;
    // A notice about the loop device, while there is a main window; the About window,
    // which shows the device's state, is brought up to date.
    bool heedsDevice(const ZVKDevice &device);
    // The rows show the device's loops now: files waiting are planned.
    void loopsShown();
    void planWaitingFiles();
    // A status read of the loop device brought this version, or none: for the firmware check
    // at connection and the word after an install.
    void statusRead(ZVKDevice &device, const ZVKFirmwareVersion *version);

    QPointer<Window> window_;
    std::unique_ptr<SlotTable> slots_;
    SlotTable::SlotMaker slotMaker_;
    std::unique_ptr<MenuController> menu_;
    std::unique_ptr<About> about_;
    std::unique_ptr<Progress> progress_;
    std::unique_ptr<TransferWindows> transferWindows_;
    std::shared_ptr<ImportFlow> importFlow_;
    std::shared_ptr<ExportFlow> exportFlow_;
    std::shared_ptr<EraseFlow> eraseFlow_;
    std::shared_ptr<ListeningFlow> listening_;
    std::shared_ptr<BackupFlow> backupFlow_;
    std::unique_ptr<FirmwareUpdater> firmwareUpdater_;
    ConnectionCheck firmwareCheck_{[this] {
        if (firmwareUpdater_)
            firmwareUpdater_->check();
    }};
    std::unique_ptr<FirmwareInstaller> firmwareInstaller_;
    std::unique_ptr<SoftwareUpdate> softwareUpdate_;
    QList<QUrl> waitingFiles_;
    // From the first loop table of a connection until the device goes.
    bool loopsKnown_ = false;
};
