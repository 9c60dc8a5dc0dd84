// The offer window and the progress window as the user meets them.
#include "FirmwareTest.h"

#include "FirmwareUpdater/AnimatedProgressIndicator.h"
#include "FirmwareUpdater/FirmwareUpdater.h"
#include "FirmwareUpdater/FirmwareUpdaterProgress.h"
#include "Style/NamedFont.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>

namespace {

// Events are sent straight to the window and handled before this returns, so the caller can check
// the effect at once and keyboard focus plays no part.
void pressKey(QWidget *window, Qt::Key key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &press);
    QCoreApplication::sendEvent(window, &release);
}

class FirmwareWindowTest : public FirmwareTest {
protected:
    void SetUp() override
    {
        // The base fixture comes first, since the updater is made for the device it provides.
        FirmwareTest::SetUp();
        updater_ = FirmwareUpdater::updater(registeredLoopDevice);
        ASSERT_TRUE(updater_);
    }
    std::unique_ptr<FirmwareUpdater> updater_;
};

TEST_F(FirmwareWindowTest, ReleaseNotesAreOneBulletedParagraphPerLine)
{
    struct Case {
        std::optional<QStringList> changes;
        const char *shown;
    };
    // No list at all leaves the notes empty, while an empty list still shows a lone bullet.
    const Case cases[] = {
        {std::nullopt, ""},
        {QStringList{}, "\u2022\t"},
        {QStringList{"A", "B"}, "\u2022\tA\n\u2022\tB"},
    };
    for (const Case &c : cases) {
        updater_->showOffer("offer", c.changes);
        EXPECT_EQ(updater_->blurb()->text(), "offer");
        EXPECT_EQ(updater_->notes()->toPlainText(), QString::fromUtf8(c.shown));
        // A QTextDocument has one block even when it is empty, so the first two cases both expect
        // 1; two notes give 2.
        EXPECT_EQ(updater_->notes()->document()->blockCount(), c.changes ? std::max<int>(1, c.changes->size()) : 1);
    }
}

TEST_F(FirmwareWindowTest, WrappedNoteLinesLineUpWithTheTextAfterTheBullet)
{
    // Without the bundled fonts the family checked at the end could not be found.
    registerBundledFonts();
    updater_->showOffer("offer", QStringList{"A long release note that has to wrap onto a second and a third line "
                                             "in a narrow window"});
    QTextDocument *document = updater_->notes()->document();
    // Narrow enough to force a wrap; the checks below need a second line.
    document->setTextWidth(180);
    document->documentLayout()->documentSize(); // lays the text out
    const QTextBlock block = document->firstBlock();
    QTextLayout *layout = block.layout();
    ASSERT_GE(layout->lineCount(), 2);
    const QTextLine first = layout->lineAt(0);
    const QTextLine second = layout->lineAt(1);
    // The paragraph starts with the bullet at position 0 and a tab at 1, so the note's own text
    // begins at position 2.
    const qreal textAfterBullet = first.cursorToX(2);
    const qreal bullet = first.cursorToX(0);
    EXPECT_GT(textAfterBullet, bullet + 2);
    // The hanging indent must match the tab stop to within a pixel, or wrapped lines would start
    // left or right of the first line's text.
    EXPECT_NEAR(second.cursorToX(second.textStart()), textAfterBullet, 1.0);
    // In the librarian's face and size, as its other small text.
    const QFont font = block.begin().fragment().charFormat().font();
    EXPECT_EQ(font.family(), "Fira Sans");
    EXPECT_EQ(font.pixelSize(), 13);
}

TEST_F(FirmwareWindowTest, FloatsReturnInstallsAndEscapeCloses)
{
    struct Recorder final : FirmwareUpdaterDelegate {
        int installs = 0;
        void installFirmware() override { ++installs; }
    };
    // Held by the test for as long as it lasts, so the count can still be read after the updater
    // has been given another delegate.
    const auto delegate = std::make_shared<Recorder>();
    updater_->setDelegate(delegate);
    EXPECT_TRUE(updater_->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(updater_->progress()->windowFlags() & Qt::WindowStaysOnTopHint);

    updater_->show();
    pressKey(updater_.get(), Qt::Key_Return);
    EXPECT_EQ(delegate->installs, 1);
    // Asking for the installation leaves the offer open; only Escape closes it here.
    EXPECT_TRUE(updater_->isVisible());
    pressKey(updater_.get(), Qt::Key_Escape);
    EXPECT_FALSE(updater_->isVisible());

    // A delegate that is gone is not called.
    updater_->setDelegate(std::make_shared<Recorder>());
    // The second recorder was owned by the call's temporary alone and is gone by now, so the
    // updater must not keep it alive or reach it through a stale pointer. The first one was
    // replaced, so its count stays at 1.
    updater_->button()->click();
    EXPECT_EQ(delegate->installs, 1);
}

TEST_F(FirmwareWindowTest, ProgressFillsSlowlyThenFinishesAndCloses)
{
    FirmwareUpdaterProgress *progress = updater_->progress();
    AnimatedProgressIndicator *bar = progress->slider();
    // A leftover value from an earlier run, to show that begin() starts again from zero.
    bar->setDoubleValue(0.7);
    progress->begin();
    EXPECT_TRUE(progress->isVisible());
    EXPECT_DOUBLE_EQ(bar->doubleValue(), 0.0);
    // 13 seconds for the whole bar: after half a second it is only a few per cent along.
    passVirtualTime(0.5);
    // 0.5 / 13 is about 0.038, so anything from roughly 0.033 to 0.043 passes.
    EXPECT_NEAR(bar->doubleValue(), 0.5 / 13.0, 0.005);

    progress->end();
    // At 0.6 s the bar is full but the window still stands; the further 0.5 s below makes 1.1 s,
    // just past the second after which it closes.
    passVirtualTime(0.6);
    EXPECT_EQ(bar->doubleValue(), 1.0);
    EXPECT_TRUE(progress->isVisible());
    passVirtualTime(0.5);
    EXPECT_FALSE(progress->isVisible()) << "closed a second after the end";
}

TEST_F(FirmwareWindowTest, ProgressCanBeClosedByHand)
{
    FirmwareUpdaterProgress *progress = updater_->progress();
    progress->begin();
    progress->close();
    EXPECT_FALSE(progress->isVisible());
    // Closing must also stop the animation: a bar still running would move by 0.2 / 13, about
    // 0.015, in the time that passes below, far more than the comparison allows.
    const double stopped = progress->slider()->doubleValue();
    passVirtualTime(0.2);
    EXPECT_DOUBLE_EQ(progress->slider()->doubleValue(), stopped);
}

} // namespace
