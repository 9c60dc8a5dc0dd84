/*
 * Plays a serial device on a pseudo-terminal: the driver uses the slave side as its port, while
 * the model's thread reads command frames from the master side and answers them from state in
 * memory. Replies are not written at once but queued in outbox_ with a due time; the driver's own
 * reads and waits, through Line, move due pieces into the port. This ties timing to the installed
 * clock instead of the thread's speed. A write by the driver returns only after the thread has
 * taken it in, so its reply is queued before the next read. mutex_ guards the state that both
 * sides share.
 */
#include <ZVKDevice/ZVKSimulatedSerialDevice.h>

#include "Platform/ZVKSystemSerialLine.h"

#include <ZVKDevice/ZVKDispatch.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {
constexpr size_t HeaderSize = 8;
constexpr size_t PageSize = 256;
constexpr size_t FlashSize = 64 * 1024;
constexpr size_t MemorySize = 64 * 1024;
constexpr uint8_t PresetCount = 16;
// Comfortably past the driver's 1.0 s read time-out.
constexpr auto LateDelay = std::chrono::milliseconds(1500);
// Bytes put in the port reach its reader within microseconds, through the kernel; the
// limit only ends a wait on a port that broke.
constexpr int ArrivalLimitMilliseconds = 60'000;
// The same for the model's thread taking in a frame that was written to it.
constexpr auto IntakeLimit = std::chrono::seconds(60);

// The models alive, whose ports the simulated platform's lines reach.
std::mutex &modelsMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::vector<ZVKSimulatedSerialDevice *> &models()
{
    // Plain pointers that own nothing: the constructor adds a model and the destructor removes it,
    // both under modelsMutex().
    static std::vector<ZVKSimulatedSerialDevice *> alive;
    return alive;
}

namespace Code {
constexpr uint8_t GetCommandList = 1, ReadFlash = 3, WhoAreYou = 13, HotTransfersEnabled = 20, GetBaudList = 21,
                  ActivePreset = 18, GetPresetName = 19, ReadMemory = 112, SelectedTMPreset = 114, Suspend = 128,
                  Recover = 129, Reboot = 130, CommitPage = 131, Page = 132, GetTimeouts = 133, SetPresetValues = 144,
                  ActivatePreset = 145, ErasePreset = 146, SetPresetName = 147, EnableHotTransfers = 148,
                  SetBaudRate = 149, WriteMemory = 240, EnableLocalControl = 241, MIDIBlast = 242, SelectTMPreset = 243,
                  SetTMPresetValues = 244;
} // namespace Code

// Commands whose length field counts payload bytes that follow the header. The page
// command carries a payload only when it writes; its read has the header alone.
bool carriesData(uint8_t code)
{
    switch (code) {
    case Code::SetPresetValues:
    case Code::SetPresetName:
    case Code::WriteMemory:
    case Code::MIDIBlast:
    case Code::SetTMPresetValues:
        return true;
    default:
        return false;
    }
}

// Access 0, 1, 2 and 3 give widths of 1, 2, 4 and 8 bytes; larger values count as single bytes.
size_t unitWidthOfAccess(uint8_t access)
{
    return access <= 3 ? size_t(1) << access : 1;
}

// A good reply is two zero bytes followed by the data, so 4 bytes of data make a reply of 6.
std::vector<uint8_t> success(std::vector<uint8_t> data = {})
{
    std::vector<uint8_t> reply(2 + data.size(), 0x00);
    std::copy(data.begin(), data.end(), reply.begin() + 2);
    return reply;
}

// The first byte, 1 instead of 0, is what tells a refusal from a success.
std::vector<uint8_t> refusal()
{
    return {0x01, 0x00};
}

// The bytes of a region, or nothing when it reaches past the end.
std::optional<std::vector<uint8_t>> region(const std::vector<uint8_t> &store, size_t offset, size_t size)
{
    // The offset is checked first so that the subtraction cannot wrap. In a store of 65536 bytes,
    // offset 65530 leaves 6, so a size of 10 yields nothing.
    if (offset > store.size() || size > store.size() - offset)
        return std::nullopt;
    return std::vector<uint8_t>(store.begin() + offset, store.begin() + offset + size);
}

// Writes the whole run or none of it: a run that would pass the end leaves the store untouched.
bool store(std::vector<uint8_t> &into, size_t offset, const std::vector<uint8_t> &bytes)
{
    if (offset > into.size() || bytes.size() > into.size() - offset)
        return false;
    std::copy(bytes.begin(), bytes.end(), into.begin() + offset);
    return true;
}
} // namespace

