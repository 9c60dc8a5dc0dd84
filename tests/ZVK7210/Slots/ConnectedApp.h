#pragma once
// The librarian launched once for the test program, on a simulated bus with virtual time
// (the framework starts only once a process), and helpers that drive its loop device.

#include "Application/AppDelegate.h"
#include "Application/Window.h"

#include <ZVKDevice/ZVKDispatch.h>
#include <ZVKDevice/ZVKSimulatedLoopDevice.h>
#include <ZVKDevice/ZVKSimulatedPlatform.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

class ConnectedAppTest : public ::testing::Test {
protected:
    struct App {
        std::shared_ptr<ZVKManualClock> clock = std::make_shared<ZVKManualClock>();
        std::shared_ptr<ZVKManualMainLoop> loop = std::make_shared<ZVKManualMainLoop>(clock);
        std::shared_ptr<ZVKSimulatedPlatform> platform = std::make_shared<ZVKSimulatedPlatform>();
        std::shared_ptr<ZVKSimulatedLoopDevice> device = std::make_shared<ZVKSimulatedLoopDevice>();
        std::unique_ptr<Window> window;
        std::shared_ptr<AppDelegate> controller;
    };
    static App &app();

    // Every test starts with the device plugged in, holding no loops, and the rows in step.
    void SetUp() override;

    // Lets posted tasks and workers settle.
    static void settle();
    static void settle(App &launched);
    static void plugIn();
    static void unplug();
    // Hands the controller a status with that loop table, as a poll would.
    static void announce(const ZVKLoopTable &table);
    static ZVKLoop loopOf(uint32_t frames);

    AppDelegate &controller() { return *app().controller; }
    Window &window() { return *app().window; }
    Slot &importSlot(uint8_t number) { return *controller().slotNumber(number, Slot::ImportContext); }
    Slot &exportSlot(uint8_t number) { return *controller().slotNumber(number, Slot::ExportContext); }
    // A planned write of that many audio bytes into slot, its temporary file in a fresh folder.
    void plan(uint8_t slot, uint64_t bytes, const QString &shownFile = QStringLiteral("/music/take.wav"));
    std::filesystem::path temporaryFile(uint8_t slot) const;

private:
    // Temporary files of the test's plans, removed with it.
    std::unique_ptr<QTemporaryDir> folder_;
};
