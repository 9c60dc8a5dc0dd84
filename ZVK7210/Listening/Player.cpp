#include "Player.h"

#include "WaveSource.h"

#include <ZVKDevice/ZVKLoopFormat.h>

#include <QAudioSink>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <future>
#include <list>
#include <memory>
#include <utility>

namespace {

// How often the output's thread publishes the position and looks for the end of playback,
// in milliseconds, and how many looks without progress mean the output has stopped of its own.
constexpr int DrainInterval = 20;
constexpr int DrainStalls = 25;
// The output's latency, in seconds. The sound server is asked to fit it to its device, and
// PulseAudio keeps about half of it in the device's buffer, so the stream holds about half
// ahead: a loaded machine may keep the output's thread from feeding it for about a second
// before a gap is heard. Stopping drops what it holds, so a long one is never heard late.
constexpr double LatencySeconds = 2.0;
// How long a stopped output and its file are kept, in milliseconds (see Output::retire()).
constexpr int RetireDelay = 5000;
// Starting a stream takes a moment; a sound server that has not started one by then plays
// nothing rather than keep the window frozen.
constexpr auto StartWait = std::chrono::seconds(5);

// The loop's own precision first; the output converts to what it plays.
constexpr QAudioFormat::SampleFormat PreferredFormats[] = {QAudioFormat::Int32, QAudioFormat::Float,
                                                           QAudioFormat::Int16};

} // namespace

// The output's thread, for all of it after the constructor: the sink, the file it pulls
// from, the end of the stream and the streams kept a while after they stopped. It tells
// the player only by posting to it, and never waits on the main thread.
class Player::Output : public QObject {
public:
    // Main thread, before the object moves to the output's thread.
    explicit Output(Player &player) : player_(player)
    {
        ticks_.setInterval(DrainInterval);
        connect(&ticks_, &QTimer::timeout, this, &Output::tick);
    }
    // What plays stops and goes now, with what is retired: the player is going.
    ~Output() override
    {
        if (sink_) {
            sink_->disconnect(this);
            sink_->stop();
        }
    }

    // Stops what plays and starts the file; false when it cannot be read or the output fails.
    bool start(uint64_t stream, const std::filesystem::path &file, const QAudioDevice &device,
               const QAudioFormat &format);
    // Stops the stream if it still plays.
    void stop(uint64_t stream);

private:
    void stateChanged(QAudio::State state);
    void tick();
    // The stream ended of its own: it goes, and the player hears of it.
    void end();
    void discard();
    void retire();

    Player &player_;
    std::unique_ptr<WaveSource> source_;
    std::unique_ptr<QAudioSink> sink_;
    uint64_t stream_ = 0;
    QTimer ticks_{this};
    bool draining_ = false;
    qint64 drainedUSecs_ = -1;
    int stalledChecks_ = 0;

    struct Retired {
        std::unique_ptr<WaveSource> source;
        std::unique_ptr<QAudioSink> sink;
    };
    std::list<Retired> retired_;
};

bool Player::Output::start(uint64_t stream, const std::filesystem::path &file, const QAudioDevice &device,
                           const QAudioFormat &format)
{
    discard();
    source_ = WaveSource::open(file, format.sampleFormat());
    if (!source_)
        return false;
    sink_ = std::make_unique<QAudioSink>(device, format);
    sink_->setBufferSize(format.bytesForDuration(qint64(LatencySeconds * 1e6)));
    connect(sink_.get(), &QAudioSink::stateChanged, this, &Output::stateChanged);
    stream_ = stream;
    draining_ = false;
    player_.position_.store(0.0, std::memory_order_relaxed);
    sink_->start(source_.get());
    // A stream that stopped at once has already gone through end().
    if (!sink_ || sink_->error() != QAudio::NoError) {
        discard();
        return false;
    }
    ticks_.start();
    return true;
}

void Player::Output::stop(uint64_t stream)
{
    if (stream == stream_)
        discard();
}

// The output runs dry once the whole file has gone to it: that is the end.
void Player::Output::stateChanged(QAudio::State state)
{
    if (!sink_)
        return;
    if (state == QAudio::StoppedState) {
        end();
    } else if (state == QAudio::IdleState && source_->framesRead() >= source_->frames() && !draining_) {
        draining_ = true;
        drainedUSecs_ = -1;
        stalledChecks_ = 0;
    }
}

