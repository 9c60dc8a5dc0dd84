/*
 * Draws a loop's outline and its playhead. The setters store the new state and ask for a repaint
 * only when something changed. Painting reduces the peaks to one column per pixel, keeps those
 * columns until the width or the peaks change, and draws the playhead last so it lies on top.
 */
#include "SlotWaveform.h"

#include "Style/Palette.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// Of the row's colour: enough to read as the loop's shape, little enough to read the name over it.
constexpr double OutlineOpacity = 0.4;
constexpr double FullScale = 8388608.0;

// Rows count downwards, so larger samples get smaller rows. At height 41, half is 20: FullScale
// lands on row 0, silence on row 20 and -FullScale on row 40.
int rowOf(int32_t value, int height)
{
    const double half = double(height - 1) / 2;
    return int(std::lround((1.0 - double(value) / FullScale) * half));
}

} // namespace

SlotWaveform::SlotWaveform(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void SlotWaveform::setPeaks(std::shared_ptr<const WavePeaks> peaks)
{
    // Empty peaks become null, so the rest of the class has a single case for nothing to draw.
    if (peaks && peaks->empty())
        peaks = nullptr;
    if (peaks == peaks_)
        return;
    peaks_ = std::move(peaks);
    // Columns of the old peaks could have the right count for this width, and painting would then
    // reuse them.
    columns_.clear();
    if (!peaks_)
        playhead_.reset();
    update();
}

void SlotWaveform::setColour(const QColor &colour)
{
    if (colour == colour_)
        return;
    colour_ = colour;
    update();
}

QColor SlotWaveform::outlineColour() const
{
    QColor colour = colour_;
    colour.setAlphaF(colour_.alphaF() * OutlineOpacity);
    return colour;
}

QColor SlotWaveform::playheadColour()
{
    return ZVKRed();
}

void SlotWaveform::setPlayhead(std::optional<double> fraction)
{
    // Clamped before the comparison, so repeated values past the end all count as 1 and cause no
    // further repaint.
    if (fraction)
        fraction = std::clamp(*fraction, 0.0, 1.0);
    if (fraction == playhead_)
        return;
    playhead_ = fraction;
    update();
}

QRect SlotWaveform::columnRect(const WavePeaks::Column &column, int x, int height)
{
    const int top = rowOf(column.maximum, height);
    const int bottom = rowOf(column.minimum, height);
    // The added 1 keeps a column whose highest and lowest sample share a row one pixel tall.
    return QRect(x, top, 1, bottom - top + 1);
}

int SlotWaveform::playheadColumn(double fraction, int width)
{
    // At width 200, 0.5 gives column 100, while 1.0 gives 200 and is pulled back to 199. The inner
    // max keeps the upper bound from falling below 0 when there is no width.
    return std::clamp(int(fraction * width), 0, std::max(width - 1, 0));
}

void SlotWaveform::paintEvent(QPaintEvent *)
{
    if (!peaks_ || width() <= 0 || height() <= 0)
        return;
    if (int(columns_.size()) != width())
        columns_ = peaks_->columns(width());
    QPainter painter(this);
    const QColor outline = outlineColour();
    for (int x = 0; x < int(columns_.size()); ++x)
        painter.fillRect(columnRect(columns_[size_t(x)], x, height()), outline);
    if (playhead_)
        painter.fillRect(QRect(playheadColumn(*playhead_, width()), 0, 1, height()), playheadColour());
}
