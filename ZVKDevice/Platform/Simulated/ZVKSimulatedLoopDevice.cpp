/*
 * Plays a loop device in memory, from the driver's connection down to stored audio, firmware and
 * bus time. A control request may start a phase, and the phase decides what the bulk transfers
 * that follow read or write, until its last byte, a stop or a departure from the bus ends it. A
 * bulk transfer first reserves time on the simulated bus and moves its bytes later, when it is
 * waited for, reaped or aborted after its end. The device's state is shared under one mutex, which
 * has to be released before the device leaves or joins the bus. A session number, raised at each
 * departure, cuts off connections opened earlier.
 */
#include <ZVKDevice/ZVKSimulatedLoopDevice.h>

#include <ZVKDevice/ZVKChecksum.h>
#include <ZVKDevice/ZVKLoopFormat.h>
#include <ZVKDevice/ZVKUSBDevice.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

using ZVKLoopFormat::AlignmentBytes;
using ZVKLoopFormat::CapacityFrames;
using ZVKLoopFormat::FrameBytes;

namespace {
// Counts entries of the record, not transfers: a run of equal bulk transfers shares one entry.
constexpr size_t TransferHistoryLimit = 65536;
constexpr size_t VersionTextLength = 4;
constexpr uint64_t ControlPackets = 3; // setup, data and status stages

// Writes the low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void putU32(uint8_t *out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Inverting changes each byte whatever its value, so corrupted data is sure to differ from the
// original.
void invert(std::span<uint8_t> bytes)
{
    for (uint8_t &byte : bytes)
        byte = static_cast<uint8_t>(~byte);
}

// Eight bytes: four fixed characters, then status at 4, stage at 5, counter at 6 and a zero.
std::vector<uint8_t> acknowledgement(int8_t status = 0, int8_t stage = 0, uint8_t counter = 0)
{
    return {'7', '2', '1', '0', static_cast<uint8_t>(status), static_cast<uint8_t>(stage), counter, 0};
}

std::vector<uint8_t> refusal()
{
    return acknowledgement(ZVKUSBRefused);
}

// A Remaining answer has version text where an acknowledgement has its status, and a loop table
// has a tempo there, so a refusal would be read as data.
bool answersWithStatus(uint8_t code)
{
    return code != ZVKUSBCommand::Remaining && code != ZVKUSBCommand::LoopsLow && code != ZVKUSBCommand::LoopsHigh;
}
} // namespace

// The driver's side of one opening of the device. It outlives the device's presence on
// the bus: once the device has left, every transfer fails.
class ZVKSimulatedLoopDevice::Connection final : public ZVKUSBConnection {
public:
    // Runs while openUSB holds the device's mutex, so it must not call a device method that locks.
    Connection(std::shared_ptr<ZVKSimulatedLoopDevice> device, uint64_t session)
        : device_(std::move(device)), session_(session)
    {
    }
    ~Connection() override { device_->closed(session_); }

    ZVKTransferResult control(const ZVKSetupPacket &setup, std::span<uint8_t> data, size_t &transferred) override
    {
        return device_->control(session_, setup, data, transferred);
    }
    ZVKTransferResult readPipe(uint8_t pipe, std::span<uint8_t> buffer, size_t &transferred) override
    {
        // A blocking read is the queued path in one go: reserve bus time, let the simulated clock
        // reach the end, move the bytes. moveIn checks the session again because the device may
        // leave between these calls.
        transferred = 0;
        const auto endsAt = device_->submitBulk(session_, Kind::Read, pipe, buffer.size());
        if (!endsAt)
            return ZVKTransferResult::Failure;
        device_->reachOnBus(*endsAt);
        return device_->moveIn(session_, pipe, buffer, transferred);
    }
    ZVKTransferResult writePipe(uint8_t pipe, std::span<const uint8_t> data, size_t &transferred) override
    {
        transferred = 0;
        const auto endsAt = device_->submitBulk(session_, Kind::Write, pipe, data.size());
        if (!endsAt)
            return ZVKTransferResult::Failure;
        device_->reachOnBus(*endsAt);
        return device_->moveOut(session_, pipe, data, transferred);
    }
    bool submitRead(uint8_t pipe, std::span<uint8_t> buffer) override { return queue({Kind::Read, pipe, buffer, {}}); }
    bool submitWrite(uint8_t pipe, std::span<const uint8_t> data) override
    {
        return queue({Kind::Write, pipe, {}, data});
    }
    ZVKBulkCompletion reapPipe(uint8_t pipe) override
    {
        // Transfers of one pipe are reaped in the order they were submitted, whatever is queued on
        // the other pipe. With none queued, an empty completion comes back.
        const auto oldest = std::find_if(queued_.begin(), queued_.end(),
                                         [pipe](const Queued &transfer) { return transfer.pipe == pipe; });
        if (oldest == queued_.end())
            return {};
        // Copied out because erasing invalidates the iterator.
        Queued transfer = *oldest;
        queued_.erase(oldest);
        device_->reachOnBus(transfer.endsAt);
        // A transfer that an abort has ended already has its outcome; completing it again would
        // move bytes a second time.
        return transfer.ended ? *transfer.ended : complete(transfer);
    }
    void abortPipe(uint8_t pipe) override
    {
        device_->recordPipeEvent(session_, Kind::Abort, pipe);
        for (Queued &transfer : queued_) {
            // Skipping ended transfers keeps the outcome of an earlier abort when the pipe is
            // aborted twice before reaping.
            if (transfer.pipe != pipe || transfer.ended)
                continue;
            // A transfer whose bus time has passed really took place, so it keeps its bytes even
            // though nobody has reaped it; the rest end as time-outs with nothing moved. Without
            // bus timing nothing counts as over, and the abort cancels whatever is still pending
            // on the pipe.
            if (device_->overOnBus(transfer.endsAt)) {
                transfer.ended = complete(transfer);
            } else {
                transfer.ended = ZVKBulkCompletion{ZVKTransferResult::Timeout, 0};
                transfer.endsAt = 0;
            }
        }
        // Gives back the slots the cancelled transfers had reserved, so the next submission need
        // not wait behind them.
        device_->releaseBus();
    }
    void clearPipeStall(uint8_t pipe) override
    {
        device_->recordPipeEvent(session_, ZVKSimulatedTransfer::Kind::ClearStall, pipe);
    }
    void clearPipeStallBothEnds(uint8_t pipe) override
    {
        device_->recordPipeEvent(session_, ZVKSimulatedTransfer::Kind::ClearStallBothEnds, pipe);
    }

private:
    using Kind = ZVKSimulatedTransfer::Kind;
    // Holds views, not copies. The caller's buffer must stay alive until the transfer is reaped,
    // and a write's bytes are read when it completes, not when it is submitted.
    struct Queued {
        Kind kind = Kind::Read;
        uint8_t pipe = 0;
        std::span<uint8_t> in;        // a read's buffer
        std::span<const uint8_t> out; // a write's bytes
        // Simulated nanoseconds; 0 when there is no bus timing, and after an abort has cancelled
        // the transfer.
        uint64_t endsAt = 0;
        std::optional<ZVKBulkCompletion> ended; // set by an abort
    };