// The driver's side of the port: its reads and waits run on the installed clock, and every
// byte that the model puts in the port is accounted for until the driver reads or drops
// it, so that a read never depends on how soon the kernel passes bytes on.
class ZVKSimulatedSerialDevice::Line final : public ZVKSystemSerialLine {
public:
    Line(int file, std::weak_ptr<ZVKSimulatedSerialDevice> model) : ZVKSystemSerialLine(file), model_(std::move(model))
    {
    }

    void dropInput() override
    {
        // The model's bytes are read off first, which keeps its count of unread bytes in step with
        // the port; the plain drop alone would leave the count too high.
        if (const auto model = model_.lock())
            model->drain(file());
        ZVKSystemSerialLine::dropInput();
    }

    std::ptrdiff_t write(std::span<const uint8_t> data) override
    {
        // With the model gone, the line behaves as a plain system line on the same descriptor.
        const auto model = model_.lock();
        if (!model)
            return ZVKSystemSerialLine::write(data);
        const double now = ZVKCurrentClock().now();
        {
            std::lock_guard guard(model->mutex_);
            // Set before the bytes leave, because the model's thread may answer at once and send()
            // counts due times from this moment.
            model->written_ = now;
        }
        // The mutex is free here: the thread needs it to work through frames, and a write that
        // fills the terminal's buffer waits for that thread to read.
        const std::ptrdiff_t written = ZVKSystemSerialLine::write(data);
        if (written > 0)
            model->awaitIntake(static_cast<size_t>(written));
        return written;
    }

    // As the port is set up with VMIN 0: VTIME tenths of a second for the first bytes.
    std::ptrdiff_t read(std::span<uint8_t> buffer) override
    {
        const auto model = model_.lock();
        termios options{};
        if (!model || ::tcgetattr(file(), &options) != 0)
            return ZVKSystemSerialLine::read(buffer);
        // A VTIME of 10 gives a deadline one second ahead on the installed clock. Returning 0 at
        // the deadline is what a timed-out terminal read does.
        if (!model->awaitInput(ZVKCurrentClock().now() + options.c_cc[VTIME] / 10.0))
            return 0;
        return model->take(file(), buffer);
    }

    Wait waitForInput(double seconds) override
    {
        const auto model = model_.lock();
        if (!model)
            return ZVKSystemSerialLine::waitForInput(seconds);
        // Same wait as in read(), but with the caller's limit, and the bytes stay in the port.
        return model->awaitInput(ZVKCurrentClock().now() + seconds) ? Wait::Input : Wait::Quiet;
    }

private:
    std::weak_ptr<ZVKSimulatedSerialDevice> model_;
};

// Finds the model by the terminal's device number, so it works for any descriptor opened on that
// port, not just one particular path. Null tells the platform to fall back to its usual line.
std::unique_ptr<ZVKSerialLine> ZVKSimulatedSerialDevice::lineFor(int file)
{
    struct stat status{};
    if (::fstat(file, &status) != 0 || !S_ISCHR(status.st_mode))
        return nullptr;
    // Held for the whole search: a model's destructor needs this mutex to leave the list, so the
    // plain pointers stay valid meanwhile.
    std::lock_guard guard(modelsMutex());
    for (ZVKSimulatedSerialDevice *model : models()) {
        if (model->port_ != status.st_rdev)
            continue;
        // Empty for a model that is going, or that no shared pointer holds.
        if (const std::shared_ptr<ZVKSimulatedDevice> owner = model->weak_from_this().lock())
            return std::make_unique<Line>(file, std::static_pointer_cast<ZVKSimulatedSerialDevice>(owner));
    }
    return nullptr;
}

// The order here is the order in which GetCommandList reports the codes.
const std::vector<uint8_t> &ZVKSimulatedSerialDevice::supportedCodes()
{
    static const std::vector<uint8_t> codes = {Code::GetCommandList,
                                               Code::ReadFlash,
                                               Code::WhoAreYou,
                                               Code::ActivePreset,
                                               Code::GetPresetName,
                                               Code::HotTransfersEnabled,
                                               Code::GetBaudList,
                                               Code::ReadMemory,
                                               Code::SelectedTMPreset,
                                               Code::Suspend,
                                               Code::Recover,
                                               Code::Reboot,
                                               Code::CommitPage,
                                               Code::Page,
                                               Code::GetTimeouts,
                                               Code::SetPresetValues,
                                               Code::ActivatePreset,
                                               Code::ErasePreset,
                                               Code::SetPresetName,
                                               Code::EnableHotTransfers,
                                               Code::SetBaudRate,
                                               Code::WriteMemory,
                                               Code::EnableLocalControl,
                                               Code::MIDIBlast,
                                               Code::SelectTMPreset,
                                               Code::SetTMPresetValues};
    return codes;
}

