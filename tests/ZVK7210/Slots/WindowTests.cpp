// Both tabs of the main window with a connected device: the rows sit in their
// placeholders and paint their state. With ZVK_SCREENSHOT_DIR set, the two tabs are saved
// there as PNG files for a look by eye.
#include "ConnectedAppTest.h"
#include "WaitUntil.h"
#include "PixelCount.h"

#include "Views/ArtworkButton.h"
#include "Style/Palette.h"
#include "Slot/SlotButton.h"
#include "Slot/SlotField.h"
#include "Slot/SlotView.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <QStackedWidget>

namespace {

// Pixels of the part, as the window paints it, within tolerance of the colour.
int pixelsLike(const QImage &window, const QWidget *part, const QColor &colour, int tolerance = 12)
{
    return pixelsLike(window, QRect(part->mapTo(part->window(), QPoint(0, 0)), part->size()), colour, tolerance);
}

void saveForALook(const QImage &image, const char *name)
{
    const QString folder = qEnvironmentVariable("ZVK_SCREENSHOT_DIR");
    if (!folder.isEmpty())
        image.save(QDir(folder).filePath(QString::fromLatin1(name)));
}

} // namespace

TEST_F(ConnectedAppTest, BothTabsPaintTheirRowsInThePlaceholders)
{
    announce({{1, loopOf(44'100 * 90)},
              {2, loopOf(44'100 * 45)},
              {3, loopOf(44'100 * 125)},
              {5, loopOf(44'100 * 30)},
              {11, loopOf(44'100 * 200)}});
    importSlot(1).setCustomImportName("Intro");
    importSlot(2).setSelected(true);
    controller().selectedImportSlots().insert(2);
    plan(4, 44'100 * 6 * 60, "/music/Drum Groove.aif");
    plan(2, 44'100 * 6 * 20, "/music/Vocal Take.wav");
    announce({{1, loopOf(44'100 * 90)},
              {2, loopOf(44'100 * 45)},
              {3, loopOf(44'100 * 125)},
              {5, loopOf(44'100 * 30)},
              {11, loopOf(44'100 * 200)}});
    ASSERT_FALSE(window().warning()->isHidden());
    window().exportButton()->setEnabled(true);

    window().show();
    window().activateWindow();
    ASSERT_TRUE(waitUntil([&] { return window().isActiveWindow(); }));
    controller().selectImportTab();
    SlotField *renaming = importSlot(3).field();
    const QPointF centre = QRectF(renaming->rect()).center();
    QMouseEvent press(QEvent::MouseButtonPress, centre, renaming->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, centre, renaming->mapToGlobal(centre), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(renaming, &press);
    QApplication::sendEvent(renaming, &release);
    renaming->setText("Bass take");
    ASSERT_TRUE(renaming->isEditable());

    const QImage importTab = window().grab().toImage();
    saveForALook(importTab, "import-tab.png");
    // The renaming field's light background, the ticked rows' accent check boxes.
    EXPECT_GT(pixelsLike(importTab, renaming, QColor(0xF4, 0xF7, 0xFA)), renaming->width() * renaming->height() / 3);
    EXPECT_GT(pixelsLike(importTab, importSlot(2).button(), ZVKLink()), 50);
    EXPECT_EQ(pixelsLike(importTab, importSlot(4).button(), ZVKLink()), 0);

    controller().selectExportTab();
    const QImage exportTab = window().grab().toImage();
    saveForALook(exportTab, "export-tab.png");
    EXPECT_EQ(window().tabs()->currentIndex(), 1);
    // The overwrite shows its file name in yellow, the plan on the empty row in white.
    EXPECT_GT(pixelsLike(exportTab, exportSlot(2).field(), ZVKYellow(), 8), 5);
    EXPECT_EQ(pixelsLike(exportTab, exportSlot(4).field(), ZVKYellow(), 8), 0);
    EXPECT_GT(pixelsLike(exportTab, exportSlot(4).field(), ZVKWhite(), 8), 5);
    EXPECT_EQ(exportSlot(4).field()->text(), "Drum Groove");
    controller().selectImportTab();
}
