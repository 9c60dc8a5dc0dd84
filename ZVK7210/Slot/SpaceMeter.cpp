/*
 * Turns a number of used frames into the meter's bar width, bar picture and caption. The meter has
 * three states: a running value, an empty meter that is shown or hidden, and a caption alone for a
 * device in update mode. Setting a value does not change visibility, so after the bar was hidden
 * only a reset brings it back.
 */
#include "SpaceMeter.h"

#include "Views/ImageView.h"
#include "Views/ViewHelpers.h"

#include <ZVKDevice/ZVKLoopFormat.h>

#include <QLabel>

#include <algorithm>

namespace {

constexpr uint64_t CapacityFrames = ZVKLoopFormat::CapacityFrames;
constexpr uint64_t FramesPerSecond = ZVKLoopFormat::SampleRate;
constexpr uint64_t FramesPerMinute = 60 * FramesPerSecond;
// Both limits are frame counts at 44,100 a second: 241 × 44,100 = 10,628,100. The comparisons are
// strict, so exactly this many frames left still shows green.
constexpr uint64_t OrangeBelowFrames = 10'628'100; // 241 s left
constexpr uint64_t RedBelowFrames = 2'690'100;     // 61 s left
constexpr int MeterFullWidth = 240;

QString remainingCaption(uint64_t minutes, uint64_t seconds)
{
    return SpaceMeter::tr("Space remaining: %1 min, %2 sec").arg(minutes).arg(seconds);
}

} // namespace

SpaceMeter::SpaceMeter(ImageView *bar, ImageView *track, QLabel *caption) : bar_(bar), track_(track), caption_(caption)
{
}

void SpaceMeter::setMeterValueAndCaption(uint64_t usedFrames)
{
    if (!bar_ || !caption_)
        return;
    // Planned writes can add up to more than the device holds. Without the cap the unsigned
    // subtraction below would wrap round to a huge remainder.
    const uint64_t used = std::min(usedFrames, CapacityFrames);
    const uint64_t left = CapacityFrames - used;
    // Red is tested first, since anything below the red limit is below the orange one too.
    bar_->setImageName(left < RedBelowFrames      ? QStringLiteral("Meter_bar_red")
                       : left < OrangeBelowFrames ? QStringLiteral("Meter_bar_orange")
                                                  : QStringLiteral("Meter_bar_green"));
    setWidth(bar_, qRound(double(used) / double(CapacityFrames) * MeterFullWidth));
    const uint64_t minutes = left / FramesPerMinute;
    // Both divisions round down: 1,430 seconds left give 23 minutes, and 1,430 - 1,380 leaves 50
    // seconds.
    const uint64_t seconds = left / FramesPerSecond - minutes * 60;
    showCaption(remainingCaption(minutes, seconds));
}

// A screen reader reads the meter as its caption.
void SpaceMeter::showCaption(const QString &caption)
{
    caption_->setText(caption);
    bar_->setAccessibleName(tr("Space meter"));
    bar_->setAccessibleDescription(caption);
    track_->setAccessibleName(tr("Space meter"));
    track_->setAccessibleDescription(caption);
}

void SpaceMeter::reset(bool shown)
{
    if (!bar_ || !track_ || !caption_)
        return;
    setWidth(bar_, 0);
    // The fixed 0 seconds is right only while the capacity is a whole number of minutes.
    showCaption(remainingCaption(CapacityFrames / FramesPerMinute, 0));
    bar_->setVisible(shown);
    track_->setVisible(shown);
    caption_->setVisible(shown);
}

void SpaceMeter::showUnavailable()
{
    if (!bar_ || !track_ || !caption_)
        return;
    setWidth(bar_, 0);
    showCaption(QObject::tr("Loops unavailable: the 7210 is in update mode"));
    bar_->setVisible(false);
    track_->setVisible(false);
    // Shown explicitly, because an earlier reset without a device may have hidden the caption.
    caption_->setVisible(true);
}
