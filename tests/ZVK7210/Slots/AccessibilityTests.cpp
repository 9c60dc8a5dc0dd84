// What a screen reader hears of the main window, read through Qt's accessibility interface.
#include "ConnectedAppTest.h"

#include "Application/Window.h"
#include "Slot/SlotButton.h"
#include "Slot/SlotField.h"
#include "Views/ArtworkButton.h"
#include "Views/ImageView.h"

#include <QAccessible>
#include <QLabel>

namespace {

// A widget without an accessible interface gives an empty string, so it fails the name check just
// as a nameless one does.
QString spoken(QWidget *widget, QAccessible::Text text)
{
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(text) : QString();
}

TEST_F(ConnectedAppTest, EveryKeyboardControlHasANameAScreenReaderHears)
{
    ZVKLoopTable table;
    // Ninety seconds of frames, which the descriptions below read out as 1:30. Slot 2 is thus the
    // occupied row, slot 5 the planned one and slot 3 stays empty.
    table[2] = loopOf(90 * Slot::FramesPerSecond);
    announce(table);
    plan(5, 4096);
    exportSlot(5).refresh();
    settle();

    for (QWidget *control : window().findChildren<QWidget *>()) {
        // Tests the tab bit alone, so controls that also take focus by click or wheel are
        // included, while those reached by click only are passed over.
        if (!(control->focusPolicy() & Qt::TabFocus))
            continue;
        // Names the control in a failure message; the class helps where the object name is empty.
        SCOPED_TRACE(control->objectName().toStdString() + " " + control->metaObject()->className());
        EXPECT_FALSE(spoken(control, QAccessible::Name).isEmpty());
    }

    // The take spoken for slot 5 comes from plan()'s default file, take.wav. The meter's
    // description is compared with the caption as it stands, so it must follow what is on the
    // screen.
    const struct {
        const char *what;
        QWidget *control;
        QString name;
        QString description;
    } cases[] = {
        {"an occupied import row's box", importSlot(2).button(), QStringLiteral("Tick slot 2 to import or erase"),
         QStringLiteral("loop length 1:30")},
        {"its name field", importSlot(2).field(), QStringLiteral("Name of slot 2"), QStringLiteral("loop length 1:30")},
        {"an empty import row's box", importSlot(3).button(), QStringLiteral("Tick slot 3 to import or erase"),
         QStringLiteral("empty")},
        {"an export row over a loop", exportSlot(2).button(), QStringLiteral("Choose a file to overwrite slot 2"),
         QStringLiteral("loop length 1:30")},
        {"a planned row's remove button", exportSlot(5).x(), QStringLiteral("Remove the file planned for slot 5"),
         QStringLiteral("take")},
        {"the meter", window().meter(), QStringLiteral("Space meter"), window().meterCaption()->text()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(spoken(c.control, QAccessible::Name), c.name);
        EXPECT_EQ(spoken(c.control, QAccessible::Description), c.description);
    }
    EXPECT_EQ(spoken(window().eraseButton(), QAccessible::Name), QStringLiteral("Erase"));
}

} // namespace
