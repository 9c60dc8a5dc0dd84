#include "FirmwareUpdaterProgress.h"

#include "AnimatedProgressIndicator.h"
#include "FloatingWindow.h"
#include "ui_FirmwareUpdaterProgress.h"

#include <QCloseEvent>
#include <QTimer>

std::unique_ptr<FirmwareUpdaterProgress> FirmwareUpdaterProgress::progress()
{
    return std::unique_ptr<FirmwareUpdaterProgress>(new FirmwareUpdaterProgress);
}

FirmwareUpdaterProgress::FirmwareUpdaterProgress()
    : QWidget(nullptr, Qt::Dialog), ui_(std::make_unique<Ui::FirmwareUpdaterProgress>())
{
    ui_->setupUi(this);
    makeFloating(this);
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
    QTimer::singleShot(static_cast<int>(CloseDelaySeconds * 1000), this, &QWidget::close);
}

void FirmwareUpdaterProgress::closeEvent(QCloseEvent *event)
{
    // Closed by hand or at the end: a bar left gliding would only burn frames.
    ui_->slider->stopAnimation();
    QWidget::closeEvent(event);
}
