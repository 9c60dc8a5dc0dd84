/*
 * Puts a file or folder question to the installed answerer or, without one, to a Qt dialog; either
 * way an empty path means cancelled. The answerer is borrowed, so whoever installs it keeps it
 * alive until it is replaced.
 */
#include "ModalQuestions.h"

#include <QFileDialog>

namespace {
ModalQuestions::Answerer *installed = nullptr;
}

namespace ModalQuestions {

void setAnswerer(Answerer *answerer)
{
    installed = answerer;
}

Answerer *answerer()
{
    return installed;
}

QString choose(QWidget *parent, const Chooser &chooser)
{
    if (installed)
        return installed->choose(chooser);
    QFileDialog dialog(parent, chooser.title, chooser.startFolder, chooser.filter);
    if (chooser.folder) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
    if (!chooser.acceptLabel.isEmpty())
        dialog.setLabelText(QFileDialog::Accept, chooser.acceptLabel);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    const QStringList chosen = dialog.selectedFiles();
    if (!chosen.isEmpty())
        return chosen.first();
    // A folder dialog accepted with nothing selected means the folder it is showing; a file
    // chooser has no such fallback.
    return chooser.folder ? dialog.directory().absolutePath() : QString();
}

} // namespace ModalQuestions
