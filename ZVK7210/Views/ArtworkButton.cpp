/*
 * Draws buttons from named artwork and runs their mouse handling without QAbstractButton's. event
 * turns pointer events into mouseDown, mouseDragged and mouseUp, which keep the down and hovering
 * flags and ask for a repaint; paintEvent then has the subclass's imageName turn identifier and
 * flags into an artwork name. A release over the button ends in sendAction, which emits clicked.
 * Keys still go to QAbstractButton when clickOnReturn does not take them.
 */
#include "ArtworkButton.h"

#include "Style/NamedImage.h"
#include "Views/KeyboardFocus.h"

#include <QKeyEvent>

#include <QMouseEvent>
#include <QPainter>

ArtworkButton::ArtworkButton(QWidget *parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::TabFocus);
}

void ArtworkButton::setIdentifier(const QString &identifier)
{
    identifier_ = identifier;
    update();
}

// Handled here rather than in the mouse handlers: Qt withholds mouse events from a
// disabled widget, and these buttons still hover, press and (some) act while disabled.
bool ArtworkButton::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    // The second press of a quick pair arrives as a double click; counting it as a press keeps the
    // down state right for both clicks.
    case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
            mouseDown();
        // Mouse buttons other than the left are swallowed too. Passing the event on would let
        // QAbstractButton run its own press handling and emit a second clicked.
        return true;
    case QEvent::MouseMove:
        if (static_cast<QMouseEvent *>(event)->buttons() & Qt::LeftButton)
            mouseDragged(static_cast<QMouseEvent *>(event)->position());
        return true;
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
            mouseUp();
        return true;
    case QEvent::Enter:
        mouseEntered();
        return true;
    case QEvent::Leave:
        mouseExited();
        return true;
    default:
        return QAbstractButton::event(event);
    }
}

void ArtworkButton::paintEvent(QPaintEvent *)
{
    if (width() == 0 || identifier_.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    drawLabelledImage(painter, imageName(), rect(), text());
    drawFocusRing(painter, *this);
}

void ArtworkButton::keyPressEvent(QKeyEvent *event)
{
    if (!clickOnReturn(*this, *event))
        QAbstractButton::keyPressEvent(event);
}

void ArtworkButton::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange)
        update();
    QAbstractButton::changeEvent(event);
}

void ArtworkButton::mouseDown()
{
    setDown(true);
}

// Dragging off the button takes the highlight away, dragging back restores it.
void ArtworkButton::mouseDragged(const QPointF &position)
{
    // A disabled button ignores drags, so its highlight changes only on enter and leave.
    if (!isEnabled() || width() == 0)
        return;
    const bool inside = QRectF(rect()).contains(position);
    if (inside && !hovering_)
        mouseEntered();
    else if (!inside && hovering_)
        mouseExited();
}

void ArtworkButton::mouseUp()
{
    // The action goes out before the flag is cleared, so receivers still see down() as true.
    if (isEnabled() && hovering_)
        sendAction();
    setDown(false);
}

void ArtworkButton::mouseEntered()
{
    hovering_ = true;
    update();
}

void ArtworkButton::mouseExited()
{
    hovering_ = false;
    update();
}

void ArtworkButton::setDown(bool down)
{
    down_ = down;
    update();
}

void ArtworkButton::sendAction()
{
    emit clicked(false);
}

QString LowerButton::imageName() const
{
    static const QHash<QString, QString> baseNames = {
        {QStringLiteral("Import (lower button)"), QStringLiteral("Import")},
        {QStringLiteral("Export (lower button)"), QStringLiteral("Export")},
        {QStringLiteral("Erase (lower button)"), QStringLiteral("Erase")},
        {QStringLiteral("Cancel"), QStringLiteral("Cancel")},
    };
    // An identifier outside the table gives an empty name, and no artwork is drawn.
    const QString base = baseNames.value(identifier());
    if (base.isEmpty())
        return QString();
    QString state;
    if (base == QLatin1String("Cancel")) // never gray; "On" while pressed, even dragged off
        state = down() ? QStringLiteral("On") : hovering() ? QStringLiteral("hover") : QStringLiteral("Off");
    else if (!isEnabled())
        state = QStringLiteral("Gray");
    else if (hovering() && down())
        state = QStringLiteral("On");
    else
        state = hovering() ? QStringLiteral("hover") : QStringLiteral("Off");
    // "Import (lower button)", enabled and pressed under the pointer, gives "Import_button_On";
    // dragged off while held, it gives "Import_button_Off".
    return QStringLiteral("%1_button_%2").arg(base, state);
}

QString XButton::imageName() const
{
    if (identifier().isEmpty())
        return QString();
    return hovering() ? QStringLiteral("Export_X_Hover") : QStringLiteral("Export_X");
}

QString MassSelectionButton::imageName() const
{
    if (identifier().isEmpty())
        return QString();
    // The first match wins: disabled beats pressed, and pressed beats hovering, so a held button
    // keeps "Press" even after the pointer leaves.
    const char *state = !isEnabled() ? "Gray" : down() ? "Press" : hovering() ? "Hover" : "Base";
    return QStringLiteral("%1_%2").arg(identifier(), QLatin1String(state));
}

void MassSelectionButton::mouseUp()
{
    // Unlike the base class, this clears the down state before sending, so receivers see the
    // button already released.
    const bool send = hovering();
    setDown(false);
    if (send)
        sendAction();
}