    bool queue(Queued transfer)
    {
        const size_t length = transfer.kind == Kind::Read ? transfer.in.size() : transfer.out.size();
        const auto endsAt = device_->submitBulk(session_, transfer.kind, transfer.pipe, length);
        // A refused submission leaves no entry behind, so there is nothing to reap for it.
        if (!endsAt)
            return false;
        transfer.endsAt = *endsAt;
        queued_.push_back(transfer);
        return true;
    }

    // Moves the transfer's bytes now that it is over.
    ZVKBulkCompletion complete(const Queued &transfer)
    {
        ZVKBulkCompletion completion;
        completion.result = transfer.kind == Kind::Read
                                ? device_->moveIn(session_, transfer.pipe, transfer.in, completion.transferred)
                                : device_->moveOut(session_, transfer.pipe, transfer.out, completion.transferred);
        return completion;
    }

    std::shared_ptr<ZVKSimulatedLoopDevice> device_;
    uint64_t session_;
    std::deque<Queued> queued_;
};

ZVKSimulatedLoop ZVKSimulatedLoop::withAudio(std::vector<uint8_t> audio, uint8_t tempo, uint8_t channel)
{
    ZVKSimulatedLoop loop;
    // Has to be computed before the audio is moved away. A trailing partial frame stays in the
    // audio but is not counted.
    loop.samples = static_cast<uint32_t>(audio.size() / FrameBytes);
    loop.tempo = tempo;
    loop.channel = channel;
    loop.audio = std::move(audio);
    return loop;
}

ZVKSimulatedLoopDevice::ZVKSimulatedLoopDevice() = default;
ZVKSimulatedLoopDevice::~ZVKSimulatedLoopDevice() = default;

ZVKMatching ZVKSimulatedLoopDevice::identity() const
{
    return {false, 0x308A, 0x0104};
}

std::unique_ptr<ZVKUSBConnection> ZVKSimulatedLoopDevice::openUSB()
{
    std::lock_guard guard(mutex_);
    // One opening at a time: a second caller gets null until the first connection is destroyed or
    // the device leaves the bus.
    if (!pluggedIn_ || refusesOpen_ || open_)
        return nullptr;
    open_ = true;
    // The connection shares ownership, so the device must itself be held by a shared_ptr; it then
    // lives at least as long as its connections.
    return std::make_unique<Connection>(std::static_pointer_cast<ZVKSimulatedLoopDevice>(shared_from_this()), session_);
}

void ZVKSimulatedLoopDevice::closed(uint64_t session)
{
    std::lock_guard guard(mutex_);
    // A connection from before an unplug may be destroyed after the device was opened anew;
    // without this test it would mark the newer opening as closed.
    if (session == session_)
        open_ = false;
}

// --- On the bus ---

void ZVKSimulatedLoopDevice::plugIn(const std::shared_ptr<ZVKSimulatedPlatform> &platform)
{
    {
        // The device counts as plugged in before it is attached, so an open that follows at once
        // is not turned away. The lock ends before attach because openUSB takes the same mutex.
        std::lock_guard guard(mutex_);
        platform_ = platform;
        pluggedIn_ = true;
    }
    platform->attach(shared_from_this());
}

void ZVKSimulatedLoopDevice::unplug()
{
    leaveBus(false);
}

