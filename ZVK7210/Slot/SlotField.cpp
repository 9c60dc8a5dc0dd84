#include "SlotField.h"

#include "PlayButton.h"
#include "Slot.h"
#include "SlotButton.h"
#include "SlotFieldEditor.h"

#include "Views/KeyboardFocus.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleHints>

namespace {

// The shared editor draws the caret: a zero width hides Qt's own full-height one. The
// row's background picture shows through: the field draws no panel of its own.
class SlotFieldStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        if (metric == PM_TextCursorWidth)
            return 0;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        if (element == PE_PanelLineEdit)
            return;
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
};

QStyle *slotFieldStyle()
{
    static QPointer<QStyle> style;
    if (!style) {
        style = new SlotFieldStyle;
        style->setParent(qApp);
    }
    return style;
}

// Qt reports the caret's rectangle widened by this much on its left.
constexpr int CaretRectInset = 5;

} // namespace

SlotField::SlotField(QWidget *parent) : QLineEdit(parent)
{
    setStyle(slotFieldStyle());
    // The shared editor paints the selection.
    QPalette colours = palette();
    colours.setColor(QPalette::Highlight, Qt::transparent);
    setPalette(colours);
    setFrame(false);
    setReadOnly(true);
    setFocusPolicy(Qt::NoFocus);
    setContextMenuPolicy(Qt::NoContextMenu);
    // Files dropped on the field belong to the row.
    setAcceptDrops(false);
    connect(this, &QLineEdit::returnPressed, this, &SlotField::endEditing);
    connect(this, &QLineEdit::textEdited, this, [this] {
        if (isEditable() && !changedInRename_) {
            changedInRename_ = true;
            emit editingBegan();
        }
    });
    connect(this, &QLineEdit::cursorPositionChanged, this, &SlotField::restartBlink);
    connect(this, &QLineEdit::selectionChanged, this, &SlotField::restartBlink);
    connect(&SlotFieldEditor::shared(), &SlotFieldEditor::escapeReleased, this, [this] {
        if (isEditable())
            setEditable(false);
    });
}

void SlotField::setTextColor(const QColor &color)
{
    QPalette colours = palette();
    colours.setColor(QPalette::Text, color);
    colours.setColor(QPalette::HighlightedText, color);
    setPalette(colours);
}

// Leaving a rename that is not running changes nothing but the flag: a field that shows
// its name keeps it, so an Escape or an unticked box never stamps a name on an empty row.
void SlotField::setEditable(bool editable)
{
    const bool wasRenaming = isEditable();
    if (!editable && wasRenaming)
        deselect();
    setReadOnly(!editable);
    setFocusPolicy(editable ? Qt::StrongFocus : restingFocusPolicy());
    if (editable) {
        if (!wasRenaming)
            changedInRename_ = false;
        selectAll();
        setFocus(Qt::OtherFocusReason);
        restartBlink();
    } else if (wasRenaming) {
        blink_.stop();
        const QString trimmed = text().trimmed();
        if (controller_) {
            controller_->setCustomImportName(trimmed);
            setText(trimmed.isEmpty() ? controller_->defaultName() : trimmed);
        }
        if (hasFocus())
            clearFocus();
    }
    if (controller_)
        controller_->sync();
}

void SlotField::endEditing()
{
    if (isEditable())
        emit editingEnded();
}

void SlotField::mousePressEvent(QMouseEvent *event)
{
    if (isEditable())
        QLineEdit::mousePressEvent(event);
}

void SlotField::mouseMoveEvent(QMouseEvent *event)
{
    if (isEditable())
        QLineEdit::mouseMoveEvent(event);
}

void SlotField::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (isEditable())
        QLineEdit::mouseDoubleClickEvent(event);
}

// Export names are never renamed. On the import tab a click on an occupied row's name
// ticks the row if needed and starts renaming; inside a running rename it places the caret.
// An empty row's field is disabled and never sees the click.
void SlotField::mouseReleaseEvent(QMouseEvent *event)
{
    Slot *slot = controller_;
    if (!slot || !slot->isImport())
        return;
    QLineEdit::mouseReleaseEvent(event);
    if (!isEditable())
        beginRename();
}

void SlotField::setController(Slot *controller)
{
    controller_ = controller;
    if (!isEditable())
        setFocusPolicy(restingFocusPolicy());
}

Qt::FocusPolicy SlotField::restingFocusPolicy() const
{
    return controller_ && controller_->isImport() ? Qt::TabFocus : Qt::NoFocus;
}

void SlotField::beginRename()
{
    Slot *slot = controller_;
    if (!slot || !slot->isImport() || !slot->occupied())
        return;
    if (!slot->selected())
        slot->button()->click();
    setEditable(true);
}

// Outside a rename, Return starts one and Space plays the row (or stops it), as its play
// button does.
void SlotField::keyPressEvent(QKeyEvent *event)
{
    const bool renames = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const bool plays = event->key() == Qt::Key_Space;
    if (!isEditable() && (renames || plays)) {
        if (event->isAutoRepeat() || !controller_)
            return;
        PlayButton *play = controller_->playButton();
        if (renames)
            beginRename();
        else if (!play->isHidden() && play->isEnabled())
            play->click();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void SlotField::keyReleaseEvent(QKeyEvent *event)
{
    QLineEdit::keyReleaseEvent(event);
    if (isEditable())
        SlotFieldEditor::shared().keyUp(*event);
}

// Another application or a pop-up taking the keys for a moment does not end the rename.
void SlotField::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        endEditing();
    update();
}

bool SlotField::drawsEditor() const
{
    return isEditable() && hasFocus();
}

QRect SlotField::caretRect() const
{
    QRect rect = cursorRect();
    rect.setX(rect.x() + CaretRectInset);
    return rect;
}

QList<QRectF> SlotField::selectionRects() const
{
    if (!hasSelectedText())
        return {};
    const int caretX = caretRect().x();
    const int selectedWidth = fontMetrics().horizontalAdvance(selectedText());
    const int left = cursorPosition() == selectionStart() ? caretX : caretX - selectedWidth;
    const QRectF selection = QRectF(left, 0, selectedWidth, height()).intersected(contentsRect());
    return {selection};
}

void SlotField::paintEvent(QPaintEvent *event)
{
    const SlotFieldEditor &editor = SlotFieldEditor::shared();
    if (drawsEditor()) {
        QPainter painter(this);
        editor.fillSelectionBackground(painter, selectionRects(), int(selectedText().size()));
    }
    QLineEdit::paintEvent(event);
    if (drawsEditor() && !hasSelectedText()) {
        QPainter painter(this);
        editor.drawInsertionPoint(painter, caretRect(), palette().color(QPalette::Text), caretOn_);
    }
    if (!isEditable()) {
        QPainter painter(this);
        drawFocusRing(painter, *this);
    }
}

void SlotField::restartBlink()
{
    if (!isEditable())
        return;
    caretOn_ = true;
    const int flashTime = QGuiApplication::styleHints()->cursorFlashTime();
    if (flashTime > 0)
        blink_.start(flashTime / 2, this);
    update();
}

void SlotField::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != blink_.timerId()) {
        QLineEdit::timerEvent(event);
        return;
    }
    caretOn_ = !caretOn_;
    update();
}
