/*
 * Turns byte totals and fractions into a bar width and a footer line, and user cancellation into
 * the cancelRequested signal. setTotalBytes comes first, since setPercent works out the footer's
 * amounts from the stored total. setPercent then passes its text through setFooter, which also
 * updates what a screen reader is told. The Cancel button and a close by hand both end in cancel.
 */
#include "Progress.h"

#include "ui_Progress.h"

#include <QCloseEvent>

#include <algorithm>
#include <cmath>

namespace {

constexpr uint64_t Thousand = 1'000;
constexpr uint64_t Million = 1'000'000;

QString unitName(int32_t unit)
{
    switch (unit) {
    case Progress::Megabytes:
        return Progress::tr("MB");
    case Progress::Kilobytes:
        return Progress::tr("KB");
    default:
        return Progress::tr("B");
    }
}

// Picks the largest unit the count fills at least once: 999 stays in bytes, 1,000 is kilobytes and
// 1,000,000 is megabytes.
int32_t unitOf(uint64_t bytes)
{
    if (bytes >= Million)
        return Progress::Megabytes;
    if (bytes >= Thousand)
        return Progress::Kilobytes;
    return Progress::Bytes;
}

// A byte count in the given unit, rounded half away from zero.
uint64_t inUnit(uint64_t bytes, int32_t unit)
{
    switch (unit) {
    case Progress::Megabytes:
        return static_cast<uint64_t>(std::round(static_cast<double>(bytes) / Million));
    case Progress::Kilobytes:
        return static_cast<uint64_t>(std::round(static_cast<double>(bytes) / Thousand));
    default:
        return bytes;
    }
}

QString amount(uint64_t value, int32_t unit)
{
    return QString::number(value) + unitName(unit);
}

} // namespace

Progress::Progress() : ui_(std::make_unique<Ui::Progress>())
{
    // The widgets exist only from here on, so everything below depends on this call.
    ui_->setupUi(this);
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    setAttribute(Qt::WA_StyledBackground);
    ui_->cancelButton->setText(tr("Cancel"));
    connect(ui_->cancelButton, &QAbstractButton::clicked, this, &Progress::cancel);
    // Puts the layout's own footer text back through setFooter, so the accessible names are there
    // before the first setPercent.
    setFooter(footer());
}

// Defined here because unique_ptr needs the complete Ui::Progress to delete it, and the header
// only declares that type.
Progress::~Progress() = default;

QString Progress::subtitle() const
{
    return ui_->subtitleField->text();
}
void Progress::setSubtitle(const QString &subtitle)
{
    ui_->subtitleField->setText(subtitle);
}
QString Progress::footer() const
{
    return ui_->footerField->text();
}
// A screen reader hears the bar and the footer by what they are, with the amount moved.
void Progress::setFooter(const QString &footer)
{
    ui_->footerField->setText(footer);
    for (QWidget *bar : {static_cast<QWidget *>(ui_->bar), static_cast<QWidget *>(ui_->total)}) {
        bar->setAccessibleName(tr("Transfer progress"));
        bar->setAccessibleDescription(footer);
    }
    ui_->footerField->setAccessibleName(tr("Amount transferred"));
    ui_->footerField->setAccessibleDescription(footer);
}
ImageView *Progress::bar() const
{
    return ui_->bar;
}
ImageView *Progress::total() const
{
    return ui_->total;
}
LowerButton *Progress::cancelButton() const
{
    return ui_->cancelButton;
}

std::unique_ptr<Progress> Progress::progress()
{
    // The constructor is private, which rules out std::make_unique.
    return std::unique_ptr<Progress>(new Progress);
}

// Changes neither the bar nor the footer; the new total shows at the next setPercent.
void Progress::setTotalBytes(uint64_t totalBytes)
{
    totalBytes_ = totalBytes;
    totalUnits_ = unitOf(totalBytes);
}

void Progress::setPercent(double fraction)
{
    percent_ = std::min(fraction, 1.0);
    QRect bar = ui_->bar->geometry();
    // The track's width stands for the whole: a fraction of 0.25 on a 200 pixel track gives a 50
    // pixel bar. A negative fraction gives an empty bar.
    bar.setWidth(static_cast<int>(std::lround(ui_->total->width() * std::max(fraction, 0.0))));
    ui_->bar->setGeometry(bar);
    const QString amounts = footerText(totalBytes_, fraction);
    setFooter(footerNote_.isEmpty() ? amounts : amounts + QLatin1Char(' ') + footerNote_);
}

QString Progress::footerText(uint64_t totalBytes, double fraction)
{
    const int32_t totalUnit = unitOf(totalBytes);
    // A negative fraction moves nothing rather than wrapping round to a huge amount.
    const uint64_t moved = static_cast<uint64_t>(std::round(static_cast<double>(totalBytes) * std::max(fraction, 0.0)));
    // Zero takes the total's unit, so a start reads "0MB of 3MB" rather than "0B of 3MB".
    const int32_t movedUnit = moved == 0 ? totalUnit : unitOf(moved);
    const long long percentage = std::llround(fraction * 100.0);
    // For 2,900,000 bytes and 0.5, moved is 1,450,000, which rounds to 1MB; the total rounds to
    // 3MB, and the percentage is 50.
    return tr("%1 of %2 \u2013 %3%")
        .arg(amount(inUnit(moved, movedUnit), movedUnit), amount(inUnit(totalBytes, totalUnit), totalUnit))
        .arg(percentage);
}

QString Progress::subtitleText(SlotTab tab, size_t loops)
{
    const int count = static_cast<int>(loops);
    return tab == SlotTab::Import ? tr("Importing %n loop(s) from the 7210...", nullptr, count)
                                  : tr("Exporting %n loop(s) to the 7210...", nullptr, count);
}

void Progress::cancel()
{
    // Directly connected receivers run before the window hides.
    emit cancelRequested();
    hide();
}

// Closing the window by hand stops the transfer, as Cancel does; the flows close it
// themselves when a transfer ends.
void Progress::closeEvent(QCloseEvent *event)
{
    // Only a close from the window system is spontaneous. A close() from code skips cancel, so a
    // finished transfer is not reported as cancelled.
    if (event->spontaneous())
        cancel();
    QWidget::closeEvent(event);
}
