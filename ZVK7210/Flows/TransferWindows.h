#pragma once
// What a transfer shows while it runs: the progress window over the main window's corner
// and the shield over the main window's content, which keeps the user's hands off the
// rows until the device is done.

#include "Slot/SlotTab.h"

#include <QCoreApplication>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class Progress;
class Shield;
class TransferJob;

class TransferWindows {
    Q_DECLARE_TR_FUNCTIONS(TransferWindows)

public:
    // closeMenu closes the slide-out menu, which a transfer's window must not sit under.
    TransferWindows(Progress *progress, QWidget *window, Shield *shield, QWidget *content,
                    std::function<void()> closeMenu);

    // Shows the progress window for a transfer of that many bytes of loops on a tab.
    void openProgress(uint64_t totalBytes, SlotTab tab, size_t loops);
    // The same with a title and subtitle of the caller's.
    void openProgress(uint64_t totalBytes, const QString &title, const QString &subtitle);
    // A new job of that many bytes, with the progress window open and the shield laid.
    std::shared_ptr<TransferJob> start(uint64_t totalBytes, SlotTab tab, size_t loops);
    std::shared_ptr<TransferJob> start(uint64_t totalBytes, const QString &title, const QString &subtitle);
    // The second phase of a job in the window still open: the read-back of that many
    // loops and bytes, the bar from the start again and the footer saying "read back".
    // Nothing when the window was cancelled (closed) meanwhile.
    std::shared_ptr<TransferJob> startReadBack(uint64_t totalBytes, size_t loops);
    // The device did not start the job: window and shield go, the user hears why.
    void refused();
    // The bar at its end and the window closed.
    void closeProgress();

    void layShield();
    void liftShield();

private:
    std::shared_ptr<TransferJob> jobShownInProgress(uint64_t totalBytes) const;

    QPointer<Progress> progress_;
    QPointer<QWidget> window_;
    QPointer<Shield> shield_;
    QPointer<QWidget> content_;
    std::function<void()> closeMenu_;
};
