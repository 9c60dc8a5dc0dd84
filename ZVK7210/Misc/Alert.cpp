#include "Alert.h"

#include "ModalQuestions.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QMainWindow>
#include <QPushButton>

namespace {

// Stays hidden whatever its button box asks, so it takes no place in the row; a click
// (the Escape key's) still reaches the alert.
class InvisibleButton : public QPushButton {
public:
    using QPushButton::QPushButton;
    void setVisible(bool) override { QPushButton::setVisible(false); }
};

} // namespace

Alert::Alert(const QString &headline, const QString &finePrint, const QStringList &visibleTitles)
    : QMessageBox(mainWindow())
{
    if (parentWidget())
        setWindowModality(Qt::WindowModal);
    setText(headline);
    setInformativeText(finePrint);
    for (const QString &title : visibleTitles)
        buttons_.append(addButton(title, buttons_.isEmpty() ? QMessageBox::AcceptRole : QMessageBox::NoRole));
    auto *cancel = new InvisibleButton(tr("Cancel"));
    cancel->setFocusPolicy(Qt::NoFocus);
    addButton(cancel, QMessageBox::RejectRole);
    setEscapeButton(cancel);
    if (!buttons_.isEmpty())
        setDefaultButton(qobject_cast<QPushButton *>(buttons_.first()));
    buttons_.append(cancel);
    centreButtons();
}

std::unique_ptr<Alert> Alert::alertWithHeadline(const QString &headline, const QString &finePrint)
{
    return alertWithButtons(headline, finePrint, {tr("OK")});
}

std::unique_ptr<Alert> Alert::yesOrNoAlertWithHeadline(const QString &headline, const QString &finePrint)
{
    return alertWithButtons(headline, finePrint, {tr("Yes"), tr("No")});
}

std::unique_ptr<Alert> Alert::alertWithButtons(const QString &headline, const QString &finePrint,
                                               const QStringList &titles)
{
    return std::unique_ptr<Alert>(new Alert(headline, finePrint, titles));
}

QWidget *Alert::mainWindow()
{
    QWidget *shown = nullptr;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (!qobject_cast<QMainWindow *>(window) || !window->isVisible())
            continue;
        if (window->isActiveWindow())
            return window;
        if (!shown)
            shown = window;
    }
    return shown;
}

Alert::Response Alert::runModal()
{
    if (ModalQuestions::Answerer *answerer = ModalQuestions::answerer()) {
        const int chosen = answerer->answer(*this);
        return static_cast<Response>(chosen >= 0 && chosen < buttons_.size() ? chosen : buttons_.size() - 1);
    }
    exec();
    const qsizetype index = buttons_.indexOf(clickedButton());
    // Closing the window by other means counts as the escape answer.
    return index < 0 ? static_cast<Response>(buttons_.size() - 1) : static_cast<Response>(index);
}

// The message box lays its buttons out again, from the style's wish, whenever the style changes.
void Alert::changeEvent(QEvent *event)
{
    QMessageBox::changeEvent(event);
    if (event->type() == QEvent::StyleChange)
        centreButtons();
}

void Alert::centreButtons()
{
    if (auto *row = findChild<QDialogButtonBox *>())
        row->setCenterButtons(true);
}

// Qt places a dialog over its parent guessing the window frames; with the size the alert
// has once shown, its middle is put on the main window's.
void Alert::showEvent(QShowEvent *event)
{
    QMessageBox::showEvent(event);
    if (const QWidget *window = parentWidget()) {
        QRect frame = frameGeometry();
        frame.moveCenter(window->frameGeometry().center());
        move(frame.topLeft());
    }
}

void Alert::hideEvent(QHideEvent *event)
{
    QMessageBox::hideEvent(event);
    if (QWidget *window = parentWidget()) {
        window->raise();
        window->activateWindow();
    }
}
