#pragma once
// The forty rows of the main window, twenty a tab, and the state they share: the ticked
// import rows (the import selection), the planned writes of the export rows, the loop
// table the rows show, the controls that follow them and the space meter. Used space
// counts the device's loops (the import rows' lengths) with every planned write
// replacing the loop of its slot.

#include "Slot/LoopOutlines.h"
#include "Slot/SlotTab.h"
#include "Slot/SpaceMeter.h"

#include <ZVKDevice/ExportInfo.h>
#include <ZVKDevice/ZVKStatus.h>

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class Slot;
class SlotDelegate;

class SlotTable {
public:
    // One slot placeholder of the main window, in layout order; slot n stands at n - 1.
    struct Place {
        uint8_t number = 0;
        QPointer<QWidget> placeholder;
    };
    // Puts the row of a slot into its placeholder; false when the row cannot be made.
    using SlotMaker = std::function<bool(QWidget *placeholder, uint8_t number, SlotTab tab)>;

    // The main window's controls that follow the rows.
    struct Controls {
        QPointer<QWidget> importButton;
        QPointer<QWidget> eraseButton;
        QPointer<QWidget> selectAllButton;
        QPointer<QWidget> deselectAllButton;
        QPointer<QWidget> exportButton;
        // Shown on the export tab while a planned write would replace a loop.
        QPointer<QWidget> warning;
    };

    SlotTable(Controls controls, SpaceMeter meter);
    ~SlotTable();

    // Makes a row for every child of page named "<prefix><number>", in the page's order;
    // the name of the first placeholder no row could be made for, empty when all were.
    QString placeRows(const QWidget *page, SlotTab tab, const SlotMaker &maker);
    // The row the table makes itself: its view in the placeholder, telling delegate.
    bool makeRow(QWidget *placeholder, uint8_t number, SlotTab tab, std::weak_ptr<SlotDelegate> delegate);

    const std::vector<Place> &places(SlotTab tab) const;
    // "import slot 12" -> 12; 0 when the last word is not a number.
    static uint8_t slotNumberFromIdentifier(const QString &identifier);
    // The row of that number on a tab; null for 0 and for numbers without a row.
    Slot *slotNumber(uint8_t number, SlotTab tab) const;

    // --- Import selection ---
    std::set<uint8_t> &selectedImportSlots() { return selectedImportSlots_; }
    // An import row's check box was clicked: a rename elsewhere ends, the selection follows.
    void checkboxStateChanged(Slot &slot);
    // Import and Erase act on the ticked rows: enabled while any is ticked.
    void enableSelectionButtons();
    void selectAll();
    void deselectAll();
    // Ends any running rename on the import tab.
    void endEditing();

    // --- Planned writes ---
    std::map<uint8_t, ExportInfo> &selectedExportSlots() { return selectedExportSlots_; }
    // The plan goes into its row, with the converted file's outline; a plan it replaces
    // loses its converted file.
    void plan(const ExportInfo &info, const QUrl &file, std::shared_ptr<const WavePeaks> outline = nullptr);
    void exportAboutToBeRemoved(Slot &slot);
    void exportRemoved(Slot &slot);
    // Drops every plan and its converted file and clears the export rows.
    void deselectAllExportSlots();
    // Drops every plan and its converted file; the rows are left as they are.
    void dropPlannedWrites();
    // Deletes a converted file of a planned write; a file already gone is no error.
    static void removeConverted(const std::filesystem::path &file);

    // --- The device ---
    // A device came: nothing ticked or planned, the meter empty and shown. A device in its
    // update mode (flashing, or without firmware) holds no loops to show: its rows say so and
    // take nothing, the meter gives way to a line that says why, and its loop tables are not
    // applied, until it goes away.
    void connected(bool inUpdateMode = false);
    bool inUpdateMode() const { return inUpdateMode_; }
    // The rows show the table's loops. A tick survives only on a row that still holds a
    // loop; a plan learns whether it replaces one.
    void applyLoopTable(const ZVKLoopTable &table);
    // The device went: every row empty, nothing ticked or planned, the controls off.
    void disconnected();
    // The entry of the loop in that slot in the table the rows show; nothing for an empty slot.
    std::optional<ZVKLoop> loopEntry(uint8_t number) const;
    // The outline of a loop read from the device while its slot held entry; its import
    // row shows it while the slot keeps that entry.
    void rememberOutline(uint8_t number, const ZVKLoop &entry, std::shared_ptr<const WavePeaks> outline);
    // The slot was written: what was read from it before is no longer its audio.
    void forgetOutline(uint8_t number);

    // --- Space ---
    uint64_t existingAndTeedUpExportSamples() const;
    // The same with frames proposed for slot, in place of what that slot would hold.
    uint64_t existingAndTeedUpExportSamplesWithProposedExport(uint64_t frames, uint8_t slot) const;
    void setMeterValueAndCaption(uint64_t usedFrames) { meter_.setMeterValueAndCaption(usedFrames); }

private:
    std::vector<Place> &placesOf(SlotTab tab);
    void setAvailable(bool available);
    static Slot *slotIn(const Place &place);
    static void setEnabled(const QPointer<QWidget> &control, bool enabled);
    std::map<uint8_t, uint64_t> teedUpFrames() const;
    void showOutline(uint8_t number);

    Controls controls_;
    SpaceMeter meter_;
    std::vector<Place> importPlaces_;
    std::vector<Place> exportPlaces_;
    std::vector<std::unique_ptr<Slot>> rows_;
    std::set<uint8_t> selectedImportSlots_;
    std::map<uint8_t, ExportInfo> selectedExportSlots_;
    ZVKLoopTable loopTable_;
    LoopOutlines outlines_;
    bool inUpdateMode_ = false;
};
