#pragma once
// Erase: empties the slots of the ticked import rows, after asking.

#include <QCoreApplication>

#include <memory>

class SlotTable;
class TransferWindows;

class EraseFlow : public std::enable_shared_from_this<EraseFlow> {
    Q_DECLARE_TR_FUNCTIONS(EraseFlow)

public:
    // Make it with std::make_shared: the device's report finds it through a weak pointer.
    EraseFlow(SlotTable &table, TransferWindows &windows);

    void eraseButtonClicked();

private:
    SlotTable &table_;
    TransferWindows &windows_;
};
