#pragma once
// Alerts with a headline and fine print. Each is a window-modal child of the main window,
// centred on it, with its visible buttons centred under the text; it ends with an invisible
// "Cancel" button that takes no place but that the Escape key still chooses. When the
// alert closes, the main window has the focus again.

#include <QMessageBox>

#include <memory>

class Alert : public QMessageBox {
    Q_OBJECT

public:
    // Which button ended the alert, in the order the buttons were added.
    enum Response { FirstButton, SecondButton, ThirdButton };

    // "OK" and the invisible "Cancel".
    static std::unique_ptr<Alert> alertWithHeadline(const QString &headline, const QString &finePrint = QString());
    // "Yes", "No" and the invisible "Cancel".
    static std::unique_ptr<Alert> yesOrNoAlertWithHeadline(const QString &headline,
                                                           const QString &finePrint = QString());
    // These buttons, the first the default, and the invisible "Cancel".
    static std::unique_ptr<Alert> alertWithButtons(const QString &headline, const QString &finePrint,
                                                   const QStringList &titles);

    // Runs the alert modally (or asks the installed ModalQuestions answerer); the Escape key
    // answers the last response (the invisible "Cancel").
    Response runModal();

    QList<QAbstractButton *> orderedButtons() const { return buttons_; }

    // The window alerts belong to: the application's shown main window, the active one when
    // there are several; null when none is shown.
    static QWidget *mainWindow();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    Alert(const QString &headline, const QString &finePrint, const QStringList &visibleTitles);
    void centreButtons();

    QList<QAbstractButton *> buttons_;
};
