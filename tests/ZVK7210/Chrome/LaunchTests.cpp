// The launch: slot lists from the placeholders, the steps that stop it, the tab switch
// and the clean-up at quit.

#include "ChromeTest.h"

#include "Views/ImageButton.h"

#include <ZVKDevice/ZVKLog.h>

#include <QStackedWidget>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace {

// A last word that is not a number gives 0, which no real slot uses as they start at 1. The result
// keeps only eight bits: 300 - 256 = 44.
TEST(Launch, SlotNumbersComeFromTheLastWordOfTheIdentifier)
{
    const struct {
        const char *identifier;
        uint8_t number;
    } cases[] = {{"import slot 1", 1},
                 {"export slot 20", 20},
                 {"import slot x", 0},
                 {"import slot ", 0},
                 {"export slot 300", 44}}; // an 8-bit value, as the rows keep it
    for (const auto &c : cases)
        EXPECT_EQ(SlotTable::slotNumberFromIdentifier(QString::fromLatin1(c.identifier)), c.number) << c.identifier;
}

TEST(Launch, BuildsTwentySlotsPerTabInNumberOrder)
{
    LaunchedApp &app = ChromeTest::launchedApp();
    ASSERT_TRUE(app.launched);
    const struct {
        const std::vector<SlotTable::Place> &places;
        const char *prefix;
        int tab;
    } tabs[] = {{app.controller->importSlots(), "import slot ", 0}, {app.controller->exportSlots(), "export slot ", 1}};
    for (const auto &tab : tabs) {
        // Stops on a wrong count before the loop reads the places.
        ASSERT_EQ(tab.places.size(), 20u);
        for (size_t i = 0; i < tab.places.size(); ++i) {
            // Numbers start at 1 while the index starts at 0, so index 0 holds slot 1 and index 19
            // holds slot 20.
            EXPECT_EQ(tab.places[i].number, i + 1);
            ASSERT_TRUE(tab.places[i].placeholder);
            EXPECT_EQ(tab.places[i].placeholder->objectName(),
                      QString::fromLatin1(tab.prefix) + QString::number(i + 1));
            // The placeholder must sit on its own tab's page, import on page 0 and export on page
            // 1.
            EXPECT_EQ(tab.places[i].placeholder->parentWidget(), app.window->tabs()->widget(tab.tab));
        }
    }
}

TEST(Launch, TheMainWindowKeepsItsDesignedSize)
{
    Window &window = *ChromeTest::launchedApp().window;
    const QSize designed(800, 660);
    EXPECT_EQ(window.size(), designed);
    // One size is larger and one smaller than the design, so both limits are tried.
    for (const QSize asked : {QSize(1200, 900), QSize(300, 200)}) {
        window.resize(asked);
        EXPECT_EQ(window.size(), designed);
    }
    // Equal minimum and maximum sizes are what hold the window: Qt clamps each resize between
    // them.
    EXPECT_EQ(window.minimumSize(), designed);
    EXPECT_EQ(window.maximumSize(), designed);
}

TEST(Launch, ASlotThatCannotBeMadeStopsTheLaunchWithALogLine)
{
    ChromeTest::launchedApp();
    std::vector<std::string> lines;
    // The sink refers to the local vector, so it has to be removed before this test returns.
    ZVKSetLogSink([&lines](const std::string &line) { lines.push_back(line); });
    Window window;
    auto controller = std::make_shared<AppDelegate>(&window);
    std::vector<std::pair<uint8_t, SlotTab>> made;
    // Stands in for the real slot maker: it records each request and refuses export slot 3, as
    // well as a missing placeholder.
    controller->setSlotMaker([&made](QWidget *placeholder, uint8_t number, SlotTab context) {
        made.emplace_back(number, context);
        return placeholder && !(context == SlotTab::Export && number == 3);
    });
    EXPECT_FALSE(controller->applicationDidFinishLaunching());
    ZVKSetLogSink(nullptr);
    EXPECT_EQ(made.size(), 23u); // 20 import rows, then export rows 1 to 3
    // The refused slot is the last one asked for, so the launch stopped there instead of going on
    // with the rest.
    EXPECT_EQ(made.back(), std::make_pair(uint8_t(3), SlotTab::Export));
    EXPECT_EQ(lines, (std::vector<std::string>{"AT LAUNCH :: SlotFieldEditor",
                                               "LAUNCH STOPPED :: no slot for export slot 3"}));
    // The steps before the failure do not leave a half-built window on the screen.
    EXPECT_FALSE(window.isVisible());
    controller->closeMenu();
}

