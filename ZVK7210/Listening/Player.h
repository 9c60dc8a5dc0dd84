#pragma once
// Plays one WAV file of the device's format at a time on the user's default audio output
// (PipeWire or PulseAudio through Qt Multimedia), streaming it from the disk. The output
// and the file it reads live on a thread of the player's own, with its own event loop, so
// a busy window is never a gap in what is heard. That thread never waits on the main thread.

#include <QAudioDevice>
#include <QAudioFormat>
#include <QMediaDevices>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <filesystem>

class Player : public QObject {
    Q_OBJECT

public:
    // Main thread, as is every member here; starts the output's thread.
    Player();
    // Stops what plays and waits for the output's thread to end; the output and what it
    // holds are deleted there as it ends.
    ~Player() override;

    // Why nothing can be played now; empty while there is an output.
    QString unavailableReason() const;
    // Stops what plays and starts the file; false, with nothing playing, when the file
    // cannot be read or the output cannot take it. Waits for the output's thread to start
    // the stream, as long as a stream takes to start and no longer than StartWait.
    bool play(const std::filesystem::path &file);
    // Nothing more is heard; stopped() follows, before this returns, when something was playing.
    void stop();
    bool playing() const { return playing_ != 0; }
    // The share of the file heard so far, 0 to 1, as the output's thread last published it.
    double position() const;

signals:
    // The file ended or playback was stopped.
    void stopped();
    // An output came or went.
    void availabilityChanged();

private:
    // The output's side, on thread_ (Player.cpp).
    class Output;

    // Main thread: the output's thread tells of a stream that ended of its own.
    void ended(uint64_t stream);

    QMediaDevices devices_;
    QThread thread_;
    // Lives on thread_ and is deleted there.
    Output *output_ = nullptr;
    // Each play() is a stream of its own number, so that a late report on an earlier one
    // is told apart. The last one asked for, and the one playing (0: none).
    uint64_t streams_ = 0;
    uint64_t playing_ = 0;
    // Written by the output's thread, read here.
    std::atomic<double> position_ = 0.0;
};
