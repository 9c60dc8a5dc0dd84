/*
 * Asks for consent before a restore costs the device any loops, and hands back one of the two
 * plans it was given. One lambda fills in the headline, the fine print and the state of the first
 * button from the plan the check box selects. It runs before the alert opens and again at each
 * toggle, and the answer is read from the same box, so the text matches the plan returned.
 */
#include "RestoreQuestion.h"

#include "Misc/Alert.h"
#include "Progress/TransferJob.h"

#include <QAbstractButton>
#include <QCheckBox>

namespace {

QString listed(const std::vector<uint8_t> &slotNumbers)
{
    return TransferJob::listed({slotNumbers.begin(), slotNumbers.end()});
}

int countOf(const std::vector<uint8_t> &slotNumbers)
{
    return static_cast<int>(slotNumbers.size());
}

} // namespace

std::optional<Backup::RestorePlan> RestoreQuestion::ask(const Backup::RestorePlan &kept,
                                                        const Backup::RestorePlan &exact)
{
    // Tested on exact, as kept may replace nothing while exact still does.
    if (exact.replaced.empty())
        return kept;
    const std::unique_ptr<Alert> alert = Alert::yesOrNoAlertWithHeadline(QString());
    Alert *const shown = alert.get();
    // Holds both plans by reference and the alert by plain pointer, which is enough because the
    // connection below ends with the alert, and the alert ends with this call.
    const auto show = [shown, &kept, &exact](bool erasing) {
        const Backup::RestorePlan &chosen = erasing ? exact : kept;
        shown->setText(headline(chosen));
        shown->setInformativeText(finePrint(chosen, exact, erasing));
        shown->orderedButtons().first()->setEnabled(chosen.fits());
    };
    // Without loops outside the backup an exact copy is the restore itself: nothing to tick.
    QCheckBox *erase = nullptr;
    if (!exact.erases.empty()) {
        erase = new QCheckBox(tr("Also erase the slots that are empty in the backup"));
        shown->setCheckBox(erase);
        QObject::connect(erase, &QCheckBox::toggled, shown, show);
    }
    // Called once by hand, as the box reports only changes: without this the alert would open with
    // an empty headline and its button not yet matched to fits().
    show(false);
    if (alert->runModal() != Alert::FirstButton)
        return std::nullopt;
    // erase stays null when the exact plan erases nothing, and then kept is the answer.
    return erase && erase->isChecked() ? exact : kept;
}

QString RestoreQuestion::headline(const Backup::RestorePlan &plan)
{
    if (plan.replaced.empty())
        return tr("Restoring this backup writes %n loop(s) into empty slots of the 7210. Would you like to continue?",
                  nullptr, countOf(plan.writes));
    return tr("Restoring this backup replaces the loops in slot(s) %1 of the 7210. Replaced audio cannot be "
              "restored. Would you like to continue?",
              nullptr, countOf(plan.replaced))
        .arg(listed(plan.replaced));
}

QString RestoreQuestion::finePrint(const Backup::RestorePlan &chosen, const Backup::RestorePlan &exact, bool erasing)
{
    if (erasing)
        return tr("Slot(s) %1 will be left empty, as in the backup.", nullptr, countOf(exact.erases))
            .arg(listed(exact.erases));
    if (!chosen.fits())
        return tr("Together with the loops it leaves in place, this backup holds more audio than the 7210 can take. "
                  "It fits when the slots it has empty are erased.");
    if (exact.erases.empty())
        return QString();
    return tr("The loop(s) in slot(s) %1 will stay, as the backup has no loop there.", nullptr, countOf(exact.erases))
        .arg(listed(exact.erases));
}