// Must be called without mutex_, which it takes itself and releases before it talks to the
// platform. Stage, loops and firmware survive, as they would in flash; the opening and the running
// phase do not.
void ZVKSimulatedLoopDevice::leaveBus(bool comeBack)
{
    std::shared_ptr<ZVKSimulatedPlatform> platform;
    {
        std::lock_guard guard(mutex_);
        // A second departure stops here, so the platform sees one detach for each time the device
        // was on the bus.
        if (!pluggedIn_)
            return;
        pluggedIn_ = false;
        open_ = false;
        // From here on, calls made with the old session number fail, even once the device is back.
        ++session_;
        // A loop that has arrived in part is dropped, since its slot was already emptied for it.
        if (phase_ == Phase::TakingLoop)
            loops_.erase(phaseSlot_);
        phase_ = Phase::Idle;
        platform = platform_.lock();
    }
    // With the platform gone there is nowhere to leave from or return to, so comeBack has no
    // effect.
    if (!platform)
        return;
    platform->detach(shared_from_this());
    if (comeBack)
        plugIn(platform);
}

bool ZVKSimulatedLoopDevice::isPluggedIn() const
{
    std::lock_guard guard(mutex_);
    return pluggedIn_;
}

void ZVKSimulatedLoopDevice::setRefusesOpen(bool refuses)
{
    std::lock_guard guard(mutex_);
    refusesOpen_ = refuses;
}

// --- State ---

char ZVKSimulatedLoopDevice::stage() const
{
    std::lock_guard guard(mutex_);
    return stage_;
}

void ZVKSimulatedLoopDevice::setStage(char stage)
{
    std::lock_guard guard(mutex_);
    stage_ = stage;
}

std::string ZVKSimulatedLoopDevice::versionText() const
{
    std::lock_guard guard(mutex_);
    return versionText_;
}

void ZVKSimulatedLoopDevice::setVersionText(std::string text)
{
    std::lock_guard guard(mutex_);
    versionText_ = std::move(text);
}

void ZVKSimulatedLoopDevice::setVersionAfterUpdate(std::string text)
{
    std::lock_guard guard(mutex_);
    versionAfterUpdate_ = std::move(text);
}

void ZVKSimulatedLoopDevice::setBusy(bool busy)
{
    std::lock_guard guard(mutex_);
    busy_ = busy;
}

void ZVKSimulatedLoopDevice::setCounter(uint8_t counter)
{
    std::lock_guard guard(mutex_);
    counter_ = counter;
}

void ZVKSimulatedLoopDevice::setLoop(uint8_t slot, ZVKSimulatedLoop loop)
{
    std::lock_guard guard(mutex_);
    loops_[slot] = std::move(loop);
}

void ZVKSimulatedLoopDevice::clearLoop(uint8_t slot)
{
    std::lock_guard guard(mutex_);
    loops_.erase(slot);
}

std::optional<ZVKSimulatedLoop> ZVKSimulatedLoopDevice::loop(uint8_t slot) const
{
    std::lock_guard guard(mutex_);
    const auto found = loops_.find(slot);
    // A slot whose new audio is still arriving has an entry with 0 samples, and counts as empty
    // here.
    if (found == loops_.end() || found->second.samples == 0)
        return std::nullopt;
    return found->second;
}

// Takes no lock; callers hold mutex_. Frames are counted from samples, so a loop still arriving
// adds nothing.
uint64_t ZVKSimulatedLoopDevice::storedFrames() const
{
    uint64_t frames = 0;
    for (const auto &[slot, loop] : loops_)
        frames += loop.samples;
    return frames;
}

uint32_t ZVKSimulatedLoopDevice::remaining() const
{
    std::lock_guard guard(mutex_);
    const uint64_t used = storedFrames();
    // setLoop does not check capacity, so the stored total can exceed it; the subtraction would
    // then wrap to a huge number.
    return used >= CapacityFrames ? 0 : static_cast<uint32_t>(CapacityFrames - used);
}

std::vector<uint8_t> ZVKSimulatedLoopDevice::generateAudio(uint32_t frames, double frequency, uint32_t seed)
{
    constexpr double Amplitude = 0.5 * 8388607.0;
    constexpr double SampleRate = ZVKLoopFormat::SampleRate;
    std::vector<uint8_t> audio(static_cast<size_t>(frames) * FrameBytes);
    // Xorshift never leaves zero, so a zero seed would give silence instead of noise.
    uint32_t noise = seed ? seed : 1;
    const auto sample = [&](uint32_t frame, double phase) {
        if (frequency == 0.0) {
            // xorshift32: cheap, deterministic, full-band noise.
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            // The shift leaves values from -4,194,304 to 4,194,303, half of the 24-bit range and
            // so about as loud as the sine. The phase is ignored: the two channels differ because
            // each takes the next random value.
            return static_cast<int32_t>(static_cast<int32_t>(noise) >> 9);
        }
        return static_cast<int32_t>(Amplitude
                                    * std::sin(2.0 * std::numbers::pi * frequency * frame / SampleRate + phase));
    };
    uint8_t *out = audio.data();
    for (uint32_t frame = 0; frame < frames; ++frame) {
        // The right channel runs a little behind the left, so the loop sounds wide.
        for (const double phase : {0.0, 0.25}) {
            // The conversion to unsigned keeps the two's complement bits, and the low three bytes
            // are stored lowest first: -2 becomes FE FF FF. Two channels fill 6 bytes per frame.
            const auto value = static_cast<uint32_t>(sample(frame, phase));
            *out++ = static_cast<uint8_t>(value);
            *out++ = static_cast<uint8_t>(value >> 8);
            *out++ = static_cast<uint8_t>(value >> 16);
        }
    }
    return audio;
}

