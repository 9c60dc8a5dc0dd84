#pragma once
// The one question a restore asks before it writes: which loops it replaces, with a check
// box, off unless ticked, to erase as well the slots the backup has empty, for an exact copy
// of it. The text follows the check box, so the slots it names are always those that lose
// their audio, and "Yes" is only offered for a restore that fits.

#include "Backup/Backup.h"

#include <QCoreApplication>
#include <QString>

#include <optional>

class RestoreQuestion {
    Q_DECLARE_TR_FUNCTIONS(RestoreQuestion)

public:
    // kept leaves the slots the backup has empty alone, exact erases them. The plan the user
    // chose; nothing when the user declined. An empty device has nothing to lose and is not
    // asked about.
    static std::optional<Backup::RestorePlan> ask(const Backup::RestorePlan &kept, const Backup::RestorePlan &exact);

private:
    static QString headline(const Backup::RestorePlan &plan);
    static QString finePrint(const Backup::RestorePlan &chosen, const Backup::RestorePlan &exact, bool erasing);
};
