#pragma once
// The space meter under the rows: a bar that fills with the used part of the device's
// 24 minutes, green, orange below 241 s left and red below 61 s, and the time left as
// "Space remaining: 23 min, 50 sec".

#include <QCoreApplication>
#include <QPointer>

#include <cstdint>

class ImageView;
class QLabel;

class SpaceMeter {
    Q_DECLARE_TR_FUNCTIONS(SpaceMeter)

public:
    SpaceMeter(ImageView *bar, ImageView *track, QLabel *caption);

    // Shows that many frames used, at most the device's capacity.
    void setMeterValueAndCaption(uint64_t usedFrames);
    // Empty and full time left; shown while a device is there, hidden while none is.
    void reset(bool shown);
    // No bar, and a caption saying the device's space cannot be known: it is in update mode.
    void showUnavailable();

private:
    void showCaption(const QString &caption);
    QPointer<ImageView> bar_;
    QPointer<ImageView> track_;
    QPointer<QLabel> caption_;
};
