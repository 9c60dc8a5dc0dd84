/*
 * A repeating timer polls for the visible modal message box from inside the box's own event loop,
 * notes its texts, then closes it.
 */
#include "AlertAnswerer.h"

#include "Misc/Alert.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>

AlertAnswerer::AlertAnswerer()
{
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        if (QCheckBox *checkBox = box->checkBox())
            checkBox->setChecked(ticked_);
        headlines_ << box->text();
        finePrints_ << box->informativeText();
        // An index past the end falls back to the last button: with one button, answerWith(1)
        // still clicks it.
        if (auto *alert = qobject_cast<Alert *>(box))
            alert->orderedButtons().value(button_, alert->orderedButtons().last())->click();
        else
            box->done(0);
    });
    timer_.start(10);
}
