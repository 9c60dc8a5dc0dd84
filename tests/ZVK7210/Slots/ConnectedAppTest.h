#pragma once
// The slot tests' librarian, styled as the program is, and helpers that drive its loop device.

#include "LaunchedApp.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

class ConnectedAppTest : public ::testing::Test {
protected:
    static LaunchedApp &app();

    // Every test starts with the device plugged in, holding no loops, and the rows in step.
    void SetUp() override;

    static void settle() { app().settle(); }
    static void plugIn();
    static void unplug();
    // Hands the controller a status with that loop table, as a poll would.
    static void announce(const ZVKLoopTable &table);
    static ZVKLoop loopOf(uint32_t frames);

    AppDelegate &controller() { return *app().controller; }
    Window &window() { return *app().window; }
    Slot &importSlot(uint8_t number) { return *controller().slotNumber(number, SlotTab::Import); }
    Slot &exportSlot(uint8_t number) { return *controller().slotNumber(number, SlotTab::Export); }
    // A planned write of that many audio bytes into slot, its temporary file in a fresh folder.
    void plan(uint8_t slot, uint64_t bytes, const QString &shownFile = QStringLiteral("/music/take.wav"));
    std::filesystem::path temporaryFile(uint8_t slot) const;

private:
    // Temporary files of the test's plans, removed with it.
    std::unique_ptr<QTemporaryDir> folder_;
};
