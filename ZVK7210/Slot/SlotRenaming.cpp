// Renaming a row's name: at most one row per tab renames at a time.
#include "Slot.h"

#include "SlotField.h"

namespace {
uint8_t currentImportSlot = 0;
uint8_t currentExportSlot = 0;
} // namespace

uint8_t Slot::currentImportSlotInEditingMode()
{
    return currentImportSlot;
}

uint8_t Slot::currentExportSlotInEditingMode()
{
    return currentExportSlot;
}

void Slot::endEditing()
{
    field_->endEditing();
}

// At most one name per tab is renaming: starting a second ends the first.
void Slot::controlTextDidBeginEditing()
{
    uint8_t &current = isImport() ? currentImportSlot : currentExportSlot;
    const std::shared_ptr<SlotDelegate> delegate = delegate_.lock();
    if (delegate) {
        Slot *previous = delegate->slotNumber(current, tab_);
        if (previous && previous != this)
            previous->field()->setEditable(false);
    }
    current = number_;
    if (isImport()) {
        setBackgroundImage(QStringLiteral("Import_field_rename"));
        field_->setTextColor(Qt::black);
    }
    if (delegate)
        delegate->nameEditingBeganForSlot(*this);
}

void Slot::controlTextDidEndEditing()
{
    field_->setEditable(false);
    sync();
}