void ZVKSimulatedLoopDevice::preloadDemoLoops()
{
    struct Demo {
        uint8_t slot;
        double seconds;
        double frequency;
        uint8_t tempo;
    };
    // A frequency of 0.0, as in slot 3, selects noise. The slot number is the seed, so the demo
    // audio is the same on each run.
    for (const Demo demo :
         {Demo{1, 2.0, 440.0, 120}, Demo{2, 4.0, 220.0, 90}, Demo{3, 1.0, 0.0, 140}, Demo{4, 3.0, 659.25, 100}}) {
        const auto frames = static_cast<uint32_t>(demo.seconds * ZVKLoopFormat::SampleRate);
        // setLoop locks for itself, so this method must not hold mutex_.
        setLoop(demo.slot, ZVKSimulatedLoop::withAudio(generateAudio(frames, demo.frequency, demo.slot), demo.tempo));
    }
}

std::vector<uint8_t> ZVKSimulatedLoopDevice::installedFirmware() const
{
    std::lock_guard guard(mutex_);
    return installedFirmware_;
}

unsigned ZVKSimulatedLoopDevice::firmwareUpdates() const
{
    std::lock_guard guard(mutex_);
    return firmwareUpdates_;
}

// --- Faults ---

void ZVKSimulatedLoopDevice::setCommandFault(uint8_t code, ZVKSimulatedFault fault, unsigned times)
{
    std::lock_guard guard(mutex_);
    // Replaces a fault already set for this code. The count goes down with each matching request,
    // and the fault is removed when it reaches zero; Always is exempt.
    commandFaults_[code] = {fault, times};
}

void ZVKSimulatedLoopDevice::setBulkFault(uint8_t pipe, uint64_t chunk, ZVKSimulatedFault fault)
{
    std::lock_guard guard(mutex_);
    // One fault per pipe, placed by its chunk number within a phase, counted from 0.
    bulkFaults_[pipe] = {chunk, fault};
}

void ZVKSimulatedLoopDevice::clearFaults()
{
    std::lock_guard guard(mutex_);
    commandFaults_.clear();
    bulkFaults_.clear();
}

bool ZVKSimulatedLoopDevice::faultsPending() const
{
    std::lock_guard guard(mutex_);
    return !commandFaults_.empty() || !bulkFaults_.empty();
}

// The caller holds mutex_. Called once per bulk transfer in a phase, even with no fault set,
// because it also keeps the position.
std::optional<ZVKSimulatedFault> ZVKSimulatedLoopDevice::takeBulkFault(uint8_t pipe, size_t length)
{
    constexpr uint64_t ChunkBytes = 1024;
    const uint64_t first = phaseAsked_;
    // Counts bytes asked for, not bytes moved, so short and failed transfers advance it too. A
    // fault therefore hits the same request however the earlier ones ended.
    phaseAsked_ += length;
    const auto found = bulkFaults_.find(pipe);
    if (found == bulkFaults_.end())
        return std::nullopt;
    // Chunk 3 starts at byte 3072. With transfers of 2048 bytes, the first covers 0 to 2047 and
    // misses; the second covers 2048 to 4095, takes the fault and removes it, so a retry gets
    // through.
    const uint64_t faulted = found->second.chunk * ChunkBytes;
    if (faulted < first || faulted >= phaseAsked_)
        return std::nullopt;
    const ZVKSimulatedFault fault = found->second.fault;
    bulkFaults_.erase(found);
    return fault;
}

// --- Bus timing ---

