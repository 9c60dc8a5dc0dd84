/*
 * Turns a slot row's state into the button's picture and clicks into row actions. Clicks arrive in
 * sendAction, ticks set by code in checkStateSet and enabling in changeEvent; all three end in
 * resetImage, which stores an image name and then has the row sync its look. Without a controller
 * they do nothing beyond Qt's own work.
 */
#include "SlotButton.h"

#include "Slot.h"
#include "SlotField.h"

#include "Style/NamedImage.h"
#include "Views/KeyboardFocus.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>

namespace {

const QString DisabledSelectorImage = QStringLiteral("Import_Selector_gray");

} // namespace

SlotButton::SlotButton(QWidget *parent) : QAbstractButton(parent)
{
    // Tab reaches the button but a mouse click does not focus it, so clicking leaves the keyboard
    // focus of a running rename alone.
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QAbstractButton::clicked, this, &SlotButton::sendAction);
}

void SlotButton::setImageName(const QString &name)
{
    if (name == imageName_)
        return;
    imageName_ = name;
    update();
}

void SlotButton::resetImage()
{
    Slot *slot = controller_;
    if (!slot)
        return;
    if (!slot->isImport()) {
        const bool planned = !slot->exporting().isEmpty();
        const QString word = slot->occupied() ? (planned ? QStringLiteral("Overwrite") : QStringLiteral("Filled"))
                                              : (planned ? QStringLiteral("On") : QStringLiteral("Empty"));
        const QString name = QStringLiteral("Export_Add_%1").arg(word);
        // Without artwork of that name the old image and tool tip stay, and the row is not synced.
        if (!namedImageExists(name))
            return;
        setImageName(name);
        setToolTip(slot->occupied() ? tr("Overwrite Loop") : tr("Add Loop"));
    } else {
        // Disabled wins over ticked: a ticked but disabled box gets the gray image.
        const QString word = !isEnabled()  ? QStringLiteral("gray")
                             : isChecked() ? QStringLiteral("On")
                                           : QStringLiteral("Off");
        const QString name = QStringLiteral("Import_Selector_%1").arg(word);
        if (!namedImageExists(name))
            return;
        setImageName(name);
    }
    slot->sync();
}

void SlotButton::checkStateSet()
{
    QAbstractButton::checkStateSet();
    resetImage();
}

void SlotButton::changeEvent(QEvent *event)
{
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        resetImage();
}

// Unticking a row ends its rename and shows the default name again (the typed name is
// kept as the custom name). On the export tab the field goes back to what the row shows,
// so an empty row stays blank while its chooser is open.
void SlotButton::sendAction()
{
    Slot *slot = controller_;
    if (!slot)
        return;
    if (!isChecked()) {
        // Ending a rename writes the typed name back into the field, so the text has to be reset
        // after this call.
        slot->field()->setEditable(false);
        if (slot->isImport())
            slot->field()->setText(slot->defaultName());
        else
            slot->resetNameField();
    }
    slot->buttonClicked();
    // Qt skips checkStateSet when a click flips the tick, so the image is refreshed here.
    resetImage();
}

void SlotButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool grayed = !isEnabled() && controller_ && controller_->isImport();
    drawNamedImage(painter, grayed ? DisabledSelectorImage : imageName_, rect());
    drawFocusRing(painter, *this);
}

void SlotButton::keyPressEvent(QKeyEvent *event)
{
    if (!clickOnReturn(*this, *event))
        QAbstractButton::keyPressEvent(event);
}
