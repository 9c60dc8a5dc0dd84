// Dropped files: export rows take local audio files by extension; import rows take nothing.
#include "PixelCount.h"
#include "SlotTest.h"

#include "Slot/SlotView.h"
#include "Style/Palette.h"

#include <QDragEnterEvent>
#include <QImage>
#include <QMimeData>

namespace {

// The caller owns the data and must keep it alive while events use it, as a drag event holds no
// more than a pointer to it.
std::unique_ptr<QMimeData> filesData(const QList<QUrl> &urls)
{
    auto data = std::make_unique<QMimeData>();
    data->setUrls(urls);
    return data;
}

// Accepting is not enough: the action must also end up as a copy. A row that took the file as a
// move would count as refusing it here.
bool dragEnters(QWidget *target, const QMimeData &data, Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction)
{
    QDragEnterEvent enter(QPoint(5, 5), actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    return enter.isAccepted() && enter.dropAction() == Qt::CopyAction;
}

} // namespace

TEST_F(SlotTest, DragsAreAcceptedByExtensionInLowerCaseOnExportRowsOnly)
{
    struct Case {
        bool exportRow;
        QUrl file;
        Qt::DropActions actions;
        bool accepted;
    };
    const Qt::DropActions any = Qt::CopyAction | Qt::MoveAction;
    // The extension is compared without regard to case, so MP3 and Aiff pass. A file called
    // plainly "wav" has no extension and is refused. So are a web address ending in .wav, a drag
    // that offers only a move, and a good file over an import row.
    const Case cases[] = {
        {true, QUrl::fromLocalFile("/music/take.MP3"), any, true},
        {true, QUrl::fromLocalFile("/music/loop.flac"), any, true},
        {true, QUrl::fromLocalFile("/music/A.Aiff"), any, true},
        {true, QUrl::fromLocalFile("/music/notes.txt"), any, false},
        {true, QUrl::fromLocalFile("/music/wav"), any, false},
        {true, QUrl("https://example.com/take.wav"), any, false},
        {true, QUrl::fromLocalFile("/music/take.wav"), Qt::MoveAction, false},
        {false, QUrl::fromLocalFile("/music/take.wav"), any, false},
    };
    for (const Case &drag : cases) {
        Slot &slot = drag.exportRow ? exportSlot(2) : importSlot(2);
        const std::unique_ptr<QMimeData> data = filesData({drag.file});
        EXPECT_EQ(dragEnters(slot.view(), *data, drag.actions), drag.accepted)
            << drag.file.toString().toStdString() << (drag.exportRow ? " on export" : " on import");
    }
}

TEST_F(SlotTest, DropHandsTheRowsFilesToTheDelegate)
{
    const QList<QUrl> files = {QUrl::fromLocalFile("/music/one.wav"), QUrl::fromLocalFile("/music/two.aif")};
    const std::unique_ptr<QMimeData> data = filesData(files);

    // Two refusals: an import row takes no files, and an export row takes no drop whose source is
    // the row itself. Neither may reach the delegate, hence the empty call list.
    EXPECT_FALSE(importSlot(3).view()->performDragOperation(data.get(), nullptr));
    EXPECT_FALSE(exportSlot(3).view()->performDragOperation(data.get(), exportSlot(3).view()));
    EXPECT_TRUE(delegate->calls.empty());

    EXPECT_TRUE(exportSlot(3).view()->performDragOperation(data.get(), nullptr));
    // Both files arrive in a single call and in the order they were dropped.
    EXPECT_EQ(delegate->calls, std::vector<std::string>{"dropped 3"});
    EXPECT_EQ(delegate->dropped, files);
}

// The row's parts leave drops to the row, so a file dropped on the name lands on the row.
TEST_F(SlotTest, PartsOfTheRowLeaveDropsToIt)
{
    // The casts give the list one element type, since field() and button() return pointers to
    // different classes.
    for (QWidget *part :
         {static_cast<QWidget *>(exportSlot(1).field()), static_cast<QWidget *>(exportSlot(1).button())})
        EXPECT_FALSE(part->acceptDrops());
    // Qt offers a drag to the nearest ancestor that accepts drops, so the parts must refuse for
    // the row to be asked.
    EXPECT_TRUE(exportSlot(1).view()->acceptDrops());
}

// The row is outlined while a file it takes is over it, and only then.
TEST_F(SlotTest, AnExportRowIsOutlinedWhileAFileItTakesIsDraggedOverIt)
{
    SlotView *row = exportSlot(4).view();
    // Painted before any drag, as the baseline for link-coloured pixels the row shows anyway.
    const QImage plain = row->grab().toImage();
    const std::unique_ptr<QMimeData> take = filesData({QUrl::fromLocalFile("/music/take.wav")});
    const std::unique_ptr<QMimeData> notes = filesData({QUrl::fromLocalFile("/music/notes.txt")});

    EXPECT_FALSE(dragEnters(row, *notes));
    EXPECT_FALSE(row->dropHighlighted());
    EXPECT_FALSE(dragEnters(importSlot(4).view(), *take));
    EXPECT_FALSE(importSlot(4).view()->dropHighlighted());

    EXPECT_TRUE(dragEnters(row, *take));
    EXPECT_TRUE(row->dropHighlighted());
    const QImage outlined = row->grab().toImage();
    // The outline must add more than two row widths of link colour: a row 300 wide needs over 600
    // extra pixels, about its top and bottom edges. The tolerance of 24 per component lets
    // slightly blended pixels count.
    EXPECT_GT(pixelsLike(outlined, outlined.rect(), ZVKLink(), 24),
              pixelsLike(plain, plain.rect(), ZVKLink(), 24) + 2 * row->width());

    // No leave event comes first here, so the row has to judge the files again on a move and not
    // rely on its answer at entry.
    QDragMoveEvent moveOff(QPoint(5, 5), Qt::CopyAction, notes.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(row, &moveOff);
    EXPECT_FALSE(row->dropHighlighted()) << "the drag now carries a file the row refuses";

    // The highlight has to be switched on again before each way of ending it: first the drag
    // leaving, then the drop.
    EXPECT_TRUE(dragEnters(row, *take));
    QDragLeaveEvent leave;
    QApplication::sendEvent(row, &leave);
    EXPECT_FALSE(row->dropHighlighted());

    EXPECT_TRUE(dragEnters(row, *take));
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, take.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(row, &drop);
    EXPECT_FALSE(row->dropHighlighted());
}