ZVKSimulatedBusTiming ZVKSimulatedBusTiming::highSpeed(uint64_t completionNanoseconds)
{
    return {125'000, 13, 512, completionNanoseconds};
}

ZVKSimulatedBusTiming ZVKSimulatedBusTiming::fullSpeed(uint64_t completionNanoseconds)
{
    return {1'000'000, 19, 64, completionNanoseconds};
}

double ZVKSimulatedBusTiming::wireBytesPerSecond() const
{
    // High speed gives 13 * 512 bytes per 125,000 ns, or 53,248,000 bytes per second; full speed
    // gives 19 * 64 per 1,000,000 ns, or 1,216,000. Completion time is left out.
    return double(packetsPerFrame) * packetBytes * 1e9 / double(frameNanoseconds);
}

void ZVKSimulatedLoopDevice::setBusTiming(std::optional<ZVKSimulatedBusTiming> timing)
{
    std::lock_guard guard(mutex_);
    timing_ = timing;
    // Slot numbers depend on the frame length, so clock and reservations start over with new
    // timing.
    hostNanoseconds_ = 0;
    busFreePacket_ = 0;
}

double ZVKSimulatedLoopDevice::busSeconds() const
{
    std::lock_guard guard(mutex_);
    return double(hostNanoseconds_) / 1e9;
}

// Packet slot p is the (p mod n)-th of the n slots of frame p / n, and ends at the
// (p mod n + 1)-th n-th of that frame.
uint64_t ZVKSimulatedLoopDevice::scheduleOnBus(uint64_t packets)
{
    // The caller holds mutex_, has made sure that timing_ is set and passes at least one packet;
    // zero would put the last slot before the first.
    const uint64_t frame = timing_->frameNanoseconds;
    const uint64_t perFrame = timing_->packetsPerFrame;
    // A new transfer cannot use the frame already running.
    const uint64_t nextFrame = hostNanoseconds_ / frame + 1;
    // Work queued behind a reserved transfer follows it without a gap, while a host that waits for
    // each transfer loses the rest of a frame every time.
    const uint64_t first = std::max(nextFrame * perFrame, busFreePacket_);
    const uint64_t last = first + packets - 1;
    busFreePacket_ = last + 1;
    // At high speed, 14 packets submitted at time 0 take slots 13 to 26. Slot 26 is the first of
    // frame 2, so the end is 2 * 125,000 + 125,000 / 13 = 259,615 ns.
    return last / perFrame * frame + (last % perFrame + 1) * frame / perFrame;
}

void ZVKSimulatedLoopDevice::reachOnBus(uint64_t endsAt)
{
    std::lock_guard guard(mutex_);
    // If the transfer ended in the past the clock does not move back, but handling its completion
    // still costs host time.
    if (timing_)
        hostNanoseconds_ = std::max(hostNanoseconds_, endsAt) + timing_->completionNanoseconds;
}

bool ZVKSimulatedLoopDevice::overOnBus(uint64_t endsAt) const
{
    std::lock_guard guard(mutex_);
    return timing_ && endsAt <= hostNanoseconds_;
}

void ZVKSimulatedLoopDevice::releaseBus()
{
    std::lock_guard guard(mutex_);
    if (!timing_)
        return;
    const uint64_t frame = timing_->frameNanoseconds;
    const uint64_t perFrame = timing_->packetsPerFrame;
    // The slot after the one now in progress. At 300,000 ns with high-speed timing that is 2 * 13
    // + 5 + 1 = 32, as slot 31 is under way.
    const uint64_t now = hostNanoseconds_ / frame * perFrame + hostNanoseconds_ % frame * perFrame / frame + 1;
    // The minimum keeps an idle bus as it is; an abort can only bring the next free slot forward.
    busFreePacket_ = std::min(busFreePacket_, now);
}

// --- Record ---

std::vector<ZVKSimulatedTransfer> ZVKSimulatedLoopDevice::transfers() const
{
    std::lock_guard guard(mutex_);
    return {transfers_.begin(), transfers_.end()};
}

std::vector<uint8_t> ZVKSimulatedLoopDevice::commands() const
{
    std::lock_guard guard(mutex_);
    std::vector<uint8_t> codes;
    for (const auto &transfer : transfers_)
        if (transfer.kind == ZVKSimulatedTransfer::Kind::Control)
            codes.push_back(transfer.setup.requestType);
    return codes;
}

void ZVKSimulatedLoopDevice::clearTransfers()
{
    std::lock_guard guard(mutex_);
    transfers_.clear();
}

void ZVKSimulatedLoopDevice::recordBulk(ZVKSimulatedTransfer::Kind kind, uint8_t pipe, size_t length)
{
    // The caller holds mutex_. Only a run of neighbours is merged, so the order of different
    // transfers stays visible. The length is the one asked for, not what was moved.
    if (!transfers_.empty()) {
        ZVKSimulatedTransfer &last = transfers_.back();
        if (last.kind == kind && last.pipe == pipe && last.length == length) {
            ++last.count;
            return;
        }
    }
    ZVKSimulatedTransfer transfer;
    transfer.kind = kind;
    transfer.pipe = pipe;
    transfer.length = length;
    transfers_.push_back(transfer);
    // A demo runs for hours; keep the recent past only.
    if (transfers_.size() > TransferHistoryLimit)
        transfers_.pop_front();
}

void ZVKSimulatedLoopDevice::recordPipeEvent(uint64_t session, ZVKSimulatedTransfer::Kind kind, uint8_t pipe)
{
    std::lock_guard guard(mutex_);
    // Events of a connection that was cut off never reach the device, so they are not recorded.
    if (session == session_ && pluggedIn_)
        recordBulk(kind, pipe, 0);
}

// --- The device's side of the protocol ---

void ZVKSimulatedLoopDevice::startPhase(Phase phase, uint64_t bytes)
{
    // The caller holds mutex_. The slot is not touched, so a phase that works on one needs
    // phaseSlot_ set beforehand. Resetting phaseAsked_ makes bulk fault positions count from the
    // start of this phase.
    phase_ = phase;
    phaseBytes_ = bytes;
    phaseDone_ = 0;
    phaseAsked_ = 0;
}

// Carries out one command under the caller's lock and fills in the reply. True asks the caller to
// take the device off the bus and back again, which cannot happen here because leaveBus takes the
// lock itself.
bool ZVKSimulatedLoopDevice::answer(const ZVKSetupPacket &setup, std::vector<uint8_t> &reply)
{
    const bool normal = stage_ == ZVKUSBStageNormal;
    const bool update = stage_ == ZVKUSBStageUpdate;
    // Requests count slots from 0 and loops_ from 1, so value 0 is slot 1. The cast turns value
    // 256 into slot 1 as well, which is why validity is tested on the full value.
    const auto slot = static_cast<uint8_t>(setup.value + 1);
    const bool validSlot = setup.value < ZVKLoopFormat::SlotCount;
    reply = acknowledgement();
    switch (setup.requestType) {
    case ZVKUSBCommand::Stage:
        reply = acknowledgement(0, static_cast<int8_t>(stage_));
        return false;
    case ZVKUSBCommand::Busy:
        reply = acknowledgement(busy_ ? ZVKUSBRefused : 0, 0, counter_);
        return false;
    case ZVKUSBCommand::Remaining: {
        const uint64_t used = storedFrames();
        putU32(reply.data(), used >= CapacityFrames ? 0 : static_cast<uint32_t>(CapacityFrames - used));
        std::fill(reply.begin() + 4, reply.end(), 0);
        // The version takes bytes 4 to 7 without a terminator: longer text is cut, shorter text is
        // followed by the zeros just written.
        std::copy_n(versionText_.begin(), std::min(versionText_.size(), VersionTextLength), reply.begin() + 4);
        return false;
    }
    case ZVKUSBCommand::LoopsLow:
    case ZVKUSBCommand::LoopsHigh: {
        reply.assign(ZVKUSBLoopTableAnswerLength, 0);
        const uint8_t first = setup.requestType == ZVKUSBCommand::LoopsLow ? 1 : 11;
        // Ten entries of 6 bytes each; slot 13 is entry 2 of the high table and starts at byte 12.
        // Slots without a loop stay zero.
        for (uint8_t i = 0; i < 10; ++i) {
            const auto found = loops_.find(static_cast<uint8_t>(first + i));
            if (found == loops_.end())
                continue;
            uint8_t *entry = reply.data() + 6 * i;
            putU32(entry, found->second.samples);
            entry[4] = found->second.tempo;
            entry[5] = found->second.channel;
        }
        return false;
    }
    case ZVKUSBCommand::ImportLoop: {
        const auto found = loops_.find(slot);
        if (!normal || !validSlot || found == loops_.end() || found->second.samples == 0
            || found->second.channel != (setup.index & 0xFF)) {
            reply = refusal();
            return false;
        }
        const uint64_t bytes = uint64_t{found->second.samples} * FrameBytes;
        phaseSlot_ = slot;
        // The phase uses the aligned length, which can go beyond the audio; moveIn makes up the
        // difference.
        startPhase(Phase::SendingLoop, ZVKLoopFormat::alignedBytes(bytes));
        return false;
    }
    case ZVKUSBCommand::OpenSlot:
        if (!normal || !validSlot) {
            reply = refusal();
            return false;
        }
        // Only notes the slot. Its present loop stays intact until a length has been accepted.
        phaseSlot_ = slot;
        startPhase(Phase::OpenedSlot);
        return false;
    case ZVKUSBCommand::AnnounceLength: {
        // The length is split over two 16-bit fields: value 0x5800 with index 0x0001 is 0x15800,
        // or 88,064 bytes.
        const uint32_t length = setup.value | static_cast<uint32_t>(setup.index) << 16;
        const auto found = loops_.find(phaseSlot_);
        // The loop about to be overwritten does not count against the capacity, so a full device
        // can still replace one of its loops.
        const uint64_t replaced = found == loops_.end() ? 0 : found->second.samples;
        const uint64_t used = storedFrames() - replaced;
        if (phase_ != Phase::OpenedSlot || length == 0 || used + length / FrameBytes > CapacityFrames) {
            reply = refusal();
            return false;
        }
        // The slot's storage takes the new audio in place; while it arrives the slot is empty.
        ZVKSimulatedLoop &target = loops_[phaseSlot_];
        // Emptying the old audio first spares resize from copying bytes into a larger buffer that
        // would be overwritten anyway.
        if (target.audio.capacity() < length)
            target.audio = {};
        target.audio.resize(length);
        target.samples = 0;
        startPhase(Phase::TakingLoop, length);
        return false;
    }
    case ZVKUSBCommand::Erase:
        if (!normal || !validSlot) {
            reply = refusal();
            return false;
        }
        loops_.erase(slot);
        return false;
    case ZVKUSBCommand::Stop:
        // Stopping during an upload discards the partial loop. A finished upload has already gone
        // idle, so its loop is kept.
        if (phase_ == Phase::TakingLoop)
            loops_.erase(phaseSlot_);
        startPhase(Phase::Idle);
        return false;
    case ZVKUSBCommand::BlankUpdate:
        if (!update)
            reply = refusal();
        return false;
    case ZVKUSBCommand::EnterUpdate:
        // Entering update mode takes two of these commands: the first, in normal mode, restarts
        // the device; the second, sent on a new connection, opens the image phase.
        if (normal) {
            // Leaves the bus and comes back in update mode, waiting for the image.
            stage_ = ZVKUSBStageUpdate;
            startPhase(Phase::Idle);
            return true;
        }
        if (!update) {
            reply = refusal();
            return false;
        }
        // An earlier attempt may have left bytes behind, and new image data is appended.
        incomingImage_.clear();
        startPhase(Phase::TakingImage);
        return false;
    case ZVKUSBCommand::ImageSent:
        // Needs at least one image byte; the image's length is not announced but checked later
        // against the record.
        if (phase_ != Phase::TakingImage || incomingImage_.empty()) {
            reply = refusal();
            return false;
        }
        startPhase(Phase::TakingCheckRecord, ZVKUSBCheckRecordLength);
        return false;
    default:
        reply = refusal();
        return false;
    }
}

ZVKTransferResult ZVKSimulatedLoopDevice::control(uint64_t session, const ZVKSetupPacket &setup,
                                                  std::span<uint8_t> data, size_t &transferred)
{
    transferred = 0;
    bool leave = false;
    bool comeBack = false;
    ZVKTransferResult result = ZVKTransferResult::Success;
    {
        std::lock_guard guard(mutex_);
        if (session != session_ || !pluggedIn_)
            return ZVKTransferResult::Failure;
        ZVKSimulatedTransfer transfer;
        transfer.setup = setup;
        // Recorded before faults are looked at, so commands that fail by a fault show up in the
        // history too.
        transfers_.push_back(transfer);
        if (transfers_.size() > TransferHistoryLimit)
            transfers_.pop_front();
        // A control request is waited for on the spot, so the clock jumps past its slots, which
        // lie behind bulk transfers already reserved.
        if (timing_)
            hostNanoseconds_ = scheduleOnBus(ControlPackets) + timing_->completionNanoseconds;

        std::optional<ZVKSimulatedFault> fault;
        if (auto found = commandFaults_.find(setup.requestType); found != commandFaults_.end()) {
            fault = found->second.fault;
            if (found->second.times != Always && --found->second.times == 0)
                commandFaults_.erase(found);
        }
        std::vector<uint8_t> reply;
        // A request that fails, times out, unplugs or is refused by a fault never reaches answer()
        // and changes no device state. A short or corrupt answer does: the command is carried out
        // and just its reply is damaged.
        if (setup.request != ZVKUSBRequest || fault == ZVKSimulatedFault::NoAnswer) {
            result = ZVKTransferResult::Failure;
        } else if (fault == ZVKSimulatedFault::Timeout) {
            result = ZVKTransferResult::Timeout;
        } else if (fault == ZVKSimulatedFault::Unplug) {
            result = ZVKTransferResult::Failure;
            leave = true;
        } else if (fault == ZVKSimulatedFault::Refuse) {
            // The status queries' answers carry no status byte: the device stalls them instead.
            if (answersWithStatus(setup.requestType))
                reply = refusal();
            else
                result = ZVKTransferResult::Failure;
        } else {
            comeBack = answer(setup, reply);
            leave = comeBack;
        }
        if (result == ZVKTransferResult::Success) {
            // The caller's buffer limits the answer. A short answer halves that again: 8 reply
            // bytes into a buffer of 8 become 4.
            size_t length = std::min(reply.size(), data.size());
            if (fault == ZVKSimulatedFault::ShortAnswer)
                length /= 2;
            std::copy_n(reply.begin(), length, data.begin());
            if (fault == ZVKSimulatedFault::CorruptBytes)
                invert(data.first(length));
            transferred = length;
        }
    }
    // Done after the lock is released because leaveBus takes it. When update mode is entered the
    // request still reports success, though this connection is dead afterwards.
    if (leave)
        leaveBus(comeBack);
    return result;
}

std::optional<uint64_t> ZVKSimulatedLoopDevice::submitBulk(uint64_t session, ZVKSimulatedTransfer::Kind kind,
                                                           uint8_t pipe, size_t length)
{
    std::lock_guard guard(mutex_);
    const uint8_t devicePipe = kind == ZVKSimulatedTransfer::Kind::Read ? ZVKUSBReadPipe : ZVKUSBWritePipe;
    if (session != session_ || !pluggedIn_ || pipe != devicePipe)
        return std::nullopt;
    recordBulk(kind, pipe, length);
    // Zero means accepted with no time to wait for; a refusal is the empty optional, so callers
    // must test for a value, not for zero.
    if (!timing_)
        return 0;
    // Rounds up to whole packets: 513 bytes in packets of 512 take two slots, and an empty
    // transfer still takes one.
    return scheduleOnBus(std::max<uint64_t>(1, (length + timing_->packetBytes - 1) / timing_->packetBytes));
}

ZVKTransferResult ZVKSimulatedLoopDevice::moveIn(uint64_t session, uint8_t pipe, std::span<uint8_t> buffer,
                                                 size_t &transferred)
{
    transferred = 0;
    {
        std::lock_guard guard(mutex_);
        if (session != session_ || !pluggedIn_ || pipe != ZVKUSBReadPipe)
            return ZVKTransferResult::Failure;
        // With nothing to send the device never answers the request.
        if (phase_ != Phase::SendingLoop)
            return ZVKTransferResult::Timeout;
        // Taken only once the phase fits, so stray reads do not shift the fault position. A
        // timed-out or failed read leaves phaseDone_ alone, and the next read gets the same bytes.
        const auto fault = takeBulkFault(pipe, buffer.size());
        if (fault == ZVKSimulatedFault::Timeout)
            return ZVKTransferResult::Timeout;
        if (fault == ZVKSimulatedFault::NoAnswer || fault == ZVKSimulatedFault::Refuse)
            return ZVKTransferResult::Failure;
        if (fault != ZVKSimulatedFault::Unplug) {
            uint64_t length = std::min<uint64_t>(buffer.size(), phaseBytes_ - phaseDone_);
            if (fault == ZVKSimulatedFault::ShortAnswer)
                length /= 2;
            // Audio shorter than the loop's length is sent with zeros behind it.
            const auto found = loops_.find(phaseSlot_);
            const std::span<const uint8_t> audio =
                found == loops_.end() ? std::span<const uint8_t>() : found->second.audio;
            // The comparison guards the subtraction once reading has passed the audio. With 1000
            // bytes of audio and a phase of 1024, the second read of 512 copies 488 bytes and
            // zeroes 24.
            const uint64_t stored =
                phaseDone_ < audio.size() ? std::min<uint64_t>(length, audio.size() - phaseDone_) : 0;
            if (stored)
                std::memcpy(buffer.data(), audio.data() + phaseDone_, stored);
            std::memset(buffer.data() + stored, 0, length - stored);
            if (fault == ZVKSimulatedFault::CorruptBytes)
                invert(buffer.first(length));
            // Advances by what was delivered, so after a short answer the next read continues
            // without a gap.
            phaseDone_ += length;
            if (phaseDone_ == phaseBytes_)
                startPhase(Phase::Idle);
            transferred = length;
            return ZVKTransferResult::Success;
        }
    }
    // Reached for the Unplug fault alone, and outside the lock that leaveBus needs.
    leaveBus(false);
    return ZVKTransferResult::Failure;
}

ZVKTransferResult ZVKSimulatedLoopDevice::moveOut(uint64_t session, uint8_t pipe, std::span<const uint8_t> data,
                                                  size_t &transferred)
{
    transferred = 0;
    bool comeBack = false;
    {
        std::lock_guard guard(mutex_);
        if (session != session_ || !pluggedIn_ || pipe != ZVKUSBWritePipe)
            return ZVKTransferResult::Failure;
        // Bytes nobody announced stall the pipe.
        if (phase_ != Phase::TakingLoop && phase_ != Phase::TakingImage && phase_ != Phase::TakingCheckRecord)
            return ZVKTransferResult::Failure;
        const auto fault = takeBulkFault(pipe, data.size());
        if (fault == ZVKSimulatedFault::Timeout)
            return ZVKTransferResult::Timeout;
        if (fault == ZVKSimulatedFault::NoAnswer || fault == ZVKSimulatedFault::Refuse)
            return ZVKTransferResult::Failure;
        if (fault != ZVKSimulatedFault::Unplug) {
            // An image has no announced length and takes what comes; a loop or check record is cut
            // off at the phase's length, which keeps the copy below inside the audio buffer.
            uint64_t length =
                phase_ == Phase::TakingImage ? data.size() : std::min<uint64_t>(data.size(), phaseBytes_ - phaseDone_);
            if (fault == ZVKSimulatedFault::ShortAnswer)
                length /= 2;
            // Will point at the device's own copy of the new bytes, so corruption never touches
            // the caller's data.
            uint8_t *stored = nullptr;
            if (phase_ == Phase::TakingLoop) {
                stored = loops_[phaseSlot_].audio.data() + phaseDone_;
                std::memcpy(stored, data.data(), length);
            } else if (phase_ == Phase::TakingImage) {
                incomingImage_.insert(incomingImage_.end(), data.begin(), data.begin() + length);
                // Computed after the insert, which may move the whole buffer.
                stored = incomingImage_.data() + incomingImage_.size() - length;
            }
            if (stored && fault == ZVKSimulatedFault::CorruptBytes)
                invert({stored, length});
            phaseDone_ += length;
            transferred = length;
            if (phase_ == Phase::TakingLoop && phaseDone_ == phaseBytes_) {
                storeIncomingLoop();
            } else if (phase_ == Phase::TakingCheckRecord) {
                // The record has to arrive in one transfer: a partial one is passed on as it is
                // and fails the length test.
                std::vector<uint8_t> record(data.begin(), data.begin() + length);
                if (fault == ZVKSimulatedFault::CorruptBytes)
                    invert(record);
                // A record that does not match the image stalls the pipe; the device stays
                // in update mode, waiting for another image.
                if (!installFirmware(record))
                    return ZVKTransferResult::Failure;
                comeBack = true;
            }
            if (!comeBack)
                return ZVKTransferResult::Success;
        }
    }
    // comeBack tells the two ways here apart: true after an installed image, false for the Unplug
    // fault.
    leaveBus(comeBack);
    return comeBack ? ZVKTransferResult::Success : ZVKTransferResult::Failure;
}

void ZVKSimulatedLoopDevice::storeIncomingLoop()
{
    ZVKSimulatedLoop &loop = loops_[phaseSlot_];
    // Setting samples makes the slot count as filled again. Tempo and channel get fixed values
    // because the upload brings none, and audio shorter than one frame leaves the slot empty.
    loop.samples = static_cast<uint32_t>(loop.audio.size() / FrameBytes);
    loop.tempo = 120;
    loop.channel = 1;
    if (loop.samples == 0)
        loops_.erase(phaseSlot_);
    startPhase(Phase::Idle);
}

bool ZVKSimulatedLoopDevice::installFirmware(std::span<const uint8_t> record)
{
    // The phase ends whatever the outcome, so after a bad record the host must send the
    // enter-update command again before another image.
    startPhase(Phase::Idle);
    if (record.size() != ZVKUSBCheckRecordLength)
        return false;
    // Low byte first: 00 00 01 00 means 65,536. The top byte is widened to unsigned before the
    // shift so that it cannot run into the sign bit of an int.
    const uint32_t length = record[0] | record[1] << 8 | record[2] << 16 | static_cast<uint32_t>(record[3]) << 24;
    const auto digest = ZVKSHA256(incomingImage_);
    // A bad image leaves the device in update mode, waiting for another.
    if (!digest || length != incomingImage_.size() || !std::equal(record.begin() + 4, record.end(), digest->begin()))
        return false;
    installedFirmware_ = std::move(incomingImage_);
    // A moved-from vector has no guaranteed contents, so it is emptied explicitly.
    incomingImage_.clear();
    ++firmwareUpdates_;
    // With no version set for after the update, the old text stays.
    if (!versionAfterUpdate_.empty())
        versionText_ = versionAfterUpdate_;
    // Restarts into the new firmware: off the bus and back in normal operation.
    stage_ = ZVKUSBStageNormal;
    return true;
}
