// AppDelegate: the rows' play buttons and Escape, handed to the listening flow.

#include "AppDelegate.h"

#include "Application/Window.h"
#include "Flows/ListeningFlow.h"
#include "Slot/PlayButton.h"
#include "Slot/Slot.h"

#include <QPointer>
#include <QShortcut>

void AppDelegate::connectListening()
{
    for (const SlotTab tab : {SlotTab::Import, SlotTab::Export}) {
        for (const SlotTable::Place &place : slots_->places(tab)) {
            Slot *slot = slotNumber(place.number, tab);
            if (!slot)
                continue;
            connect(slot->playButton(), &QAbstractButton::clicked, this, [this, row = QPointer<Slot>(slot)] {
                if (row && listening_)
                    listening_->playButtonClicked(*row);
            });
        }
    }
    // Escape is the listening's only while something plays: otherwise it ends a rename or
    // closes the menu as before.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), window_, nullptr, nullptr, Qt::WindowShortcut);
    escape->setEnabled(false);
    connect(escape, &QShortcut::activated, this, [this] {
        if (listening_)
            listening_->stop();
    });
    listening_->setListeningChanged([escape = QPointer<QShortcut>(escape)](bool listening) {
        if (escape)
            escape->setEnabled(listening);
    });
    listening_->showAvailability();
}
