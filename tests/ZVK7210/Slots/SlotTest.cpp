/*
 * Builds a window with two columns of rows for each test, import on the left and export on the
 * right, and plays the user's input to them. The recording delegate both owns the rows and logs
 * what they report, so a test acts on a row and then reads the row and the log. Input is sent as
 * Qt events straight to a widget, so handlers have finished when a helper returns. Rows start
 * empty; occupy() gives one a loop.
 */
#include "SlotTest.h"

#include "Style/Style.h"
#include "Style/NamedFont.h"
#include "WaitUntil.h"

#include <ZVKDevice/ZVKLoopFormat.h>


#include <mutex>

void SlotTest::SetUp()
{
    // The rows are seen with the application's fonts and style, as they are in the program.
    static std::once_flag styled;
    // Fonts and style belong to the application and outlast a test, so they are set once for the
    // whole run.
    std::call_once(styled, [] {
        registerBundledFonts();
        applyStyle(*qApp);
    });

    delegate = std::make_shared<RecordingSlotDelegate>();
    window = std::make_unique<QWidget>();
    window->resize(800, 40 * RowsPerTab);
    for (uint8_t number = 1; number <= RowsPerTab; ++number) {
        for (SlotTab context : {SlotTab::Import, SlotTab::Export}) {
            std::unique_ptr<Slot> slot = Slot::slotNumber(number, context);
            slot->setDelegate(delegate);
            slot->view()->setParent(window.get());
            // Rows are 40 high and numbered from 1: export row 3 lands at x 400, y 80.
            slot->view()->move(context == SlotTab::Import ? 0 : 400, 40 * (number - 1));
            (context == SlotTab::Import ? delegate->importSlots : delegate->exportSlots).push_back(std::move(slot));
        }
    }
    window->show();
    window->activateWindow();
    // Activation arrives from the platform a moment later.
    ASSERT_TRUE(waitUntil([&] { return window->isActiveWindow(); }));
}

void SlotTest::TearDown()
{
    // The rows go before their window, as the application's do.
    delegate->importSlots.clear();
    delegate->exportSlots.clear();
    window.reset();
}

void SlotTest::occupy(Slot &slot, uint64_t frames)
{
    slot.setOccupied(true);
    slot.setSamples(frames);
    slot.setBytes(frames * ZVKLoopFormat::FrameBytes);
    slot.setAlignedBytes(ZVKLoopFormat::alignedBytes(frames * ZVKLoopFormat::FrameBytes));
    // The setters supply the values, and the refresh brings the row's look into line with them.
    // Both byte sizes are derived from the frame count, so the three always agree.
    slot.refresh();
}

void SlotTest::click(QWidget *widget)
{
    const QPointF centre = QRectF(widget->rect()).center();
    const QPointF global = widget->mapToGlobal(centre);
    QMouseEvent press(QEvent::MouseButtonPress, centre, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    // The buttons argument is the state after the event, so a release of the one pressed button
    // carries none.
    QMouseEvent release(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

void SlotTest::releaseKey(QWidget *widget, int key)
{
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

void SlotTest::pressAndReleaseKey(QWidget *widget, int key, const QString &text)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &release);
}

// Fields take the character from the event's text, so any letter key will do as the code: "K" goes
// out as Key_A with the text "K". Space keeps its real code.
void SlotTest::type(QWidget *widget, const QString &text)
{
    for (const QChar character : text)
        pressAndReleaseKey(widget, character == QLatin1Char(' ') ? int(Qt::Key_Space) : int(Qt::Key_A), character);
}
