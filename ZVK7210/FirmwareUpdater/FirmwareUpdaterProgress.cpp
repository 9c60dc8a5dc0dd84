/*
 * Moves the bar on a fixed schedule, not on reports from the device: begin() starts the 13-second
 * glide, end() replaces it with a half-second finish and starts the one-second countdown that
 * closes the window. Both run on their own once started, so closeEvent() stops them however the
 * window comes to close.
 */
#include "FirmwareUpdaterProgress.h"

#include "AnimatedProgressIndicator.h"
#include "FloatingWindow.h"
#include "ui_FirmwareUpdaterProgress.h"

#include <QCloseEvent>
#include <QVariantAnimation>

std::unique_ptr<FirmwareUpdaterProgress> FirmwareUpdaterProgress::progress()
{
    return std::unique_ptr<FirmwareUpdaterProgress>(new FirmwareUpdaterProgress);
}

FirmwareUpdaterProgress::FirmwareUpdaterProgress()
    : QWidget(nullptr, Qt::Dialog),
      ui_(std::make_unique<Ui::FirmwareUpdaterProgress>()),
      closing_(new QVariantAnimation(this))
{
    ui_->setupUi(this);
    makeFloating(this);
    closing_->setDuration(static_cast<int>(CloseDelaySeconds * 1000));
    closing_->setStartValue(0.0);
    closing_->setEndValue(1.0);
    connect(closing_, &QVariantAnimation::finished, this, &QWidget::close);
}

FirmwareUpdaterProgress::~FirmwareUpdaterProgress() = default;

AnimatedProgressIndicator *FirmwareUpdaterProgress::slider() const
{
    return ui_->slider;
}

void FirmwareUpdaterProgress::begin()
{
    ui_->slider->setDoubleValue(0.0);
    centerOnScreen(this);
    show();
    raise();
    ui_->slider->animateDoubleValue(1.0, FillSeconds);
}

void FirmwareUpdaterProgress::end()
{
    ui_->slider->animateDoubleValue(1.0, FinishSeconds);
    closing_->start();
}

void FirmwareUpdaterProgress::closeEvent(QCloseEvent *event)
{
    // Closed by hand or at the end: a bar left gliding would only burn frames.
    ui_->slider->stopAnimation();
    // Without this, a window closed by hand during the second after end() and then shown again by
    // begin() would be shut by the old countdown.
    closing_->stop();
    QWidget::closeEvent(event);
}
