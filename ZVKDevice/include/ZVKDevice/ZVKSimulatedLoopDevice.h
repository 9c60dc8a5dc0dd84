#pragma once
// ZVKSimulatedLoopDevice: an in-process ZVK7210 that answers the loop device's protocol
// from the device's side, for tests, benchmarks and the librarian's demo mode.
//
// It keeps 20 slots of 24-bit stereo audio at 44 100 Hz, the free-space count, the
// firmware version and the stage, answers every command the driver sends, streams loop
// audio on pipe 1, takes audio and firmware on pipe 2, and goes through the firmware
// update's re-enumeration by detaching from and re-attaching to the simulated bus it was
// plugged into. A check record that does not match the image stalls the pipe and leaves
// the device in update mode. Faults can be injected per command code or per bulk phase.
// Nothing in it waits on the wall clock.
//
// Queued bulk transfers move their bytes when they complete: when they are reaped, or, with
// the bus timing on, when an abort finds them already over on the modelled bus. A
// transfer that an abort catches unfinished moves nothing.

#include <ZVKDevice/ZVKLoopFormat.h>
#include <ZVKDevice/ZVKSimulatedPlatform.h>

#include <climits>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// One slot's loop as the device keeps it.
struct ZVKSimulatedLoop {
    uint32_t samples = 0; // length in frames, as the loop table reports it
    uint8_t tempo = 120;
    uint8_t channel = 1;
    // samples * 6 bytes of little-endian 24-bit stereo; bytes beyond it are sent as 0.
    std::vector<uint8_t> audio;

    // A loop whose length is that of its audio.
    static ZVKSimulatedLoop withAudio(std::vector<uint8_t> audio, uint8_t tempo = 120, uint8_t channel = 1);
};

enum class ZVKSimulatedFault {
    Refuse,       // commands: answer with status 'N' (status queries: stall); bulk: the pipe stalls
    NoAnswer,     // the transfer fails
    Timeout,      // the transfer times out
    ShortAnswer,  // only half of the bytes move
    CorruptBytes, // the bytes move, inverted
    Unplug,       // the transfer fails and the device leaves the bus
};

// One transfer as the device saw it. Consecutive bulk transfers of one size on one pipe
// are kept as one record with a count.
struct ZVKSimulatedTransfer {
    enum class Kind { Control, Read, Write, Abort, ClearStall, ClearStallBothEnds };
    Kind kind = Kind::Control;
    ZVKSetupPacket setup; // Control
    uint8_t pipe = 0;     // all but Control
    size_t length = 0;    // bytes asked for (Read) or offered (Write)
    size_t count = 1;     // Read and Write: how many transfers of that length in a row
};

// The timing of the USB bus between host and device, on a virtual clock of its own. The
// bus carries at most packetsPerFrame bulk packets of packetBytes in each frame; a
// transfer takes one packet per packetBytes (a short last packet counts whole) and starts
// no earlier than the frame after the host submitted it, nor before the transfers queued
// ahead of it have left the wire. The host takes completionNanoseconds to see each
// transfer's end (the system's submit and reap) and only then sends what depends on it.
// A control request takes three packets (setup, data, status).
struct ZVKSimulatedBusTiming {
    uint64_t frameNanoseconds = 125'000;
    unsigned packetsPerFrame = 13;
    unsigned packetBytes = 512;
    uint64_t completionNanoseconds = 50'000;

