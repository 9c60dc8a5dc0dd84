#pragma once
// Modal alerts with a headline and fine print. Every alert ends with an invisible
// "Cancel" button: it keeps its place and the Escape key still chooses it.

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

    // Runs the alert modally; the Escape key answers ThirdButton (the invisible "Cancel").
    Response runModal();

    QList<QAbstractButton *> orderedButtons() const { return buttons_; }

private:
    Alert(const QString &headline, const QString &finePrint, const QStringList &visibleTitles);
    QList<QAbstractButton *> buttons_;
};
