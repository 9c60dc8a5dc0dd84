#pragma once
// Plays one WAV file of the device's format at a time on the user's default audio output
// (PipeWire or PulseAudio through Qt Multimedia), streaming it from the disk.

#include <QAudioSink>
#include <QMediaDevices>
#include <QObject>
#include <QString>
#include <QTimer>

#include <filesystem>
#include <memory>

class WaveSource;

class Player : public QObject {
    Q_OBJECT

public:
    Player();
    ~Player() override;

    // Why nothing can be played now; empty while there is an output.
    QString unavailableReason() const;
    // Stops what plays and starts the file; false, with nothing playing, when the file
    // cannot be read or the output cannot take it.
    bool play(const std::filesystem::path &file);
    // Nothing more is heard; stopped() follows when something was playing.
    void stop();
    bool playing() const { return sink_ != nullptr; }
    // The share of the file heard so far, 0 to 1.
    double position() const;

signals:
    // The file ended or playback was stopped.
    void stopped();
    // An output came or went.
    void availabilityChanged();

private:
    void sinkStateChanged(QAudio::State state);
    // Once the whole file is with the output, what it still buffers is heard before the end.
    void drain();
    void retire();

    QMediaDevices devices_;
    std::unique_ptr<WaveSource> source_;
    std::unique_ptr<QAudioSink> sink_;
    QTimer draining_;
    qint64 drainedUSecs_ = -1;
    int stalledChecks_ = 0;
};