uint16_t ZVKSimulatedSerialDevice::Frame::length() const
{
    // Low byte first: bytes 0x00 and 0x01 make 256.
    return uint16_t(bytes[2] | bytes[3] << 8);
}

uint32_t ZVKSimulatedSerialDevice::Frame::parameterWord() const
{
    // Low byte first as well. Each byte is widened before its shift, so that a high bit in the
    // last one does not land in the sign bit of an int.
    return uint32_t(bytes[4]) | uint32_t(bytes[5]) << 8 | uint32_t(bytes[6]) << 16 | uint32_t(bytes[7]) << 24;
}

// Page and flash start as 0xFF bytes, memory as zeros. If the terminal or the wake pipe cannot be
// set up, the model stays without path, registration and thread, and calloutPath() reports
// nothing.
ZVKSimulatedSerialDevice::ZVKSimulatedSerialDevice()
    : page_(PageSize, 0xFF), flash_(FlashSize, 0xFF), memory_(MemorySize, 0)
{
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    char name[PATH_MAX];
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0
        || ::ptsname_r(master_, name, sizeof name) != 0 || ::pipe(wake_) != 0) {
        return;
    }
    slavePath_ = name;
    // The model keeps its own descriptor on the slave side, so the master sees no hang-up when the
    // driver closes the port between sessions.
    slave_ = ::open(name, O_RDWR | O_NOCTTY);
    termios raw{};
    // Raw mode passes every byte value unchanged. A terminal in its usual mode could echo replies
    // back to the model as if they were frames, and turn a byte 10 from the driver into 13 and 10.
    if (::tcgetattr(master_, &raw) == 0) {
        ::cfmakeraw(&raw);
        ::tcsetattr(master_, TCSANOW, &raw);
    }
    struct stat status{};
    if (slave_ >= 0 && ::fstat(slave_, &status) == 0) {
        // Only a model whose device number is known is listed, as lineFor() compares nothing else.
        port_ = status.st_rdev;
        std::lock_guard guard(modelsMutex());
        models().push_back(this);
    }
    // Started last, since run() uses the descriptors prepared above.
    thread_ = std::thread([this] { run(); });
}

ZVKSimulatedSerialDevice::~ZVKSimulatedSerialDevice()
{
    {
        // Leaving the list comes first, so that lineFor() can no longer reach a model that is
        // being taken down.
        std::lock_guard guard(modelsMutex());
        std::erase(models(), this);
    }
    {
        std::lock_guard guard(mutex_);
        // Releases a driver that waits in awaitIntake() or awaitInput(); both check this flag.
        stopping_ = true;
    }
    intake_.notify_all();
    if (thread_.joinable()) {
        const char stop = 0;
        // The thread may sleep in a poll without time limit, where the flag alone would go
        // unnoticed; a byte in the pipe wakes it.
        [[maybe_unused]] const ssize_t written = ::write(wake_[1], &stop, 1);
        thread_.join();
    }
    // Closed only after the join, as the thread polls and reads these descriptors until it ends.
    for (const int descriptor : {master_, slave_, wake_[0], wake_[1]})
        if (descriptor >= 0)
            ::close(descriptor);
}

ZVKMatching ZVKSimulatedSerialDevice::identity() const
{
    // The same for every model, so a subscription that matches one matches them all.
    return {true, 0x0403, 0x6015};
}

std::optional<std::string> ZVKSimulatedSerialDevice::calloutPath() const
{
    if (slavePath_.empty())
        return std::nullopt;
    return slavePath_;
}

// An entry under code 0 applies to commands without an entry of their own, as faultFor() shows.
// Clearing a command's fault therefore lets a fault set for code 0 show through again.
void ZVKSimulatedSerialDevice::setFault(Fault fault, uint8_t code)
{
    std::lock_guard guard(mutex_);
    if (fault == Fault::None)
        faults_.erase(code);
    else
        faults_[code] = fault;
}

