// AppDelegate: erasing the loops of the ticked import slots.

#include "AppDelegate.h"

#include "Application/DeviceFlows.h"
#include "Misc/PostBack.h"

#include <ZVKDevice/ZVKUSBDevice.h>

// The next loop table empties the erased rows and unticks them; until it comes the rows
// keep their ticks while the selection is already empty.
void AppDelegate::eraseButtonClicked()
{
    if (!DeviceFlows::confirmed(QStringLiteral("Erased loop audio cannot be restored. Would you like to continue?")))
        return;
    ZVKUSBDevice *device = DeviceFlows::freeLoopDevice();
    if (!device || selectedImportSlots_.empty())
        return;
    const std::set<uint8_t> ticked = selectedImportSlots_;
    endEditing();
    selectedImportSlots_.clear();
    layShield();
    const auto erased = [weakSelf = weak_from_this()](uint8_t) {
        postWhileAlive(weakSelf, [](AppDelegate &self) {
            if (ZVKDevice *loopDevice = DeviceFlows::loopDevice())
                loopDevice->refresh();
            self.liftShield();
        });
    };
    const bool started = device->eraseLoops(std::vector<uint8_t>(ticked.begin(), ticked.end()), erased);
    // Nothing was erased: the ticks the rows still show are the selection again.
    if (!started) {
        selectedImportSlots_ = ticked;
        liftShield();
        DeviceFlows::alertBusy();
    }
}
