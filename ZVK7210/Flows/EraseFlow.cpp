#include "EraseFlow.h"

#include "DeviceFlows.h"
#include "TransferWindows.h"

#include "Misc/PostBack.h"
#include "Slot/SlotTable.h"

#include <ZVKDevice/ZVKUSBDevice.h>

EraseFlow::EraseFlow(SlotTable &table, TransferWindows &windows) : table_(table), windows_(windows) {}

// The next loop table empties the erased rows and unticks them; until it comes the rows
// keep their ticks while the selection is already empty.
void EraseFlow::eraseButtonClicked()
{
    if (!DeviceFlows::confirmed(tr("Erased loop audio cannot be restored. Would you like to continue?")))
        return;
    ZVKUSBDevice *device = DeviceFlows::freeLoopDevice();
    std::set<uint8_t> &selection = table_.selectedImportSlots();
    if (!device || selection.empty())
        return;
    const std::set<uint8_t> ticked = selection;
    table_.endEditing();
    selection.clear();
    windows_.layShield();
    const auto erased = [weakSelf = weak_from_this()](uint8_t) {
        postWhileAlive(weakSelf, [](EraseFlow &self) {
            if (ZVKDevice *loopDevice = DeviceFlows::loopDevice())
                loopDevice->refresh();
            self.windows_.liftShield();
        });
    };
    const bool started = device->eraseLoops(std::vector<uint8_t>(ticked.begin(), ticked.end()), erased);
    // Nothing was erased: the ticks the rows still show are the selection again.
    if (!started) {
        table_.selectedImportSlots() = ticked;
        windows_.liftShield();
        DeviceFlows::alertBusy();
    }
}
