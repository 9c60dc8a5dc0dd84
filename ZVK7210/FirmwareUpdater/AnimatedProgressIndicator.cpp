/*
 * Maps a fraction onto the bar's whole-number steps. Jumps and glides both end in showValue, and
 * each first stops a glide under way, so two never write at once.
 */
#include "AnimatedProgressIndicator.h"

#include <QPropertyAnimation>

#include <algorithm>
#include <cmath>

namespace {
// Steps of the bar: fine enough that a 13-second fill moves every frame.
constexpr int Resolution = 10000;
} // namespace

AnimatedProgressIndicator::AnimatedProgressIndicator(QWidget *parent)
    : QProgressBar(parent), animation_(new QPropertyAnimation(this, "doubleValue", this))
{
    setRange(0, Resolution);
    setValue(0);
    setTextVisible(false);
    animation_->setEasingCurve(QEasingCurve::Linear);
}

double AnimatedProgressIndicator::doubleValue() const
{
    return static_cast<double>(value()) / Resolution;
}

void AnimatedProgressIndicator::setDoubleValue(double value)
{
    animation_->stop();
    showValue(value);
}

void AnimatedProgressIndicator::showValue(double value)
{
    // 0.5 becomes step 5000, and 1.2 is clamped to 1.0, step 10000.
    setValue(static_cast<int>(std::lround(std::clamp(value, 0.0, 1.0) * Resolution)));
}

void AnimatedProgressIndicator::animateDoubleValue(double value, double seconds)
{
    animation_->stop();
    // Read after the stop, so a glide cut short goes on from where the bar stands.
    animation_->setStartValue(doubleValue());
    animation_->setEndValue(std::clamp(value, 0.0, 1.0));
    // In milliseconds, at least 1: 13 seconds give 13000.
    animation_->setDuration(std::max(1, static_cast<int>(std::lround(seconds * 1000.0))));
    animation_->start();
}

void AnimatedProgressIndicator::stopAnimation()
{
    animation_->stop();
}
