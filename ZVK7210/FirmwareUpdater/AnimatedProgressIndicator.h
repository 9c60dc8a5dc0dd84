#pragma once
// A progress bar whose fraction (0 to 1.0) can glide to a new value instead of jumping.

#include <QProgressBar>

class QPropertyAnimation;

class AnimatedProgressIndicator : public QProgressBar {
    Q_OBJECT
    // The animation writes through showValue, so that its own steps do not stop it.
    Q_PROPERTY(double doubleValue READ doubleValue WRITE showValue)

public:
    explicit AnimatedProgressIndicator(QWidget *parent = nullptr);

    double doubleValue() const;
    // Jumps to the fraction at once, stopping a glide under way.
    void setDoubleValue(double value);
    // Glides steadily from the fraction shown now to value over the given seconds.
    void animateDoubleValue(double value, double seconds);
    void stopAnimation();

private:
    void showValue(double value);
    QPropertyAnimation *animation_;
};
