#pragma once
// Every modal question the librarian puts to the user goes through here: its alerts and its
// file and folder choosers. Each normally opens its window and waits for the user. A host
// that answers the questions itself (the tests) installs an answerer, which is called in
// the window's place, synchronously, on the main thread, with what the window would show.

#include <QString>

class Alert;
class QWidget;

namespace ModalQuestions {

// A file or folder chooser, as the window is set up.
struct Chooser {
    enum class Purpose { ImportFolder, ExportFile, BackupFolder, RestoreFolder, FirmwareFile };
    Purpose purpose;
    // A folder chooser when true, else a chooser of one existing file.
    bool folder = false;
    QString title;
    // The accept button's title; empty for the toolkit's own.
    QString acceptLabel;
    // Where the chooser opens; empty for the toolkit's choice.
    QString startFolder;
    // The file types offered, as a Qt name filter; empty for every file.
    QString filter;
};

class Answerer {
public:
    virtual ~Answerer() = default;
    // The alert as it would show: its texts, its buttons and its check box, which the
    // answer may tick. Returns the index of the button chosen among
    // Alert::orderedButtons(); the last is the invisible "Cancel" that Escape chooses.
    virtual int answer(Alert &alert) = 0;
    // The absolute path chosen, or empty when the chooser is cancelled.
    virtual QString choose(const Chooser &chooser) = 0;
};

// The answerer in place of the windows from now on; null brings the windows back.
void setAnswerer(Answerer *answerer);
Answerer *answerer();

// Asks with the chooser over the parent window: the path chosen, empty when cancelled.
QString choose(QWidget *parent, const Chooser &chooser);

} // namespace ModalQuestions
