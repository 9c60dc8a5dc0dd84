#pragma once
// A simulated VEXO behind a real pseudo-terminal pair.
//
// The driver opens and sets up the slave side (calloutPath()) with its ordinary POSIX
// code; a thread of the model reads command frames from the master side and answers them
// as the device does: identification text, speeds, stage time-outs, its command list,
// flash pages, memory, presets and TM presets. A reply goes out whole, or in pieces as a
// USB-serial bridge or a slow line would pass it on.
//
// The model keeps time on the installed clock (ZVKCurrentClock). The simulated platform's
// line for the port (ZVKSimulatedPlatform::serialLine) carries the bytes: a write returns
// once the model has taken the frame in (so frames() holds it), and a read or a wait for
// input moves the clock on to the next piece of a reply, or to its own time-out when none
// comes first. Under a test's ZVKManualClock the pauses of a reply and the driver's
// time-outs take no real time, and what a read gets never depends on the machine's load.
// Only a driver on that line hears the model's replies.

#include <ZVKDevice/ZVKSimulatedPlatform.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

class ZVKSimulatedSerialDevice final : public ZVKSimulatedDevice {
public:
    enum class Fault {
        None,
        Refuse,   // answers with a failure status: 01 00
        NoAnswer, // reads the frame and says nothing
        Late,     // answers 1.5 s later: after the driver's 1 s read time-out has passed
        Short,    // sends only the first byte of the answer
        Garbled,  // sends the answer with every byte inverted
    };

    // How a reply reaches the port.
    enum class Delivery {
        Whole,   // in one write
        Bridge,  // in 62-byte pieces 16 ms apart: a full-speed bridge and its latency timer
        Trickle, // one byte at a time, 100 us apart: a slow writer at the line's own rate
    };

    // The serial line of a descriptor opened on the port of a model that lives, or nothing.
    static std::unique_ptr<ZVKSerialLine> lineFor(int file);

    // Every code the model answers.
    static const std::vector<uint8_t> &supportedCodes();

    // Opens the pseudo-terminal and starts answering; calloutPath() is empty when the
    // system has no pseudo-terminal to give.
    ZVKSimulatedSerialDevice();
    ~ZVKSimulatedSerialDevice() override;
    ZVKSimulatedSerialDevice(const ZVKSimulatedSerialDevice &) = delete;
    ZVKSimulatedSerialDevice &operator=(const ZVKSimulatedSerialDevice &) = delete;

    ZVKMatching identity() const override;
    std::optional<std::string> calloutPath() const override;

    // The fault applies to every later frame with this code (0: every code) until it is
    // set back to Fault::None.
    void setFault(Fault fault, uint8_t code = 0);
    // Answers frames of this code with exactly these bytes (before any fault); nothing
    // restores the model's own answer.
    void setReply(uint8_t code, std::optional<std::vector<uint8_t>> reply);
    // The identification text, sent as it is ("VEXO firmware 1.2.3\r\n" at first).
    void setIdentification(std::string text);
    // The speeds listed in answer to the speed query, in this order.
    void setBaudList(std::vector<uint32_t> speeds);
    // Applies to every later reply; Whole at first.
    void setDelivery(Delivery delivery);
    // Every later reply goes out in pieces of this many bytes with this time between two
    // of them, as setDelivery does for its three ways.
    void setPacing(size_t pieceBytes, std::chrono::microseconds spacing);

    // Every frame received so far, header and payload, in order.
    std::vector<std::vector<uint8_t>> frames() const;
    // The last speed the driver announced with setBaudRate, 0 before any.
    uint32_t announcedBaudRate() const;
    bool suspended() const;
    bool localControl() const;
    // Every byte of every MIDI blast, in order.
    std::vector<uint8_t> midi() const;
    std::vector<uint8_t> presetValues(uint8_t preset) const;
    std::vector<uint8_t> tmPresetValues(uint8_t preset) const;

private:
    class Line;
    struct Pacing {
        size_t piece;
        std::chrono::microseconds spacing;
    };
    struct Frame {
        std::vector<uint8_t> bytes;
        uint8_t code() const { return bytes[0]; }
        uint8_t access() const { return bytes[1]; }
        uint16_t length() const;
        uint32_t parameterWord() const;
        uint8_t parameterByte(size_t index) const { return bytes[4 + index]; }
        std::vector<uint8_t> payload() const { return {bytes.begin() + 8, bytes.end()}; }
    };

    void run();
    // Takes complete frames off the front of the input; false while a frame is incomplete.
    bool takeFrame(std::vector<uint8_t> &input, Frame &frame) const;
    // The model's own answer; empty for commands it answers with silence.
    std::optional<std::vector<uint8_t>> answer(const Frame &frame);
    // Puts the reply's pieces in the outbox, each at its time after the frame came.
    void send(const Frame &frame, std::vector<uint8_t> reply);
    Fault faultFor(uint8_t code) const;

    // The line's side, on the thread of the driver's call.
    // Waits until the model has taken in every byte written through a line so far.
    void awaitIntake(size_t written);
    // Moves the clock on until bytes wait in the port (true) or the deadline has come.
    bool awaitInput(double deadline);
    // Reads what waits in the port, once the bytes put there have come through.
    std::ptrdiff_t take(int file, std::span<uint8_t> buffer);
    // Reads and drops every byte put in the port up to now.
    void drain(int file);
    // Writes the pieces of the outbox that are due by this time into the port; mutex_ held.
    void deliver(double now);
    // A copy of a field of the model's state, taken under its lock.
    template <typename Field>
    Field guarded(const Field &field) const
    {
        std::lock_guard guard(mutex_);
        return field;
    }

    int master_ = -1;
    // Held open so the master never sees a hang-up while the driver has the port closed.
    int slave_ = -1;
    int wake_[2] = {-1, -1};
    std::string slavePath_;
    // The terminal device of the port, which every descriptor opened on it shares.
    dev_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_ = false;

    mutable std::mutex mutex_;
    std::map<uint8_t, Fault> faults_;
    std::map<uint8_t, std::vector<uint8_t>> replies_;
    std::vector<std::vector<uint8_t>> frames_;
    std::string identification_ = "VEXO firmware 1.2.3\r\n";
    std::vector<uint32_t> speeds_ = {9600, 115200, 57600};
    Pacing pacing_{SIZE_MAX, std::chrono::microseconds(0)};
    // The pieces of replies not yet sent, by the clock's time at which they go out.
    std::multimap<double, std::vector<uint8_t>> outbox_;
    // The clock's time at which the frames now coming in were written.
    double written_ = 0;
    // Bytes written through lines, and bytes the model has taken in and answered.
    uint64_t awaited_ = 0;
    uint64_t received_ = 0;
    std::condition_variable intake_;
    // Bytes put in the port that no line has read or dropped yet.
    size_t unread_ = 0;
    uint32_t announcedBaudRate_ = 0;
    bool suspended_ = false;
    bool hotTransfers_ = false;
    bool localControl_ = true;
    uint8_t activePreset_ = 0;
    uint8_t selectedTMPreset_ = 0;
    std::vector<uint8_t> page_;
    std::vector<uint8_t> flash_;
    std::vector<uint8_t> memory_;
    std::vector<uint8_t> midi_;
    std::map<uint8_t, std::string> presetNames_;
    std::map<uint8_t, std::vector<uint8_t>> presetValues_;
    std::map<uint8_t, std::vector<uint8_t>> tmPresetValues_;
};
