#include "Alert.h"

#include <QGraphicsOpacityEffect>
#include <QPushButton>

Alert::Alert(const QString &headline, const QString &finePrint, const QStringList &visibleTitles)
{
    setText(headline);
    setInformativeText(finePrint);
    for (const QString &title : visibleTitles)
        buttons_.append(addButton(title, buttons_.isEmpty() ? QMessageBox::AcceptRole : QMessageBox::NoRole));
    QPushButton *cancel = addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    auto *invisible = new QGraphicsOpacityEffect(cancel);
    invisible->setOpacity(0.0);
    cancel->setGraphicsEffect(invisible);
    cancel->setFocusPolicy(Qt::NoFocus);
    setEscapeButton(cancel);
    setDefaultButton(qobject_cast<QPushButton *>(buttons_.first()));
    buttons_.append(cancel);
}

std::unique_ptr<Alert> Alert::alertWithHeadline(const QString &headline, const QString &finePrint)
{
    return std::unique_ptr<Alert>(new Alert(headline, finePrint, {QStringLiteral("OK")}));
}

std::unique_ptr<Alert> Alert::yesOrNoAlertWithHeadline(const QString &headline, const QString &finePrint)
{
    return std::unique_ptr<Alert>(new Alert(headline, finePrint, {QStringLiteral("Yes"), QStringLiteral("No")}));
}

Alert::Response Alert::runModal()
{
    exec();
    const qsizetype index = buttons_.indexOf(clickedButton());
    // Closing the window by other means counts as the escape answer.
    return index < 0 ? ThirdButton : static_cast<Response>(index);
}
