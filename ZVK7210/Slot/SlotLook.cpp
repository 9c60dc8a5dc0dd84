// How a row looks and what a screen reader says of it, both from the row's state.
#include "Slot.h"
#include "PlayButton.h"
#include "SlotWaveform.h"

#include "SlotButton.h"
#include "SlotField.h"
#include "SlotView.h"

#include "Views/ArtworkButton.h"
#include "Style/NamedImage.h"
#include "Style/Palette.h"

namespace {

QColor dimmedWhite()
{
    QColor colour = ZVKWhite();
    colour.setAlphaF(0.5);
    return colour;
}

} // namespace

void Slot::setBackgroundImage(const QString &name)
{
    // An unknown name leaves the picture already shown in place.
    if (namedImageExists(name))
        background_->setImageName(name);
}

// Runs on each sync, so the spoken texts follow the row's state. Button and field share one
// description, the loop's length or "empty", while the button's name tells what pressing it is
// for.
void Slot::describeControls()
{
    const QString loop = occupied_ ? tr("loop length %1").arg(lengthText()) : tr("empty");
    if (isImport())
        button_->setAccessibleName(tr("Tick slot %1 to import or erase").arg(number_));
    else if (occupied_)
        button_->setAccessibleName(tr("Choose a file to overwrite slot %1").arg(number_));
    else
        button_->setAccessibleName(tr("Choose a file for slot %1").arg(number_));
    button_->setAccessibleDescription(loop);
    field_->setAccessibleName(tr("Name of slot %1").arg(number_));
    field_->setAccessibleDescription(loop);
    x_->setAccessibleName(tr("Remove the file planned for slot %1").arg(number_));
    x_->setAccessibleDescription(nameOfExport());
}

void Slot::sync()
{
    describeControls();
    if (!isImport()) {
        // A file already exported no longer counts as planned, so the row goes back to the dimmed
        // look even while exporting_ is still set.
        const bool planned = !exporting_.isEmpty() && !exported_;
        if (!planned) {
            setBackgroundImage(QStringLiteral("Export_field_Off"));
            field_->setTextColor(dimmedWhite());
        } else if (occupied_) {
            setBackgroundImage(QStringLiteral("Export_field_overwrite"));
            field_->setTextColor(ZVKYellow());
        } else {
            setBackgroundImage(QStringLiteral("Export_field_On"));
            field_->setTextColor(ZVKWhite());
        }
    } else if (field_->isEditable()) {
        // Renaming is tested before the tick, since a row being renamed is usually ticked too and
        // would otherwise get the plain On look. A field found empty here gets the default name
        // back.
        setBackgroundImage(QStringLiteral("Import_field_rename"));
        field_->setTextColor(Qt::black);
        if (field_->text().isEmpty())
            field_->setText(defaultName_);
    } else if (selected()) {
        setBackgroundImage(QStringLiteral("Import_field_On"));
        field_->setTextColor(ZVKWhite());
    } else {
        setBackgroundImage(QStringLiteral("Import_field_Off"));
        field_->setTextColor(dimmedWhite());
    }
    // The waveform takes the colour the branches above have just given the field, so this has to
    // come after them.
    waveform_->setColour(field_->palette().color(QPalette::Text));
    playButton_->setVisible(playable());
    field_->update();
}