    // High speed: 13 packets of 512 bytes per 125 us microframe.
    static ZVKSimulatedBusTiming highSpeed(uint64_t completionNanoseconds = 50'000);
    // Full speed: 19 packets of 64 bytes per 1 ms frame.
    static ZVKSimulatedBusTiming fullSpeed(uint64_t completionNanoseconds = 50'000);
    // What the wire carries with every frame full.
    double wireBytesPerSecond() const;
};

// Make it with std::make_shared: its connections and its re-attachment hold on to it.
class ZVKSimulatedLoopDevice final : public ZVKSimulatedDevice {
public:
    static constexpr unsigned Always = UINT_MAX;

    ZVKSimulatedLoopDevice();
    ~ZVKSimulatedLoopDevice() override;

    ZVKMatching identity() const override;
    // A connection to the device; empty while it is unplugged, refuses to open, or is
    // already open on another connection.
    std::unique_ptr<ZVKUSBConnection> openUSB() override;

    // --- On the bus ---

    // Attaches the device to the bus; it re-attaches itself there during firmware updates.
    void plugIn(const std::shared_ptr<ZVKSimulatedPlatform> &platform);
    // Pulls the device out: open connections fail from now on.
    void unplug();
    bool isPluggedIn() const;
    void setRefusesOpen(bool refuses);

    // --- State, for tests and the demo ---

    char stage() const;
    void setStage(char stage);
    // The four characters the device reports as its firmware version.
    std::string versionText() const;
    void setVersionText(std::string text);
    // The version the device reports after a verified update; unchanged when empty.
    void setVersionAfterUpdate(std::string text);
    void setBusy(bool busy);
    void setCounter(uint8_t counter);

    void setLoop(uint8_t slot, ZVKSimulatedLoop loop);
    void clearLoop(uint8_t slot);
    std::optional<ZVKSimulatedLoop> loop(uint8_t slot) const;
    // Frames left: the capacity less the frames of every stored loop.
    uint32_t remaining() const;
    // Fills slots 1 to 4 with short loops of tones and noise, so every flow has audio to show.
    void preloadDemoLoops();
    // A stereo test signal: a sine at frequency Hz (noise when frequency is 0), at half scale.
    static std::vector<uint8_t> generateAudio(uint32_t frames, double frequency, uint32_t seed = 1);

    // The last image the device accepted with a valid check record, and how many it accepted.
    std::vector<uint8_t> installedFirmware() const;
    unsigned firmwareUpdates() const;

    // --- Bus timing ---

    // Switches the timing model on, or off with nothing (off by default: transfers take no
    // time), and starts its clock at 0.
    void setBusTiming(std::optional<ZVKSimulatedBusTiming> timing);
    // The model's clock: when the host had seen the end of the last transfer it reaped.
    double busSeconds() const;

    // --- Faults ---

    // Applies the fault to the next times requests with this command code.
    void setCommandFault(uint8_t code, ZVKSimulatedFault fault, unsigned times = Always);
    // Applies the fault once, to the transfer of the next bulk phase on the pipe that
    // moves the chunk-th 1024 bytes (counted from 0) of the phase, however the host cuts
    // the phase into transfers: a loop's audio on pipe 1; a loop's audio, a firmware image
    // or a check record on pipe 2.
    void setBulkFault(uint8_t pipe, uint64_t chunk, ZVKSimulatedFault fault);
    void clearFaults();
    // Whether an injected fault is still waiting for its transfer.
    bool faultsPending() const;

    // --- What the driver sent ---

    std::vector<ZVKSimulatedTransfer> transfers() const;
    // The codes of the control requests, in order.
    std::vector<uint8_t> commands() const;
    void clearTransfers();

private:
    class Connection;
    friend class Connection;
    enum class Phase { Idle, SendingLoop, OpenedSlot, TakingLoop, TakingImage, TakingCheckRecord };
    struct BulkFault {
        uint64_t chunk = 0;
        ZVKSimulatedFault fault = ZVKSimulatedFault::NoAnswer;
    };
    struct CommandFault {
        ZVKSimulatedFault fault = ZVKSimulatedFault::Refuse;
        unsigned times = 0;
    };

    ZVKTransferResult control(uint64_t session, const ZVKSetupPacket &setup, std::span<uint8_t> data,
                              size_t &transferred);
    // A bulk transfer in two steps: submitBulk checks, records and schedules it (nothing
    // when the device cannot take it) and gives when it ends on the bus; moveIn or moveOut
    // then moves its bytes, once the host has reached that moment with reachOnBus.
    std::optional<uint64_t> submitBulk(uint64_t session, ZVKSimulatedTransfer::Kind kind, uint8_t pipe, size_t length);
    ZVKTransferResult moveIn(uint64_t session, uint8_t pipe, std::span<uint8_t> buffer, size_t &transferred);
    ZVKTransferResult moveOut(uint64_t session, uint8_t pipe, std::span<const uint8_t> data, size_t &transferred);
    void reachOnBus(uint64_t endsAt);
    // Whether, on the modelled bus, a transfer ending then is over by now.
    bool overOnBus(uint64_t endsAt) const;
    // Forgets the bus time reserved beyond now by transfers that an abort cut off.
    void releaseBus();
    void recordPipeEvent(uint64_t session, ZVKSimulatedTransfer::Kind kind, uint8_t pipe);
    void closed(uint64_t session);

    // Under mutex_. The reply to a command; true when the device leaves the bus and comes
    // back after answering.
    bool answer(const ZVKSetupPacket &setup, std::vector<uint8_t> &reply);
    void startPhase(Phase phase, uint64_t bytes = 0);
    // The fault of the transfer of this length that comes next in the phase, if it has one.
    std::optional<ZVKSimulatedFault> takeBulkFault(uint8_t pipe, size_t length);
    void recordBulk(ZVKSimulatedTransfer::Kind kind, uint8_t pipe, size_t length);
    // Under mutex_: reserves the packets on the bus; when the last one ends.
    uint64_t scheduleOnBus(uint64_t packets);
    void storeIncomingLoop();
    bool installFirmware(std::span<const uint8_t> record);
    uint64_t storedFrames() const;
    // Outside mutex_: leaves the bus and, when asked, comes back at once.
    void leaveBus(bool comeBack);

    mutable std::mutex mutex_;
    std::weak_ptr<ZVKSimulatedPlatform> platform_;
    bool pluggedIn_ = false;
    bool refusesOpen_ = false;
    uint64_t session_ = 0; // counts the device's appearances on the bus
    bool open_ = false;

    char stage_ = 'p';
    std::string versionText_ = "1.00";
    std::string versionAfterUpdate_;
    bool busy_ = false;
    uint8_t counter_ = 0;
    std::map<uint8_t, ZVKSimulatedLoop> loops_;

    Phase phase_ = Phase::Idle;
    uint8_t phaseSlot_ = 0;
    uint64_t phaseBytes_ = 0; // bytes the phase moves
    uint64_t phaseDone_ = 0;  // bytes moved so far
    uint64_t phaseAsked_ = 0; // bytes the host's transfers asked to move so far
    std::vector<uint8_t> incomingImage_;
    std::vector<uint8_t> installedFirmware_;
    unsigned firmwareUpdates_ = 0;

    std::optional<ZVKSimulatedBusTiming> timing_;
    uint64_t hostNanoseconds_ = 0; // the host's time on the model's clock
    uint64_t busFreePacket_ = 0;   // the first packet slot no transfer has reserved

    std::map<uint8_t, CommandFault> commandFaults_;
    std::map<uint8_t, BulkFault> bulkFaults_;
    std::deque<ZVKSimulatedTransfer> transfers_;
};
