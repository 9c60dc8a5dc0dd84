/*
 * Puts up, reuses and takes down what the user sees during a transfer. Both forms of start() open
 * the window, lay the shield and return a job whose callback moves the bar; startReadBack() takes
 * over the window still open. The widgets are held by QPointer, so a step for one already
 * destroyed is skipped. closeProgress() leaves the shield lying, to be lifted by a call of its
 * own.
 */
#include "TransferWindows.h"

#include "DeviceFlows.h"

#include "Progress/Progress.h"
#include "Progress/TransferJob.h"
#include "Views/Shield.h"

TransferWindows::TransferWindows(Progress *progress, QWidget *window, Shield *shield, QWidget *content,
                                 std::function<void()> closeMenu)
    : progress_(progress), window_(window), shield_(shield), content_(content), closeMenu_(std::move(closeMenu))
{
}

void TransferWindows::openProgress(uint64_t totalBytes, SlotTab tab, size_t loops)
{
    openProgress(totalBytes, tab == SlotTab::Import ? tr("7210 Import") : tr("7210 Export"),
                 Progress::subtitleText(tab, loops));
}

void TransferWindows::openProgress(uint64_t totalBytes, const QString &title, const QString &subtitle)
{
    // With no bytes to move no window opens, yet start() still lays the shield and returns a job,
    // so liftShield() is due all the same.
    if (totalBytes == 0 || !progress_)
        return;
    if (closeMenu_)
        closeMenu_();
    if (window_)
        progress_->move(window_->frameGeometry().topLeft());
    progress_->setTitle(title);
    progress_->setSubtitle(subtitle);
    // Clears what an earlier read-back left in the footer, as the window is used again.
    progress_->setFooterNote(QString());
    progress_->setTotalBytes(totalBytes);
    progress_->setPercent(0);
    progress_->show();
    progress_->raise();
}

std::shared_ptr<TransferJob> TransferWindows::jobShownInProgress(uint64_t totalBytes) const
{
    // The callback holds its own QPointer and not this object, so a job may outlive both: once the
    // window is destroyed, its reports move nothing.
    return std::make_shared<TransferJob>(totalBytes, [progress = progress_](double fraction) {
        if (progress)
            progress->setPercent(fraction);
    });
}

std::shared_ptr<TransferJob> TransferWindows::start(uint64_t totalBytes, SlotTab tab, size_t loops)
{
    openProgress(totalBytes, tab, loops);
    layShield();
    return jobShownInProgress(totalBytes);
}

std::shared_ptr<TransferJob> TransferWindows::start(uint64_t totalBytes, const QString &title, const QString &subtitle)
{
    openProgress(totalBytes, title, subtitle);
    layShield();
    return jobShownInProgress(totalBytes);
}

std::shared_ptr<TransferJob> TransferWindows::startReadBack(uint64_t totalBytes, size_t loops)
{
    if (!progress_ || progress_->isHidden())
        return nullptr;
    progress_->setSubtitle(tr("Reading back %n loop(s) from the 7210...", nullptr, static_cast<int>(loops)));
    progress_->setFooterNote(tr("read back", "after the amounts in the progress window's footer"));
    progress_->setTotalBytes(totalBytes);
    progress_->setPercent(0);
    return jobShownInProgress(totalBytes);
}

void TransferWindows::refused()
{
    // Window and shield go before the alert is called for.
    if (progress_)
        progress_->close();
    liftShield();
    DeviceFlows::alertBusy();
}

void TransferWindows::closeProgress()
{
    if (!progress_)
        return;
    progress_->setPercent(1.0);
    progress_->close();
}

void TransferWindows::layShield()
{
    if (shield_ && content_)
        shield_->layOver(content_);
}

void TransferWindows::liftShield()
{
    if (shield_)
        shield_->lift();
}