// A scripted reply takes the place of answer(), so the command then changes no device state;
// faults still apply to it. An empty vector is a script that sends no bytes, while nullopt removes
// the script.
void ZVKSimulatedSerialDevice::setReply(uint8_t code, std::optional<std::vector<uint8_t>> reply)
{
    std::lock_guard guard(mutex_);
    if (reply)
        replies_[code] = std::move(*reply);
    else
        replies_.erase(code);
}

void ZVKSimulatedSerialDevice::setIdentification(std::string text)
{
    std::lock_guard guard(mutex_);
    identification_ = std::move(text);
}

// The list serves twice: GetBaudList reports it and SetBaudRate accepts only speeds found in it.
void ZVKSimulatedSerialDevice::setBaudList(std::vector<uint32_t> speeds)
{
    std::lock_guard guard(mutex_);
    speeds_ = std::move(speeds);
}

void ZVKSimulatedSerialDevice::setDelivery(Delivery delivery)
{
    switch (delivery) {
    case Delivery::Whole:
        // The piece size is beyond any reply, so each reply goes out in one piece.
        return setPacing(SIZE_MAX, std::chrono::microseconds(0));
    case Delivery::Bridge:
        // A page reply of 258 bytes becomes four pieces of 62 and one of 10, the last due 64 ms
        // after the first.
        return setPacing(62, std::chrono::milliseconds(16));
    case Delivery::Trickle:
        // About the time one byte takes on the line at 115200 baud.
        return setPacing(1, std::chrono::microseconds(100));
    }
}

void ZVKSimulatedSerialDevice::setPacing(size_t pieceBytes, std::chrono::microseconds spacing)
{
    std::lock_guard guard(mutex_);
    // A piece has at least one byte, or the loop in send() would never advance.
    pacing_ = {std::max<size_t>(pieceBytes, 1), spacing};
}

std::vector<std::vector<uint8_t>> ZVKSimulatedSerialDevice::frames() const
{
    return guarded(frames_);
}
uint32_t ZVKSimulatedSerialDevice::announcedBaudRate() const
{
    return guarded(announcedBaudRate_);
}
bool ZVKSimulatedSerialDevice::suspended() const
{
    return guarded(suspended_);
}
bool ZVKSimulatedSerialDevice::localControl() const
{
    return guarded(localControl_);
}
std::vector<uint8_t> ZVKSimulatedSerialDevice::midi() const
{
    return guarded(midi_);
}

std::vector<uint8_t> ZVKSimulatedSerialDevice::presetValues(uint8_t preset) const
{
    // A preset without stored values yields an empty vector; try_emplace leaves existing values as
    // they are.
    return guarded(presetValues_).try_emplace(preset).first->second;
}

std::vector<uint8_t> ZVKSimulatedSerialDevice::tmPresetValues(uint8_t preset) const
{
    return guarded(tmPresetValues_).try_emplace(preset).first->second;
}

ZVKSimulatedSerialDevice::Fault ZVKSimulatedSerialDevice::faultFor(uint8_t code) const
{
    std::lock_guard guard(mutex_);
    // The command's own entry wins over the one under code 0.
    for (const uint8_t key : {code, uint8_t(0)})
        if (const auto found = faults_.find(key); found != faults_.end())
            return found->second;
    return Fault::None;
}

