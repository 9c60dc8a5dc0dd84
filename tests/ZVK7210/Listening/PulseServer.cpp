/*
 * Runs a PulseAudio server in a temporary folder with a null sink, and records what is played into
 * that sink. start() comes first and returns once the server answers; startRecording() then lets
 * parec write the sink's monitor to a raw file. That file is the shared state of a recording: its
 * growing size serves as the clock in recordedFrames(), and stopRecording() ends parec and turns
 * the file into samples. The server, the probe and the recorder run with the same environment, so
 * they meet at the same socket.
 */
#include "PulseServer.h"

#include "WaitUntil.h"

#include <QFile>
#include <QFileInfo>

namespace {

// In seconds; it limits the start of each process, the wait for the server's first answer and the
// wait for the first recorded audio separately.
constexpr double StartWait = 60.0;

} // namespace

QProcessEnvironment PulseServer::environment() const
{
    // Starting from the system's environment passes PULSE_SERVER on, by which pactl and parec find
    // the socket. The folders replaced below keep the server's files out of the user's own.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString runtime = folder_.filePath(QStringLiteral("runtime"));
    environment.insert(QStringLiteral("HOME"), folder_.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"), runtime + QStringLiteral("/pulse"));
    environment.insert(QStringLiteral("PULSE_STATE_PATH"), folder_.filePath(QStringLiteral("state")));
    return environment;
}

bool PulseServer::start()
{
    // Without a unix socket in PULSE_SERVER there is no address on which the server and its
    // clients could meet.
    if (!folder_.isValid() || socket().isEmpty())
        return false;
    // A runtime directory is expected to be accessible to its owner only.
    QFile::setPermissions(folder_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir(folder_.path()).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(folder_.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    server_.setProcessEnvironment(environment());
    server_.setProcessChannelMode(QProcess::MergedChannels);
    // -n skips the default configuration, so only the two modules named here are loaded. Staying
    // in the foreground keeps the server a child whose state can be watched, and the idle time of
    // -1 keeps it running while no client is connected.
    server_.start(QStringLiteral("pulseaudio"),
                  {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                   QStringLiteral("--use-pid-file=no"), QStringLiteral("--system=no"),
                   QStringLiteral("--disable-shm=yes"), QStringLiteral("--log-target=stderr"),
                   QStringLiteral("--load=module-null-sink sink_name=zvk_test rate=%1").arg(SinkRate),
                   QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=%1").arg(socket())});
    if (!server_.waitForStarted(int(StartWait * 1000)))
        return false;
    // A started process may not have its socket ready yet, so it is probed until it answers. The
    // wait also ends early if the server exits, which is why its state is looked at once more.
    if (!waitUntil([this] { return server_.state() != QProcess::Running || answers(); }, StartWait)
        || server_.state() != QProcess::Running)
        return false;
    return true;
}

QString PulseServer::socket()
{
    const QString server = qEnvironmentVariable("PULSE_SERVER");
    // "unix:/tmp/pulse" gives "/tmp/pulse"; any other form gives an empty string, which start()
    // refuses.
    return server.startsWith(QStringLiteral("unix:")) ? server.mid(5) : QString();
}

bool PulseServer::answers() const
{
    QProcess info;
    info.setProcessEnvironment(environment());
    info.start(QStringLiteral("pactl"), {QStringLiteral("info")});
    return info.waitForFinished(10'000) && info.exitStatus() == QProcess::NormalExit && info.exitCode() == 0;
}

PulseServer::~PulseServer()
{
    // The recorder is a client of the server, so it is ended first. Each process gets ten seconds
    // to leave by itself before it is killed.
    for (QProcess *process : {&recorder_, &server_}) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(10'000)) {
            process->kill();
            process->waitForFinished(10'000);
        }
    }
}

bool PulseServer::startRecording()
{
    recorder_.setProcessEnvironment(environment());
    // The file is truncated when parec starts, so each recording counts from frame 0.
    recorder_.setStandardOutputFile(folder_.filePath(QStringLiteral("recording.raw")));
    recorder_.start(QStringLiteral("parec"),
                    {QStringLiteral("--device=zvk_test.monitor"), QStringLiteral("--rate=%1").arg(RecordingRate),
                     QStringLiteral("--channels=2"), QStringLiteral("--format=s16le"), QStringLiteral("--raw"),
                     QStringLiteral("--latency-msec=20")});
    if (!recorder_.waitForStarted(int(StartWait * 1000)))
        return false;
    // Recording for a fifth of a second already: the stream flows before anything plays.
    return waitUntil([this] { return recordedFrames() >= RecordingRate / 5; }, StartWait);
}

uint64_t PulseServer::recordedFrames() const
{
    // Two channels of 16 bits make 4 bytes a frame: 176,400 bytes are 44,100 frames. A missing
    // file has size 0 and gives 0.
    return uint64_t(QFileInfo(folder_.filePath(QStringLiteral("recording.raw"))).size()) / 4;
}

std::vector<double> PulseServer::stopRecording()
{
    recorder_.terminate();
    // The file is read only after parec has had time to write out what it still holds.
    recorder_.waitForFinished(10'000);
    QFile file(folder_.filePath(QStringLiteral("recording.raw")));
    std::vector<double> left;
    if (!file.open(QIODevice::ReadOnly))
        return left;
    const QByteArray bytes = file.readAll();
    for (qsizetype at = 0; at + 4 <= bytes.size(); at += 4) {
        // Joins the left channel's low and high byte and skips the right channel's two. The bytes
        // 00 40 make 16384, which is 0.5; 00 80 make -32768, which is -1.
        const auto sample = int16_t(uint16_t(uint8_t(bytes[at])) | uint16_t(uint8_t(bytes[at + 1])) << 8);
        left.push_back(sample / 32768.0);
    }
    return left;
}

QString PulseServer::log() const
{
    // Reading takes the output away, so a second call returns only what has come since. The
    // channels are merged, so the log written to stderr is included.
    return QString::fromLocal8Bit(const_cast<QProcess &>(server_).readAll());
}
