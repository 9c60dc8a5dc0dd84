#include "Player.h"

#include "WaveSource.h"

#include <ZVKDevice/ZVKLoopFormat.h>

#include <QAudioDevice>

#include <algorithm>

namespace {

// The loop's own precision first; the output converts to what it plays.
// How often the end of playback is looked for, in milliseconds, and how many looks without
// progress mean the output has stopped of its own.
constexpr int DrainInterval = 20;
constexpr int DrainStalls = 25;
// What the output holds ahead, in seconds: a busy desktop may keep the program from feeding
// it for that long before a gap is heard.
constexpr double BufferSeconds = 0.5;
// How long a stopped output and its file are kept, in milliseconds (see retire()).
constexpr int RetireDelay = 5000;

constexpr QAudioFormat::SampleFormat PreferredFormats[] = {QAudioFormat::Int32, QAudioFormat::Float,
                                                           QAudioFormat::Int16};

} // namespace

Player::Player()
{
    connect(&devices_, &QMediaDevices::audioOutputsChanged, this, &Player::availabilityChanged);
    draining_.setInterval(DrainInterval);
    connect(&draining_, &QTimer::timeout, this, &Player::drain);
}

Player::~Player()
{
    stop();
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
    const QAudioDevice output = QMediaDevices::defaultAudioOutput();
    if (output.isNull())
        return false;
    QAudioFormat format;
    format.setSampleRate(int(ZVKLoopFormat::SampleRate));
    format.setChannelCount(ZVKLoopFormat::Channels);
    format.setChannelConfig(QAudioFormat::ChannelConfigStereo);
    const auto supported = std::find_if(std::begin(PreferredFormats), std::end(PreferredFormats), [&](auto sample) {
        format.setSampleFormat(sample);
        return output.isFormatSupported(format);
    });
    if (supported == std::end(PreferredFormats))
        return false;
    format.setSampleFormat(*supported);
    source_ = WaveSource::open(file, *supported);
    if (!source_)
        return false;
    sink_ = std::make_unique<QAudioSink>(output, format);
    sink_->setBufferSize(format.bytesForDuration(qint64(BufferSeconds * 1e6)));
    connect(sink_.get(), &QAudioSink::stateChanged, this, &Player::sinkStateChanged);
    sink_->start(source_.get());
    if (sink_->error() != QAudio::NoError) {
        retire();
        return false;
    }
    return true;
}

void Player::stop()
{
    if (!sink_)
        return;
    draining_.stop();
    // Disconnected first: the sink reports its own stop, which is this one.
    sink_->disconnect(this);
    sink_->stop();
    retire();
    emit stopped();
}

// PulseAudio's thread may still report on a stream for a moment after it was stopped, to
// the output it was made for, which reads the file: deleting both at once crashed the
// program now and then at the end of a loop. They go a while later, or with the player.
void Player::retire()
{
    struct Retired {
        std::unique_ptr<WaveSource> source;
        std::unique_ptr<QAudioSink> sink;
    };
    auto retired = std::make_shared<Retired>(Retired{std::move(source_), std::move(sink_)});
    QTimer::singleShot(RetireDelay, this, [retired] {});
}

double Player::position() const
{
    if (!sink_ || !source_)
        return 0;
    const double seconds = double(sink_->processedUSecs()) / 1e6;
    return std::clamp(seconds * ZVKLoopFormat::SampleRate / double(source_->frames()), 0.0, 1.0);
}

// The output runs dry once the whole file has gone to it: that is the end.
void Player::sinkStateChanged(QAudio::State state)
{
    if (!sink_)
        return;
    if (state == QAudio::StoppedState) {
        stop();
    } else if (state == QAudio::IdleState && source_->framesRead() >= source_->frames() && !draining_.isActive()) {
        drainedUSecs_ = -1;
        stalledChecks_ = 0;
        draining_.start();
    }
}

// Stopping at once would cut off the last tenths of a second the output still holds.
void Player::drain()
{
    if (!sink_ || !source_)
        return;
    const qint64 played = sink_->processedUSecs();
    const auto total = qint64(double(source_->frames()) * 1e6 / ZVKLoopFormat::SampleRate);
    stalledChecks_ = played == drainedUSecs_ ? stalledChecks_ + 1 : 0;
    drainedUSecs_ = played;
    if (played >= total || stalledChecks_ >= DrainStalls)
        stop();
}