// Stopping at the output's first idle report would cut off the last tenths of a second it
// still holds.
void Player::Output::tick()
{
    if (!sink_ || !source_)
        return;
    const qint64 played = sink_->processedUSecs();
    const auto total = qint64(double(source_->frames()) * 1e6 / ZVKLoopFormat::SampleRate);
    player_.position_.store(std::clamp(double(played) / double(total), 0.0, 1.0), std::memory_order_relaxed);
    if (!draining_)
        return;
    stalledChecks_ = played == drainedUSecs_ ? stalledChecks_ + 1 : 0;
    drainedUSecs_ = played;
    if (played >= total || stalledChecks_ >= DrainStalls)
        end();
}

void Player::Output::end()
{
    const uint64_t stream = stream_;
    discard();
    QMetaObject::invokeMethod(
        &player_, [player = &player_, stream] { player->ended(stream); }, Qt::QueuedConnection);
}

void Player::Output::discard()
{
    ticks_.stop();
    stream_ = 0;
    if (sink_) {
        // Disconnected first: the sink reports its own stop, which is this one.
        sink_->disconnect(this);
        sink_->stop();
    }
    if (sink_ || source_)
        retire();
}

// PulseAudio's thread may still report on a stream for a moment after it was stopped, to
// the output it was made for, which reads the file: deleting both at once crashed the
// program now and then at the end of a loop. They go a while later, or with the player,
// on this thread either way.
void Player::Output::retire()
{
    const auto retired = retired_.insert(retired_.end(), Retired{std::move(source_), std::move(sink_)});
    QTimer::singleShot(RetireDelay, this, [this, retired] { retired_.erase(retired); });
}

Player::Player()
{
    connect(&devices_, &QMediaDevices::audioOutputsChanged, this, &Player::availabilityChanged);
    output_ = new Output(*this);
    output_->moveToThread(&thread_);
    // Deleted on its own thread as the thread ends.
    connect(&thread_, &QThread::finished, output_, &QObject::deleteLater);
    thread_.setObjectName(QStringLiteral("Listening output"));
    thread_.start();
}

Player::~Player()
{
    stop();
    // What the output's thread posted here meanwhile goes with this object, unheard.
    thread_.quit();
    thread_.wait();
}

QString Player::unavailableReason() const
{
    if (QMediaDevices::defaultAudioOutput().isNull())
        return tr("Listening needs an audio output, and none is available.");
    return QString();
}

bool Player::play(const std::filesystem::path &file)
{
    stop();
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull())
        return false;
    QAudioFormat format;
    format.setSampleRate(int(ZVKLoopFormat::SampleRate));
    format.setChannelCount(ZVKLoopFormat::Channels);
    format.setChannelConfig(QAudioFormat::ChannelConfigStereo);
    const auto supported = std::find_if(std::begin(PreferredFormats), std::end(PreferredFormats), [&](auto sample) {
        format.setSampleFormat(sample);
        return device.isFormatSupported(format);
    });
    if (supported == std::end(PreferredFormats))
        return false;
    format.setSampleFormat(*supported);

    const uint64_t stream = ++streams_;
    auto started = std::make_shared<std::promise<bool>>();
    std::future<bool> result = started->get_future();
    QMetaObject::invokeMethod(output_, [output = output_, stream, file, device, format, started] {
        started->set_value(output->start(stream, file, device, format));
    });
    // The output's thread never waits on this one, so the wait is only as long as the start.
    if (result.wait_for(StartWait) != std::future_status::ready || !result.get()) {
        // A start that comes after all is stopped as soon as it is done.
        QMetaObject::invokeMethod(output_, [output = output_, stream] { output->stop(stream); });
        return false;
    }
    playing_ = stream;
    return true;
}

void Player::stop()
{
    if (!playing_)
        return;
    const uint64_t stream = std::exchange(playing_, 0);
    QMetaObject::invokeMethod(output_, [output = output_, stream] { output->stop(stream); });
    emit stopped();
}

double Player::position() const
{
    return playing_ ? position_.load(std::memory_order_relaxed) : 0.0;
}

void Player::ended(uint64_t stream)
{
    if (stream == playing_)
        stop();
}
