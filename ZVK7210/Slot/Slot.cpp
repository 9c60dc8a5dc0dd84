/*
 * Builds a row from its layout and derives the row's texts, enabled controls and field position
 * from the slot's state. Setters that store a planned file, a name or a phase end in
 * resetNameField or sync, while plain ones such as setOccupied and setSamples only store, so
 * refresh must follow them. name decides which text wins, and resetNameField applies it unless a
 * rename is running. User actions go out through a weakly held delegate, so the row works without
 * one.
 */
#include "Slot.h"

#include "PlayButton.h"
#include "SlotButton.h"
#include "SlotField.h"
#include "SlotView.h"
#include "SlotWaveform.h"
#include "ui_Slot.h"

#include "Views/ArtworkButton.h"
#include "Files/ImportedLoopFile.h"
#include "Style/NamedFont.h"
#include "Style/Palette.h"

#include <QFileInfo>
#include <QHash>
#include <QPair>
#include <QToolTip>

namespace {

// The gap between the remove button and a shifted name field.
constexpr int RemoveButtonGap = 3;
// An import row's check box is drawn smaller than an export row's add button.
constexpr int CheckBoxInset = 2;
// How long the reason a drop came to nothing shows beside its row, unless the pointer moves.
constexpr int RefusalShownMilliseconds = 6000;

// The 40 rows share one font object per face and size, looked up once.
void setPixelFont(QWidget *widget, const QString &fileName, int pixels)
{
    // The pixel size is part of the key, so one face at 12 and at 13 pixels makes two entries.
    static QHash<QPair<QString, int>, QFont> fonts;
    const QPair<QString, int> key(fileName, pixels);
    auto found = fonts.constFind(key);
    if (found == fonts.constEnd()) {
        std::optional<QFont> font = namedFont(fileName, pixels);
        // A font that cannot be found leaves the widget's font as it is, and is not cached, so the
        // next call looks again.
        if (!font)
            return;
        font->setPixelSize(pixels);
        found = fonts.insert(key, *font);
    }
    widget->setFont(*found);
}

void setLabelColour(QLabel *label, const QColor &colour)
{
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, colour);
    label->setPalette(colours);
}

} // namespace

std::unique_ptr<Slot> Slot::slotNumber(uint8_t number, SlotTab tab)
{
    return std::unique_ptr<Slot>(new Slot(number, tab));
}

Slot::Slot(uint8_t number, SlotTab tab) : number_(number), tab_(tab)
{
    // The view starts without a parent, and the layout's widgets become its children. The Slot
    // keeps QPointers to them, which turn null if the widgets are destroyed elsewhere.
    auto *view = new SlotView;
    Ui::Slot ui;
    ui.setupUi(view);
    view_ = view;
    numberLabel_ = ui.numberLabel;
    button_ = ui.button;
    background_ = ui.background;
    x_ = ui.x;
    field_ = ui.field;
    lengthLabel_ = ui.lengthLabel;
    waveform_ = ui.waveform;
    playButton_ = ui.play;
    view_->setController(this);
    button_->setController(this);
    field_->setController(this);
    background_->setController(this);

    setPixelFont(numberLabel_, QStringLiteral("FiraSans-Light"), 13);
    setPixelFont(field_, QStringLiteral("FiraSans-Regular"), 13);
    setPixelFont(lengthLabel_, QStringLiteral("FiraSans-Light"), 12);
    setLabelColour(numberLabel_, ZVKGray());
    setLabelColour(lengthLabel_, ZVKGray());
    numberLabel_->setText(QString::number(number));
    x_->hide();
    playButton_->hide();

    button_->setTag(number);
    if (isImport()) {
        // Only import buttons hold a checked state; an export button is not checkable, so selected
        // stays false there.
        button_->setCheckable(true);
        button_->setGeometry(
            button_->geometry().adjusted(CheckBoxInset, CheckBoxInset, -CheckBoxInset, -CheckBoxInset));
        button_->setImageName(QStringLiteral("Import_Selector_gray"));
        // An import row has nothing to pick until resetNameField finds the slot occupied.
        button_->setEnabled(false);
        field_->setEnabled(false);
    } else {
        button_->setCheckable(false);
        button_->setImageName(QStringLiteral("Export_Add_Empty"));
        button_->setEnabled(true);
        field_->setEnabled(true);
    }

    field_->clear();
    // This runs resetNameField, which uses the field, the button and the length label, so it must
    // come after they are assigned.
    setDefaultName(defaultLoopName(number));

    originalFieldFrame_ = field_->geometry();
    const QRect remove = x_->geometry();
    const int shiftedX = remove.x() + remove.width() + RemoveButtonGap;
    // Moves the left edge past the remove button and keeps the right edge. With the remove button
    // at 40, 16 wide, and a field at 42, 200 wide, the shifted field starts at 59 and is 183 wide,
    // so both frames end at 242.
    shiftedFieldFrame_ =
        QRect(shiftedX, originalFieldFrame_.y(), originalFieldFrame_.width() - (shiftedX - originalFieldFrame_.x()),
              originalFieldFrame_.height());

    connect(field_, &SlotField::editingBegan, this, &Slot::controlTextDidBeginEditing);
    connect(field_, &SlotField::editingEnded, this, &Slot::controlTextDidEndEditing);
    connect(x_, &QAbstractButton::clicked, this, &Slot::doNotExport);
}

