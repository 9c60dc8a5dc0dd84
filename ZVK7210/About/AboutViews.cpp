/*
 * Paints the About artwork with the version line over it, and turns clicks and key releases into
 * close requests. The version text is put together anew whenever it is needed, so a repaint picks
 * up a device that has come or gone. The widgets only emit signals; what follows is up to the
 * objects connected to them.
 */
#include "AboutViews.h"

#include "Views/ImageView.h"
#include "Style/NamedFont.h"
#include "Style/NamedImage.h"
#include "Style/Palette.h"

#include <ZVKDevice/ZVKDevice.h>
#include <ZVKDevice/ZVKFirmwareVersion.h>

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>

namespace {

constexpr qreal VersionPointSize = 13;
constexpr qreal VersionRightMargin = 15;
constexpr qreal VersionBottomMargin = 13;

bool closesAbout(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space || key == Qt::Key_Escape;
}

} // namespace

AboutBacking::AboutBacking(QWidget *parent) : QWidget(parent)
{
    // Key events reach the backing only while it has the focus, which this lets it take by click
    // or tab.
    setFocusPolicy(Qt::StrongFocus);
}

QString AboutBacking::currentSoftware()
{
    return QCoreApplication::applicationVersion();
}

QString AboutBacking::versionLine() const
{
    const QString software = currentSoftware();
    if (software.isEmpty())
        return QString();
    // The device function may be unset or give null; the line then holds the software version
    // alone, such as "2.0" instead of "2.0 (1.4)".
    ZVKDevice *device = device_ ? device_() : nullptr;
    const auto version = device ? device->version() : nullptr;
    if (!version)
        return software;
    return QStringLiteral("%1 (%2)").arg(software, QString::fromStdString(version->description()));
}

std::optional<QPointF> AboutBacking::versionOrigin() const
{
    const QString line = versionLine();
    const std::optional<QFont> font = namedFont(QStringLiteral("FiraSans-Light"), VersionPointSize);
    if (line.isEmpty() || !font)
        return std::nullopt;
    const QFontMetricsF metrics(*font);
    const qreal textWidth = metrics.horizontalAdvance(line);
    const qreal x = width() - textWidth - VersionRightMargin;
    if (textWidth == 0 || x == 0)
        return std::nullopt;
    // The text's lower edge sits 13 points above the bottom; Qt draws from the baseline.
    return QPointF(x, height() - VersionBottomMargin - metrics.descent());
}

void AboutBacking::paintEvent(QPaintEvent *)
{
    if (width() == 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The image goes first, as later painting covers earlier.
    drawImage(painter);
    drawVersion(painter);
}

void AboutBacking::drawImage(QPainter &painter)
{
    if (image_)
        drawNamedImage(painter, image_->imageName(), rect());
}

void AboutBacking::drawVersion(QPainter &painter)
{
    const std::optional<QPointF> origin = versionOrigin();
    if (!origin)
        return;
    // The font can be dereferenced because versionOrigin() gives a position only after finding
    // this same font.
    painter.setFont(*namedFont(QStringLiteral("FiraSans-Light"), VersionPointSize));
    painter.setPen(ZVKWhite());
    painter.drawText(*origin, versionLine());
}

// Key presses end here; the listed keys close the window when they come up.
void AboutBacking::keyPressEvent(QKeyEvent *event)
{
    event->accept();
}

void AboutBacking::keyReleaseEvent(QKeyEvent *event)
{
    event->accept();
    // A held key can send repeated releases, which are skipped so that only letting go closes the
    // window. Acting on the release also means it does not arrive at whichever window gets the
    // focus next.
    if (closesAbout(event->key()) && !event->isAutoRepeat())
        emit closeRequested();
}

void AboutBacking::mousePressEvent(QMouseEvent *event)
{
    // Neither the button nor the position is looked at: a press that reaches the backing asks for
    // the close.
    event->accept();
    emit closeRequested();
}

LinkButton::LinkButton(QWidget *parent) : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    // Clicking the link leaves the focus with the backing, so its closing keys go on working.
    setFocusPolicy(Qt::NoFocus);
}

void LinkButton::enterEvent(QEnterEvent *event)
{
    // The base class handles the event first, so its own state is up to date when receivers of the
    // signal run.
    QAbstractButton::enterEvent(event);
    emit hoverStateChanged(true);
}

void LinkButton::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    emit hoverStateChanged(false);
}
