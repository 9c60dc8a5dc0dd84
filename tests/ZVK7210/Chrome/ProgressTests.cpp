// The progress window: units, rounding and the footer, the subtitle, and opening it.

#include "ChromeTest.h"

#include "Views/ImageView.h"
#include "Progress/Progress.h"

#include <QAccessible>
#include <QLabel>

#include <gtest/gtest.h>

namespace {

// Checks the texts, units and bar of the progress window, from pure text functions up to a window
// opened by the running controller. The first and fourth tests call static functions that need no
// window, the second and third drive a standalone window through its setters, and the last goes
// through the launched application. Byte total and fraction together produce the footer, which
// also serves as the accessible description, while the selected slots supply the subtitle's loop
// count.
TEST(Progress, FooterInDecimalUnitsWithTheMovedAmountInItsOwnUnit)
{
    // The moved amount is total times fraction, and its unit is chosen before rounding: half of
    // 1,999,000 is 999,500 bytes, still kilobytes, and 999.5 rounds up to 1000KB. An amount of
    // zero borrows the total's unit, hence 0KB of 2KB.
    const struct {
        uint64_t total;
        double fraction;
        const char *footer;
    } cases[] = {
        {2'500'000, 0, "0MB of 3MB \u2013 0%"},
        {2'500'000, 0.5, "1MB of 3MB \u2013 50%"},
        {2'500'000, 1.0, "3MB of 3MB \u2013 100%"},
        {50'000, 0.01, "500B of 50KB \u2013 1%"},
        {800, 0.25, "200B of 800B \u2013 25%"},
        {1'999'000, 0.5, "1000KB of 2MB \u2013 50%"},
        {1'500, 0, "0KB of 2KB \u2013 0%"},
        {1'000'000, 0.0000004, "0MB of 1MB \u2013 0%"}, // too little to round to a byte
        {1'000, 1.5, "2KB of 1KB \u2013 150%"},         // the footer takes the fraction as given
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.footer);
        EXPECT_EQ(Progress::footerText(c.total, c.fraction), QString::fromUtf8(c.footer));
    }
}

TEST(Progress, TotalPicksItsUnitAndThePercentIsCappedButNotTheBar)
{
    std::unique_ptr<Progress> progress = Progress::progress();
    // Units change at exactly 1,000 and 1,000,000 bytes, judged on the unrounded total, so 999,999
    // stays in kilobytes.
    const struct {
        uint64_t total;
        int32_t unit;
    } units[] = {{999, Progress::Bytes},
                 {1'000, Progress::Kilobytes},
                 {999'999, Progress::Kilobytes},
                 {1'000'000, Progress::Megabytes}};
    for (const auto &u : units) {
        progress->setTotalBytes(u.total);
        EXPECT_EQ(progress->totalUnits(), u.unit) << u.total;
    }

    progress->setTotalBytes(800);
    progress->setPercent(0.25);
    EXPECT_EQ(progress->footer(), QString::fromUtf8("200B of 800B \u2013 25%"));
    EXPECT_EQ(progress->bar()->width(), progress->total()->width() / 4);
    EXPECT_EQ(progress->bar()->geometry().topLeft(), progress->total()->geometry().topLeft());
    // Past the end, the value read back stops at 1.0 while the bar grows to five quarters of the
    // total's width.
    progress->setPercent(1.25);
    EXPECT_EQ(progress->percent(), 1.0);
    EXPECT_EQ(progress->bar()->width(), progress->total()->width() * 5 / 4);
}

TEST(Progress, AScreenReaderHearsTheBarAndTheFooterWithTheAmountMoved)
{
    std::unique_ptr<Progress> progress = Progress::progress();
    progress->setTotalBytes(800);
    progress->setPercent(0.25);
    const auto *footer = progress->findChild<QLabel *>(QStringLiteral("footerField"));
    ASSERT_TRUE(footer);
    // Bar and total share one name, and all three parts carry the footer text as description, so
    // the amount is heard whichever one is reached.
    const struct {
        QWidget *part;
        const char *name;
    } parts[] = {{progress->bar(), "Transfer progress"},
                 {progress->total(), "Transfer progress"},
                 {const_cast<QLabel *>(footer), "Amount transferred"}};
    for (const auto &p : parts) {
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(p.part);
        ASSERT_TRUE(face) << p.name;
        EXPECT_EQ(face->text(QAccessible::Name), QString::fromLatin1(p.name));
        EXPECT_EQ(face->text(QAccessible::Description), QString::fromUtf8("200B of 800B \u2013 25%"));
    }
}

TEST(Progress, SubtitleCountsTheLoopsOfItsDirection)
{
    EXPECT_EQ(Progress::subtitleText(SlotTab::Import, 3), QStringLiteral("Importing 3 loops from the 7210..."));
    EXPECT_EQ(Progress::subtitleText(SlotTab::Import, 2), QStringLiteral("Importing 2 loops from the 7210..."));
    EXPECT_EQ(Progress::subtitleText(SlotTab::Export, 1), QStringLiteral("Exporting 1 loop to the 7210..."));
    EXPECT_EQ(Progress::subtitleText(SlotTab::Export, 0), QStringLiteral("Exporting 0 loops to the 7210..."));
}

TEST(Progress, OpensForATransferAtTheMainWindowsTopLeftCorner)
{
    LaunchedApp &app = ChromeTest::launchedApp();
    AppDelegate &controller = *app.controller;
    Progress *progress = controller.progress();
    ASSERT_TRUE(progress);

    // A transfer of zero bytes opens nothing.
    controller.openProgress(0, SlotTab::Import);
    EXPECT_FALSE(progress->isVisible());

    // The menu is opened first so that the check below shows openProgress closing it.
    controller.openMenu();
    // The subtitle counts the selected slots, not bytes: two slots give "2 loops".
    controller.selectedImportSlots() = {2, 5};
    controller.openProgress(1'500, SlotTab::Import);
    EXPECT_TRUE(progress->isVisible());
    EXPECT_FALSE(controller.menuOpen());
    EXPECT_EQ(progress->title(), QStringLiteral("7210 Import"));
    EXPECT_EQ(progress->subtitle(), QStringLiteral("Importing 2 loops from the 7210..."));
    EXPECT_EQ(progress->footer(), QString::fromUtf8("0KB of 2KB \u2013 0%"));
    EXPECT_EQ(progress->bar()->width(), 0);
    EXPECT_EQ(progress->frameGeometry().topLeft(), controller.window()->frameGeometry().topLeft());

    progress->cancel();
    EXPECT_FALSE(progress->isVisible());
    controller.selectedImportSlots().clear();
    controller.openProgress(4'000'000, SlotTab::Export);
    EXPECT_EQ(progress->title(), QStringLiteral("7210 Export"));
    EXPECT_EQ(progress->subtitle(), QStringLiteral("Exporting 0 loops to the 7210..."));
    // The controller outlives this test, so its window is hidden again.
    progress->hide();
}

} // namespace
