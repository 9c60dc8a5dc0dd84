#pragma once
// A PulseAudio server of the test's own: a private runtime folder, one null sink and no
// other module, listening on the socket that PULSE_SERVER names (the process's environment
// is set before it has threads, in QtTestMain.cpp); stopped with the object. parec records the
// sink's monitor, so what the librarian played can be compared with what it meant to play.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <vector>

class PulseServer {
public:
    // The null sink runs at this rate; the recording is made at the loop's 44 100 Hz, so
    // the server resamples both ways.
    static constexpr int SinkRate = 48000;
    static constexpr int RecordingRate = 44100;

    // Starts the server; false when it does not answer within a generous wait.
    bool start();
    ~PulseServer();

    bool startRecording();
    // Stereo frames recorded so far, in 16-bit samples.
    uint64_t recordedFrames() const;
    // Ends the recording: its left channel, -1 to 1.
    std::vector<double> stopRecording();

    QString log() const;

private:
    bool answers() const;
    QProcessEnvironment environment() const;
    // The socket's path in PULSE_SERVER, empty when it names none.
    static QString socket();

    QTemporaryDir folder_;
    QProcess server_;
    QProcess recorder_;
};