Slot::~Slot()
{
    // If a parent widget has already destroyed the view, the pointer is null and this does
    // nothing.
    delete view_.data();
}

SlotView *Slot::view() const
{
    return view_;
}
QLabel *Slot::numberLabel() const
{
    return numberLabel_;
}
SlotButton *Slot::button() const
{
    return button_;
}
SlotFieldBackground *Slot::background() const
{
    return background_;
}
XButton *Slot::x() const
{
    return x_;
}
SlotField *Slot::field() const
{
    return field_;
}
QLabel *Slot::lengthLabel() const
{
    return lengthLabel_;
}
SlotWaveform *Slot::waveform() const
{
    return waveform_;
}
PlayButton *Slot::playButton() const
{
    return playButton_;
}

bool Slot::playable() const
{
    // Once the planned file has been written it no longer counts by itself; the row is then
    // playable only if the slot is occupied.
    const bool planned = !isImport() && !exporting_.isEmpty() && !exported_;
    return available_ && (occupied_ || planned);
}

bool Slot::selected() const
{
    return button_ && button_->isChecked();
}

void Slot::setSelected(bool selected)
{
    button_->setChecked(selected);
}

void Slot::setDefaultName(const QString &name)
{
    defaultName_ = name;
    resetNameField();
}

void Slot::setCustomImportName(const QString &name)
{
    customImportName_ = name;
    resetNameField();
}

QString Slot::nameOfExport() const
{
    // Only the last extension is cut: "take.one.wav" gives "take.one".
    return QFileInfo(exporting_.fileName()).completeBaseName();
}

QString Slot::name() const
{
    // The order is the priority: unavailable hides all else, and on an export row converting hides
    // a planned file, which in turn hides the loop the device holds.
    if (!available_)
        return tr("unavailable");
    if (isImport())
        return customImportName_.isEmpty() ? defaultName_ : customImportName_;
    if (converting_)
        return tr("converting");
    if (!exporting_.isEmpty())
        return exported_ ? tr("complete") : nameOfExport();
    return occupied_ ? defaultName_ : QString();
}

