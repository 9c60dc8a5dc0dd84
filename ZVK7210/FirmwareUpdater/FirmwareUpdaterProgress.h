#pragma once
// The small window shown while the device is being flashed. Its bar fills over 13 seconds
// whatever the device does; the install flow ends it when the device has answered.

#include <QWidget>

#include <memory>

class AnimatedProgressIndicator;
class QVariantAnimation;
namespace Ui {
class FirmwareUpdaterProgress;
}

class FirmwareUpdaterProgress : public QWidget {
    Q_OBJECT

public:
    static constexpr double FillSeconds = 13.0;
    static constexpr double FinishSeconds = 0.5;
    static constexpr double CloseDelaySeconds = 1.0;

    static std::unique_ptr<FirmwareUpdaterProgress> progress();
    ~FirmwareUpdaterProgress() override;

    // Shows the window with an empty bar that starts filling.
    void begin();
    // Finishes the bar and closes the window a second later.
    void end();

    AnimatedProgressIndicator *slider() const;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    FirmwareUpdaterProgress();
    std::unique_ptr<Ui::FirmwareUpdaterProgress> ui_;
    // The second from the end to the window's closing, timed as the bar's glide is, on Qt's
    // animation clock (an animation of nothing: a pause alone runs on a timer of its own).
    QVariantAnimation *closing_;
};
