/*
 * Lets a test act on a row and then read back what the row told its owner. The delegate owns the
 * rows of both tabs, turns callbacks into short strings in calls, and finds rows by their
 * one-based number. The fixture's importSlot and exportSlot read the same two vectors, so the row
 * a test changes is the one the delegate hands out.
 */
#pragma once
// Rows of both tabs in a shown window, with a delegate that records what the rows tell it.

#include "Slot/Slot.h"
#include "Slot/SlotButton.h"
#include "Slot/SlotField.h"
#include "Slot/SlotView.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class RecordingSlotDelegate : public SlotDelegate {
public:
    std::vector<std::unique_ptr<Slot>> importSlots;
    std::vector<std::unique_ptr<Slot>> exportSlots;
    // "checkbox 3", "add 4", "renaming 2", "removing 5", "removed 5", "dropped 6".
    std::vector<std::string> calls;
    QList<QUrl> dropped;
    // What the row showed when exportAboutToBeRemoved came.
    QUrl exportingWhenAboutToBeRemoved;

    void checkboxStateChangedForImportSlot(Slot &slot) override { record("checkbox", slot); }
    void buttonClickedForExportSlot(Slot &slot) override { record("add", slot); }
    void nameEditingBeganForSlot(Slot &slot) override { record("renaming", slot); }
    void exportAboutToBeRemoved(Slot &slot) override
    {
        // Read during the callback, because looking at the row afterwards could not tell whether
        // the URL was still there at that moment.
        exportingWhenAboutToBeRemoved = slot.exporting();
        record("removing", slot);
    }
    void exportRemoved(Slot &slot) override { record("removed", slot); }
    Slot *slotNumber(uint8_t number, SlotTab context) override
    {
        auto &rows = context == SlotTab::Import ? importSlots : exportSlots;
        // Zero has to be caught before the subtraction below. With six rows, 6 gives index 5 and 7
        // gives nullptr.
        if (number == 0 || number > rows.size())
            return nullptr;
        return rows[number - 1].get();
    }
    void slotReceivedDroppedURLs(Slot &slot, const QList<QUrl> &urls) override
    {
        // Holds the latest drop only, while calls keeps growing.
        dropped = urls;
        record("dropped", slot);
    }

private:
    void record(const char *what, const Slot &slot)
    {
        calls.push_back(std::string(what) + " " + std::to_string(slot.number()));
    }
};

class SlotTest : public ::testing::Test {
protected:
    static constexpr uint8_t RowsPerTab = 6;

    void SetUp() override;
    void TearDown() override;

    // Unlike slotNumber, a number out of range throws here: 0 turns into a huge index, which at()
    // rejects.
    Slot &importSlot(uint8_t number) { return *delegate->importSlots.at(number - 1); }
    Slot &exportSlot(uint8_t number) { return *delegate->exportSlots.at(number - 1); }
    // Gives the import row a loop of that many frames and shows it.
    void occupy(Slot &slot, uint64_t frames = 44'100);

    static void click(QWidget *widget);
    static void releaseKey(QWidget *widget, int key);
    static void pressAndReleaseKey(QWidget *widget, int key, const QString &text = QString());
    static void type(QWidget *widget, const QString &text);

    std::shared_ptr<RecordingSlotDelegate> delegate;
    std::unique_ptr<QWidget> window;
};