QString Slot::lengthText() const
{
    if (!occupied_)
        return QString();
    // Whole-number division drops a started second. 125 seconds gives 2 and 5, shown as "2:05"
    // with the seconds padded to two digits.
    const uint64_t seconds = samples_ / FramesPerSecond;
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

void Slot::showLength()
{
    lengthLabel_->setText(lengthText());
}

// A ticked import row keeps its ticked look through a reset: the look comes from sync,
// which also gives an unticked row the plain background and dimmed text.
void Slot::resetNameField()
{
    // Comes before the rename check, so the length stays current even while the user is typing a
    // name.
    showLength();
    // The field is editable while it is being renamed, and rewriting it then would wipe out the
    // user's typing.
    if (field_->isEditable())
        return;
    const QString shown = name();
    if (!isImport()) {
        field_->setText(shown);
        button_->setEnabled(available_);
        field_->setEnabled(available_);
        button_->resetImage();
        // Export rows leave without sync, so a caller that needs the background redone calls it
        // itself, as setConverting does.
        return;
    }
    if (!available_) {
        button_->setEnabled(false);
        field_->setEnabled(false);
        // Unticks the row, so a slot that cannot be read does not stay selected.
        button_->setChecked(false);
        field_->setText(shown);
    } else if (occupied_) {
        button_->setEnabled(true);
        field_->setEnabled(true);
        field_->setText(shown);
    } else {
        button_->setEnabled(false);
        field_->setEnabled(false);
        button_->setChecked(false);
        field_->clear();
    }
    sync();
}

void Slot::refresh()
{
    resetNameField();
    view_->update();
}

void Slot::buttonClicked()
{
    // The row's look follows the button's new state before the delegate hears of the click.
    sync();
    const std::shared_ptr<SlotDelegate> delegate = delegate_.lock();
    if (!delegate)
        return;
    if (isImport())
        delegate->checkboxStateChangedForImportSlot(*this);
    else
        delegate->buttonClickedForExportSlot(*this);
}

void Slot::setExporting(const QUrl &file)
{
    exporting_ = file;
    // A new plan outdates the refusal that showRefusal left as the tool tip. Clearing the plan
    // leaves it there.
    if (!file.isEmpty())
        view_->setToolTip(QString());
    // An export row's outline is its planned file's.
    if (file.isEmpty() && !isImport())
        waveform_->setPeaks(nullptr);
    // Written directly because resetNameField skips a field that is being renamed, and the new
    // plan must show even then.
    field_->setText(name());
    resetNameField();
    x_->setVisible(!file.isEmpty());
    field_->setGeometry(file.isEmpty() ? originalFieldFrame_ : shiftedFieldFrame_);
}

void Slot::setAvailable(bool available)
{
    available_ = available;
    // Ends a rename first, as refresh would otherwise leave the field's text and the controls
    // unchanged.
    if (!available)
        endEditing();
    refresh();
}

void Slot::setConverting(bool converting)
{
    converting_ = converting;
    if (converting)
        view_->setToolTip(QString());
    resetNameField();
    sync();
}

void Slot::showRefusal(const QString &text)
{
    // Set even when the row is hidden, so the reason can still be read once its tab is shown; the
    // immediate tip needs a visible view.
    view_->setToolTip(text);
    if (view_->isVisible())
        QToolTip::showText(view_->mapToGlobal(field_->geometry().bottomLeft()), text, view_, view_->rect(),
                           RefusalShownMilliseconds);
}

void Slot::setExported(bool exported)
{
    exported_ = exported;
    // A write already carried out cannot be taken back, so the remove button goes and the field
    // gets its full width again.
    const bool removable = !exported && !exporting_.isEmpty();
    x_->setVisible(removable);
    field_->setGeometry(removable ? shiftedFieldFrame_ : originalFieldFrame_);
    sync();
}

void Slot::doNotExport()
{
    // Holding the shared pointer keeps the delegate alive for both notices, whatever happens in
    // between.
    const std::shared_ptr<SlotDelegate> delegate = delegate_.lock();
    // Told while exporting() still gives the file, so the delegate can see what is about to be
    // dropped.
    if (delegate)
        delegate->exportAboutToBeRemoved(*this);
    setExporting(QUrl());
    // The plan is cleared first: with the file still set, this call would bring the remove button
    // back.
    setExported(false);
    if (delegate)
        delegate->exportRemoved(*this);
}
