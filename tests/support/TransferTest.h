#pragma once
// The transfer flows' fixture: a librarian of the test's own, launched on a simulated
// ZVK7210, an import folder named in place of the folder chooser, alerts answered as the
// test says, and audio files made with the system's encoders.

#include "LaunchedApp.h"
#include "ModalAnswerer.h"
#include "WaitUntil.h"

#include <QStringList>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <vector>

class TransferTest : public ::testing::Test {
protected:
    static LaunchedApp &app();

    // Every test starts with a librarian just launched, the device plugged in and empty,
    // and fresh folders for imports and for source audio.
    void SetUp() override;
    // How the device describes itself when the librarian reaches it through the Linux backend.
    virtual UsbfsLayout deviceLayout() const { return UsbfsLayout::SecondEmptyInterface; }
    // How long the Linux backend lets a transfer go unanswered (see LaunchedApp).
    virtual ZVKLinuxTimeouts linuxTimeouts() const { return LaunchedApp::PatientTimeouts; }
    void TearDown() override;

    // Until nothing is left to do: no worker running and the shield lifted. Unlike the
    // bus's settle(), it moves virtual time on (three seconds, a second at a time), so the
    // flows' delays and the status poll come on the way.
    static void letFlowsFinish();

    // Loops of those lengths in frames on the device, each a tone of its own, and the
    // rows in step with them.
    void storeLoops(const std::map<uint8_t, uint32_t> &frames);
    // Ticks the import rows as a click on their check boxes does.
    void tick(std::initializer_list<uint8_t> numbers);
    // Drops the file on the export row and waits for its conversion to end.
    void drop(uint8_t slot, const std::filesystem::path &file);

    // An audio file made by running the tool with its arguments; {out} stands for the path.
    std::filesystem::path makeAudio(const QString &name, const QString &tool, QStringList arguments);
    // A tone of that many seconds, encoded for the extension of name.
    std::filesystem::path makeTone(const QString &name, double seconds, int rate = 44'100, int channels = 2);

    // The value field of every control request with that command code the device got, in order.
    std::vector<uint16_t> commandValues(uint8_t code) const;
    // The converted files of planned writes that exist now.
    static std::set<std::filesystem::path> convertedFiles();
    static std::vector<uint8_t> readFile(const std::filesystem::path &file);
    // The files of a folder by name.
    static std::set<std::string> fileNames(const std::filesystem::path &folder);

    AppDelegate &controller() { return *app().controller; }
    Window &window() { return *app().window; }
    ZVKSimulatedLoopDevice &device() { return *app().device; }
    Slot &importSlot(uint8_t number) { return *controller().slotNumber(number, SlotTab::Import); }
    Slot &exportSlot(uint8_t number) { return *controller().slotNumber(number, SlotTab::Export); }
    bool shielded() const;

    std::filesystem::path importFolder_;
    std::filesystem::path sourceFolder_;
    // Made before the librarian, so no question of it ever opens a window.
    ModalAnswerer questions_;
};