// The thread's loop: wait for bytes, cut them into frames, answer each and then report the bytes
// as taken in. Bytes of an unfinished frame stay in input until the rest arrives.
void ZVKSimulatedSerialDevice::run()
{
    std::vector<uint8_t> input;
    while (!stopping_) {
        pollfd descriptors[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(descriptors, 2, -1) < 0)
            continue;
        // Checked before the port, so that frames still waiting do not hold up the destructor.
        if (descriptors[1].revents)
            return;
        if (!(descriptors[0].revents & POLLIN)) {
            // Hang-up or error on the master with nothing to read: wait for the driver to come back.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        uint8_t buffer[4096];
        const ssize_t count = ::read(master_, buffer, sizeof buffer);
        if (count <= 0)
            continue;
        input.insert(input.end(), buffer, buffer + count);

        Frame frame;
        // One read may bring several frames, or only part of one.
        while (takeFrame(input, frame)) {
            std::optional<std::vector<uint8_t>> reply;
            {
                // Held only for the record and the lookup, because answer() and send() lock the
                // same mutex themselves.
                std::lock_guard guard(mutex_);
                frames_.push_back(frame.bytes);
                if (const auto scripted = replies_.find(frame.code()); scripted != replies_.end())
                    reply = scripted->second;
            }
            if (!reply)
                reply = answer(frame);
            // Without a reply, as after Reboot, the driver hears nothing and its read runs into
            // the time-out.
            if (reply)
                send(frame, std::move(*reply));
        }
        {
            std::lock_guard guard(mutex_);
            // Counted only after the replies are queued. If it came earlier, the writer could be
            // released and read before its reply was in outbox_, and the result would depend on
            // thread timing.
            received_ += static_cast<uint64_t>(count);
        }
        intake_.notify_all();
    }
}

bool ZVKSimulatedSerialDevice::takeFrame(std::vector<uint8_t> &input, Frame &frame) const
{
    // An incomplete frame leaves input untouched, to be tried again after the next read.
    if (input.size() < HeaderSize)
        return false;
    size_t size = HeaderSize;
    const uint8_t code = input[0];
    // For reads such as ReadFlash this is the number of bytes wanted, not bytes that follow, hence
    // the test below. A WriteMemory frame with length 20 needs 28 bytes.
    const size_t length = size_t(input[2] | input[3] << 8);
    // The page write brings its bytes in the same piece as its header; the page read has none.
    if (carriesData(code) || (code == Code::Page && input.size() > HeaderSize))
        size += length;
    if (input.size() < size)
        return false;
    frame.bytes.assign(input.begin(), input.begin() + size);
    input.erase(input.begin(), input.begin() + size);
    return true;
}

// Applies the command's fault to the reply, then queues it in pieces. By now answer() has already
// acted on the command, so even a refused or unanswered one may have changed the device's state.
void ZVKSimulatedSerialDevice::send(const Frame &frame, std::vector<uint8_t> reply)
{
    std::chrono::microseconds delay(0);
    switch (faultFor(frame.code())) {
    case Fault::None:
        break;
    case Fault::Refuse:
        reply = refusal();
        break;
    case Fault::NoAnswer:
        return;
    case Fault::Late:
        delay = LateDelay;
        break;
    case Fault::Short:
        // The minimum keeps an empty reply empty; resizing to 1 outright would add a byte.
        reply.resize(std::min<size_t>(reply.size(), 1));
        break;
    case Fault::Garbled:
        for (uint8_t &byte : reply)
            byte = uint8_t(~byte);
        break;
    }
    std::lock_guard guard(mutex_);
    // Due times start from the driver's write, not from the thread's own progress: a late reply is
    // due exactly 1.5 s after the write.
    const auto first = written_ + std::chrono::duration<double>(delay).count();
    const double spacing = std::chrono::duration<double>(pacing_.spacing).count();
    // Piece n is due n spacings after the first. An empty reply queues nothing.
    for (size_t sent = 0, piece = 0; sent < reply.size(); ++piece) {
        const size_t size = std::min(pacing_.piece, reply.size() - sent);
        const auto begin = reply.begin() + static_cast<std::ptrdiff_t>(sent);
        outbox_.emplace(first + static_cast<double>(piece) * spacing,
                        std::vector<uint8_t>(begin, begin + static_cast<std::ptrdiff_t>(size)));
        sent += size;
    }
}

// Blocks the writer until the thread has handled its bytes. Running totals are compared, so intake
// that finished before this wait began still counts: after 8 bytes, a write of 12 waits for a
// total of 20.
void ZVKSimulatedSerialDevice::awaitIntake(size_t written)
{
    std::unique_lock lock(mutex_);
    awaited_ += written;
    const uint64_t target = awaited_;
    // This limit runs in real time, as the thread's work does not depend on the installed clock.
    intake_.wait_for(lock, IntakeLimit, [&] { return received_ >= target || stopping_; });
}

// Returns true once bytes are unread in the port, or false at the deadline. It moves from one
// event to the next: with a piece due at 1.5 and a deadline of 1.0 it sleeps until 1.0 and returns
// false, leaving the piece queued for a later read.
bool ZVKSimulatedSerialDevice::awaitInput(double deadline)
{
    ZVKClock &clock = ZVKCurrentClock();
    std::unique_lock lock(mutex_);
    deliver(clock.now());
    while (unread_ == 0 && !stopping_) {
        const bool pieceFirst = !outbox_.empty() && outbox_.begin()->first <= deadline;
        const double until = pieceFirst ? outbox_.begin()->first : deadline;
        const double now = clock.now();
        // Released for the sleep, so that the thread and the setters can go on working.
        lock.unlock();
        if (until > now)
            clock.sleep(until - now);
        lock.lock();
        if (!pieceFirst)
            return false;
        // Should the clock read slightly less than the time slept for, the piece is still
        // delivered instead of sending the loop round again.
        deliver(std::max(clock.now(), until));
    }
    return unread_ > 0;
}

// Called when bytes are already counted in unread_, so the poll only bridges the kernel's passing
// them on. The mutex must be free, as it is taken below.
std::ptrdiff_t ZVKSimulatedSerialDevice::take(int file, std::span<uint8_t> buffer)
{
    pollfd port{file, POLLIN, 0};
    int ready;
    // A signal may interrupt the poll without any bytes having come, so it is repeated.
    do
        ready = ::poll(&port, 1, ArrivalLimitMilliseconds);
    while (ready < 0 && errno == EINTR);
    const std::ptrdiff_t count = ::read(file, buffer.data(), buffer.size());
    if (count > 0) {
        std::lock_guard guard(mutex_);
        // Limited to what is counted, since the unsigned number would wrap below zero.
        unread_ -= std::min(unread_, static_cast<size_t>(count));
    }
    return count;
}

// Drops what is due by now and leaves later pieces queued, so a late reply still turns up after
// the driver has cleared its input.
void ZVKSimulatedSerialDevice::drain(int file)
{
    const double now = ZVKCurrentClock().now();
    std::unique_lock lock(mutex_);
    deliver(now);
    while (unread_ > 0) {
        // take() locks the mutex itself.
        lock.unlock();
        uint8_t scratch[4096];
        const std::ptrdiff_t count = take(file, scratch);
        lock.lock();
        // A port that broke passes nothing on any more: nothing of it waits.
        if (count <= 0)
            unread_ = 0;
    }
}

// Moves pieces that are due into the port; the caller holds mutex_. The loop relies on outbox_
// having its earliest piece in front.
void ZVKSimulatedSerialDevice::deliver(double now)
{
    while (!outbox_.empty() && outbox_.begin()->first <= now) {
        const std::vector<uint8_t> &piece = outbox_.begin()->second;
        size_t sent = 0;
        while (sent < piece.size()) {
            const ssize_t written = ::write(master_, piece.data() + sent, piece.size() - sent);
            if (written < 0 && errno == EINTR)
                continue;
            // The rest of this piece is given up when the port takes no more.
            if (written <= 0)
                break;
            sent += static_cast<size_t>(written);
        }
        // Counts only bytes that went in, so that no reader waits for bytes that will not come.
        unread_ += sent;
        outbox_.erase(outbox_.begin());
    }
}

// Carries out one command on the state in memory and returns its reply, or nothing where the
// device stays silent. The mutex is held throughout, so the accessors see a command's effect whole
// or not at all.
std::optional<std::vector<uint8_t>> ZVKSimulatedSerialDevice::answer(const Frame &frame)
{
    std::lock_guard guard(mutex_);
    const uint32_t parameter = frame.parameterWord();
    switch (frame.code()) {
    case Code::WhoAreYou:
        // The text goes out bare, without the two leading bytes that success() adds.
        return std::vector<uint8_t>(identification_.begin(), identification_.end());
    case Code::GetBaudList: {
        std::vector<uint8_t> reply = {0x00, 0x01};
        // Four bytes per speed, low byte first: 115200 becomes 00 C2 01 00. A zero word after the
        // loop ends the list.
        for (const uint32_t speed : speeds_)
            for (int shift = 0; shift < 32; shift += 8)
                reply.push_back(uint8_t(speed >> shift));
        reply.insert(reply.end(), 4, 0x00);
        return reply;
    }
    case Code::GetCommandList: {
        std::vector<uint8_t> reply = {0x00, 0x01};
        reply.insert(reply.end(), supportedCodes().begin(), supportedCodes().end());
        // A zero byte ends the list, which works because no listed code is zero.
        reply.push_back(0x00);
        return reply;
    }
    case Code::GetTimeouts:
        return std::vector<uint8_t>{0x00, 0x04, 10, 20, 30, 40};
    case Code::SetBaudRate:
        // An unlisted speed is refused and the rate announced before stays. An accepted one is
        // only recorded; the terminal's settings do not change.
        if (std::find(speeds_.begin(), speeds_.end(), parameter) == speeds_.end())
            return refusal();
        announcedBaudRate_ = parameter;
        return success();
    case Code::Suspend:
        // Only a parameter of 7 suspends; other values clear the flag and are answered with
        // success too.
        suspended_ = parameter == 7;
        return success();
    case Code::Recover:
        suspended_ = false;
        return success();
    case Code::Reboot:
        // The device restarts without a word.
        suspended_ = false;
        return std::nullopt;
    case Code::EnableHotTransfers:
        hotTransfers_ = parameter == 1;
        return success();
    case Code::HotTransfersEnabled:
        return success({uint8_t(hotTransfers_ ? 1 : 0), 0, 0, 0});
    case Code::Page:
        // Bytes after the header make this a write, the same test by which takeFrame() cut the
        // frame.
        if (frame.bytes.size() > HeaderSize) {
            const std::vector<uint8_t> data = frame.payload();
            if (data.size() > PageSize)
                return refusal();
            // A shorter payload replaces only the start: after 100 bytes, positions 100 to 255
            // keep their earlier content.
            std::copy(data.begin(), data.end(), page_.begin());
            return success();
        }
        // With the length capped at the page size the region always fits, so the optional can be
        // read without a check.
        return success(*region(page_, 0, std::min<size_t>(frame.length(), PageSize)));
    case Code::CommitPage:
        // Copies the whole page, so the highest offset accepted is 65280, which is 65536 less 256.
        return store(flash_, parameter, page_) ? success() : refusal();
    case Code::ReadFlash: {
        const auto bytes = region(flash_, parameter, frame.length());
        return bytes ? success(*bytes) : refusal();
    }
    case Code::ReadMemory: {
        // The length counts units: 4 units at access 1 read 8 bytes.
        const auto bytes = region(memory_, parameter, frame.length() * unitWidthOfAccess(frame.access()));
        return bytes ? success(*bytes) : refusal();
    }
    case Code::WriteMemory:
        return store(memory_, parameter, frame.payload()) ? success() : refusal();
    case Code::ActivatePreset:
        // Presets 0 to 15 are accepted.
        if (frame.parameterByte(0) >= PresetCount)
            return refusal();
        // With a zero here the command succeeds but the active preset stays as it was.
        if (frame.parameterByte(1))
            activePreset_ = frame.parameterByte(0);
        return success();
    case Code::ActivePreset:
        return success({activePreset_});
    case Code::ErasePreset:
        // Erasing a preset that holds nothing is a success as well.
        presetNames_.erase(frame.parameterByte(0));
        presetValues_.erase(frame.parameterByte(0));
        return success();
    case Code::SetPresetName: {
        const std::vector<uint8_t> name = frame.payload();
        // The name must come with its closing zero byte, which is then left out of the stored
        // string. A lone zero stores an empty name.
        if (frame.parameterByte(0) >= PresetCount || name.empty() || name.back() != 0)
            return refusal();
        presetNames_[frame.parameterByte(0)] = std::string(name.begin(), name.end() - 1);
        return success();
    }
    case Code::GetPresetName: {
        const auto found = presetNames_.find(frame.parameterByte(0));
        // A preset that was never named, or was erased, is refused rather than given an empty
        // name.
        if (found == presetNames_.end())
            return refusal();
        std::vector<uint8_t> name(found->second.begin(), found->second.end());
        name.push_back(0);
        return success(name);
    }
    case Code::SetPresetValues:
        presetValues_[frame.parameterByte(0)] = frame.payload();
        return success();
    case Code::EnableLocalControl:
        // Zero turns the flag on, and any other value turns it off.
        localControl_ = frame.parameterByte(0) == 0;
        return success();
    case Code::MIDIBlast: {
        const std::vector<uint8_t> data = frame.payload();
        // Appended, so midi() returns the data of successive commands in order.
        midi_.insert(midi_.end(), data.begin(), data.end());
        return success();
    }
    case Code::SetTMPresetValues:
        // The payload replaces the earlier values as a whole; nothing is merged.
        tmPresetValues_[frame.parameterByte(0)] = frame.payload();
        return success();
    case Code::SelectTMPreset:
        selectedTMPreset_ = frame.parameterByte(0);
        return success();
    case Code::SelectedTMPreset:
        return success({selectedTMPreset_});
    default:
        // A code without a case above is refused, not met with silence.
        return refusal();
    }
}