TEST(Launch, ExportTabBringsTheMeterUpToDateBeforeItShows)
{
    LaunchedApp &app = ChromeTest::launchedApp();
    AppDelegate &controller = *app.controller;
    // No tab has index -1, so this value means that the signal has not been emitted.
    int tabWhenAsked = -1;
    // Serves as the connection's context: when it is destroyed the connection goes too, and the
    // lambda cannot reach locals that no longer exist.
    QObject receiver;
    QObject::connect(&controller, &AppDelegate::exportTabWillShow, &receiver,
                     [&] { tabWhenAsked = app.window->tabs()->currentIndex(); });
    controller.selectExportTab();
    // Index 0 was still current during the signal, so listeners can update the meter before the
    // export tab appears.
    EXPECT_EQ(tabWhenAsked, 0);
    EXPECT_EQ(app.window->tabs()->currentIndex(), 1);
    EXPECT_EQ(app.window->importTabButton()->imageName(), QStringLiteral("Menu_Import_Off"));
    EXPECT_EQ(app.window->exportTabButton()->imageName(), QStringLiteral("Menu_Export_On"));

    tabWhenAsked = -1;
    controller.selectImportTab();
    EXPECT_EQ(tabWhenAsked, -1); // going back does not recompute the meter
    EXPECT_EQ(app.window->tabs()->currentIndex(), 0);
    EXPECT_EQ(app.window->importTabButton()->imageName(), QStringLiteral("Menu_Import_On"));
    EXPECT_EQ(app.window->exportTabButton()->imageName(), QStringLiteral("Menu_Export_Off"));
}

// What gets deleted is decided by the planned slots and not by the folder or the file name:
// users-own.wav lies beside the others but belongs to no plan, so it survives.
TEST(Launch, QuitDeletesExactlyTheTemporaryFilesOfPlannedWrites)
{
    AppDelegate &controller = *ChromeTest::launchedApp().controller;
    QTemporaryDir folder;
    const std::filesystem::path dir = folder.path().toStdString();
    for (const char *name : {"plan-2.wav", "plan-7.wav", "users-own.wav"})
        std::ofstream(dir / name) << "RIFF";

    controller.applicationWillTerminate(); // nothing planned: nothing deleted
    EXPECT_TRUE(std::filesystem::exists(dir / "plan-2.wav"));

    controller.selectedExportSlots().emplace(2, *ExportInfo::exportInfoForLoop(2, 0, dir / "plan-2.wav", 600));
    controller.selectedExportSlots().emplace(7, *ExportInfo::exportInfoForLoop(7, 1, dir / "plan-7.wav", 600));
    // This file was never created; a planned file that is already missing must not disturb the
    // clean-up of the others.
    controller.selectedExportSlots().emplace(9, *ExportInfo::exportInfoForLoop(9, 0, dir / "gone.wav", 600));
    controller.applicationWillTerminate();
    EXPECT_FALSE(std::filesystem::exists(dir / "plan-2.wav"));
    EXPECT_FALSE(std::filesystem::exists(dir / "plan-7.wav"));
    EXPECT_TRUE(std::filesystem::exists(dir / "users-own.wav"));
    // Emptied so that no later use of this controller finds plans whose files are gone.
    controller.selectedExportSlots().clear();
}

} // namespace
