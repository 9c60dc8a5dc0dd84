#pragma once
// The application's controller: it builds the main window's pieces at launch, switches the
// tabs, runs the slide-out menu and the secondary windows, hears the device framework and
// cleans up the planned writes at quit.

#include "FirmwareUpdater/FirmwareUpdater.h"
#include "Slot/Slot.h"
#include "Wave/RunningConversions.h"
#include "Wave/Wave.h"

#include <ZVKDevice/ExportInfo.h>
#include <ZVKDevice/ZVKDevice.h>
#include <ZVKDevice/ZVKLoopFormat.h>

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class About;
class FirmwareInstaller;
class Menu;
class Progress;
class Shield;
class SoftwareUpdate;
class TransferJob;
class Window;
class QEvent;

class AppDelegate : public QObject,
                    public ZVKDeviceDelegate,
                    public FirmwareUpdaterDelegate,
                    public SlotDelegate,
                    public std::enable_shared_from_this<AppDelegate> {
    Q_OBJECT

public:
    // Which tab a slot belongs to.
    static constexpr int32_t ImportContext = 0;
    static constexpr int32_t ExportContext = 1;

    // One slot placeholder of the main window, in layout order; slot n stands at n - 1.
    struct SlotPlace {
        uint8_t number = 0;
        QPointer<QWidget> placeholder;
    };
    // Puts the row of a slot into its placeholder; false when the row cannot be made.
    using SlotMaker = std::function<bool(QWidget *placeholder, uint8_t number, int32_t context)>;

    explicit AppDelegate(Window *window);
    ~AppDelegate() override;

    // The launch, step by step; false when a step failed and the rest did not run.
    bool applicationDidFinishLaunching();
    // Cancels the conversions of dropped files under way and deletes every converted file:
    // theirs, those not yet planned and those of the writes still planned.
    void applicationWillTerminate();
    void openMainWindow();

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

    // Shows the progress window for a transfer of that many bytes (context 0: import).
    void openProgress(uint64_t totalBytes, int32_t context);

    // Sees every event the application dispatches before its receiver does; true when the
    // event is consumed here.
    bool routeEvent(QObject *receiver, QEvent *event);

    // ZVKDeviceDelegate
    void deviceIsConnected(ZVKDevice &device) override;
    void deviceHasBeenDisconnected(ZVKDevice &device) override;
    void deviceInternalStateChanged(ZVKDevice &device, const ZVKStatus &status) override;

    // The slot row of that number on a tab (0 import, any other export); null for 0 and
    // for numbers without a row.
    Slot *slotNumber(uint8_t number, int32_t context) override;

    // SlotDelegate: the import selection (AppDelegateImport.cpp) and the planned writes
    // (AppDelegateExport.cpp).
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
    // Tests only: when set, the import writes into this folder instead of asking for one.
    static constexpr const char *ImportFolderTestKey = "Testing/ImportFolderInsteadOfChooser";

    // Export: the planned writes into their slots.
    void exportButtonClicked();
    // Drops every plan and its converted file.
    void deselectAllExportSlots();

    // Erase: empties the ticked slots.
    void eraseButtonClicked();

    // The space meter. Used space counts the device's loops (the import rows' lengths)
    // with every planned write replacing the loop of its slot.
    static constexpr uint64_t CapacityFrames = ZVKLoopFormat::CapacityFrames;
    static constexpr uint64_t PlannedWriteFrameBytes = ZVKLoopFormat::FrameBytes; // as converted for export
    uint64_t existingAndTeedUpExportSamples() const;
    // The same with frames proposed for slot, in place of what that slot would hold.
    uint64_t existingAndTeedUpExportSamplesWithProposedExport(uint64_t frames, uint8_t slot) const;
    void setMeterValueAndCaption(uint64_t usedFrames);

    // "import slot 12" -> 12; 0 when the last word is not a number.
    static uint8_t slotNumberFromIdentifier(const QString &identifier);

    void setSlotMaker(SlotMaker maker) { slotMaker_ = std::move(maker); }

    Window *window() const;
    Menu *menu() const { return menu_.get(); }
    About *about() const { return about_.get(); }
    Progress *progress() const { return progress_.get(); }
    FirmwareUpdater *firmwareUpdater() const { return firmwareUpdater_.get(); }
    Shield *shield() const;
    const std::vector<SlotPlace> &importSlots() const { return importSlots_; }
    const std::vector<SlotPlace> &exportSlots() const { return exportSlots_; }
    std::set<uint8_t> &selectedImportSlots() { return selectedImportSlots_; }
    std::map<uint8_t, ExportInfo> &selectedExportSlots() { return selectedExportSlots_; }

signals:
    // The export tab is about to show: the space meter is brought up to date first.
    void exportTabWillShow();

private:
    void placeMenu();
    // One entry up (-1) or down (+1).
    void moveMenuHighlight(int step);
    bool buildSlotList(int tab, const QString &prefix, int32_t context, std::vector<SlotPlace> &list);
    void closeMenuOnWindowChange(QWidget *receiver, QEvent *event);
    // Device connection handling (AppDelegateConnection.cpp).
    bool makeSlot(QWidget *placeholder, uint8_t number, int32_t context);
    static Slot *slotIn(const SlotPlace &place);
    // Import and Erase act on the ticked rows: enabled while any is ticked.
    void enableSelectionButtons();
    std::map<uint8_t, uint64_t> teedUpFrames() const;
    void applyConnectedLoopTable(const ZVKLoopTable &table);
    void dropPlannedWrites();
    // The transfer flows (AppDelegateImport.cpp, AppDelegateExport.cpp, AppDelegateErase.cpp).
    void connectTransferControls();
    // A new job of that many bytes, with the progress window open and the shield laid.
    std::shared_ptr<TransferJob> startTransferJob(uint64_t totalBytes, int32_t context);
    // The device did not start the job: window and shield go, the user hears why.
    void transferRefused();
    // The bar at its end and the window closed.
    void closeProgress();
    void runImport(const std::filesystem::path &folder);
    void endImport(const std::shared_ptr<TransferJob> &job);
    void planExport(uint8_t slot, const QUrl &file, const Wave::Conversion &conversion);
    void runExport();
    void endExport(const std::map<uint8_t, ExportInfo> &written, const std::shared_ptr<TransferJob> &job);

    QPointer<Window> window_;
    std::unique_ptr<Menu> menu_;
    std::unique_ptr<About> about_;
    std::unique_ptr<Progress> progress_;
    std::unique_ptr<FirmwareUpdater> firmwareUpdater_;
    std::unique_ptr<FirmwareInstaller> firmwareInstaller_;
    std::unique_ptr<SoftwareUpdate> softwareUpdate_;
    std::vector<SlotPlace> importSlots_;
    std::vector<SlotPlace> exportSlots_;
    std::set<uint8_t> selectedImportSlots_;
    std::map<uint8_t, ExportInfo> selectedExportSlots_;
    SlotMaker slotMaker_;
    std::vector<std::unique_ptr<Slot>> slotRows_;
    // From Export until its job has ended: conversions that finish meanwhile wait, so
    // no plan of the running job is replaced under the device's feet.
    bool exportRunning_ = false;
    // Shared with the workers that convert dropped files, which may outlive the controller.
    std::shared_ptr<RunningConversions> conversions_ = std::make_shared<RunningConversions>();
};
