#include <ZVKDevice/ZVKUARTDevice.h>

#include "UART/ZVKUARTReply.h"

#include <ZVKDevice/ZVKFirmwareVersion.h>
#include <ZVKDevice/ZVKLog.h>
#include <ZVKDevice/ZVKPlatform.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/serial.h>
#endif

namespace {
constexpr uint16_t BridgeVendor = 0x0403;
constexpr uint16_t BridgeProduct = 0x6015;
// The largest reply taken at once; more stays in the port for the next read.
constexpr size_t ReplyCapacity = 2048;
constexpr size_t ReplyMinimum = 2;
// A reply has ended when the line stays quiet this long after its last byte. A USB-serial
// bridge sends at most 62 bytes a packet and holds bytes back for its latency timer
// (16 ms unless low latency is granted), so the pieces of one reply come closer together.
constexpr double ReplyGapSeconds = 0.050;

// Reads the iterator to its end when the scope ends, however it ends: that re-arms the notice.
class IteratorDrain {
public:
    explicit IteratorDrain(ZVKServiceIterator &iterator) : iterator_(iterator) {}
    ~IteratorDrain()
    {
        while (iterator_.next()) {}
    }
    IteratorDrain(const IteratorDrain &) = delete;
    IteratorDrain &operator=(const IteratorDrain &) = delete;

private:
    ZVKServiceIterator &iterator_;
};

std::string describe(const std::shared_ptr<const ZVKFirmwareVersion> &version)
{
    return version ? version->description() : "(null)";
}

std::string describe(const std::optional<std::vector<uint32_t>> &speeds)
{
    if (!speeds)
        return "(null)";
    std::string text = "(";
    for (size_t i = 0; i < speeds->size(); ++i)
        text += (i ? ", " : "") + std::to_string((*speeds)[i]);
    return text + ")";
}

// Applies a reply reader to a reply, or gives its operation's failure result without one.
template <typename Reader>
auto readReply(const std::optional<std::vector<uint8_t>> &reply, Reader reader, decltype(reader({})) failure)
{
    return reply ? reader(*reply) : failure;
}

// Bridges whose kernel driver knows the setting pass bytes on at once instead of after
// their latency timer; every other port (a pseudo-terminal among them) is used as it is.
void askForLowLatency([[maybe_unused]] int file)
{
#if defined(TIOCGSERIAL) && defined(ASYNC_LOW_LATENCY)
    serial_struct serial{};
    if (::ioctl(file, TIOCGSERIAL, &serial) == 0 && !(serial.flags & ASYNC_LOW_LATENCY)) {
        serial.flags |= ASYNC_LOW_LATENCY;
        ::ioctl(file, TIOCSSERIAL, &serial);
    }
#endif
}

// Gives up exclusive use before closing: a port that someone else still holds open would
// otherwise stay closed to every later open, this driver's own among them.
void releasePort(int file)
{
    ::ioctl(file, TIOCNXCL);
    ::close(file);
}
} // namespace

std::unique_ptr<ZVKUARTDevice> ZVKUARTDevice::device()
{
    return std::make_unique<ZVKUARTDevice>();
}

ZVKUARTDevice::ZVKUARTDevice()
{
    setModel(UARTModel);
}

ZVKUARTDevice::~ZVKUARTDevice()
{
    line_.reset();
    if (file_ >= 0)
        releasePort(file_);
}

void ZVKUARTDevice::setFile(int file)
{
    std::lock_guard guard(lock());
    line_ = file >= 0 ? ZVKCurrentPlatform().serialLine(file) : nullptr;
    file_ = file;
}

bool ZVKUARTDevice::uart() const
{
    return true;
}
uint16_t ZVKUARTDevice::vendor() const
{
    return BridgeVendor;
}
uint16_t ZVKUARTDevice::product() const
{
    return BridgeProduct;
}
uint16_t ZVKUARTDevice::statusFrequency() const
{
    return 5;
}
std::string ZVKUARTDevice::name()
{
    return "VEXO";
}

void ZVKUARTDevice::plugged(ZVKServiceIterator &iterator)
{
    std::lock_guard guard(lock());
    IteratorDrain drain(iterator);
    // Only the first service of a notice is examined; the rest are drained unexamined.
    const std::shared_ptr<ZVKService> service = iterator.next();
    if (!service)
        return;
    try {
        acquire(*service);
    } catch (const std::exception &) {
        // An acquisition that fails this way is abandoned quietly; the notice is still re-armed.
    }
}

void ZVKUARTDevice::acquire(ZVKService &service)
{
    ZVKCurrentPlatform().waitQuiet(2.0);
    const std::optional<std::string> path = service.calloutPath();
    if (!path || path->empty())
        return;
    if (service.vendor() != BridgeVendor || service.product() != BridgeProduct)
        return;

    ZVKLog("PLUGGED (VEXO)");
    ZVKLog("path = " + *path);
    const int file = openPort(*path);
    if (file < 0)
        return;
    // A second arrival replaces the port rather than leaking its descriptor.
    closePort();
    path_ = *path;
    setFile(file);

    ZVKLog("version = " + describe(version()));
    ZVKLog("speeds = " + describe(getBaudList()));
    if (const auto delegate = this->delegate())
        delegate->deviceIsConnected(*this);
}

int ZVKUARTDevice::openPort(const std::string &path)
{
    const int file = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (file < 0) {
        ZVKLog("Could not open VEXO tty at " + path);
        return -1;
    }
    const auto fail = [file](std::string_view message) {
        ZVKLog(message);
        releasePort(file);
        return -1;
    };
    if (::ioctl(file, TIOCEXCL) == -1)
        return fail("Unable to obtain exclusive communication access to VEXO");
    // Non-blocking was only for the open: reads wait up to VTIME, writes until sent.
    if (::fcntl(file, F_SETFL, 0) == -1)
        return fail("Unable to disable nonblocking mode on VEXO");

    // Start from the port's attributes, or a cleared record where they cannot be read;
    // the receiver is enabled and modem lines ignored so that a cleared record works too.
    termios options{};
    ::tcgetattr(file, &options);
    ::cfmakeraw(&options);
    options.c_cc[VMIN] = 0;
    options.c_cc[VTIME] = 10;
    options.c_cflag |= CS8 | CREAD | CLOCAL;
    if (::cfsetspeed(&options, B115200) == -1 || ::tcsetattr(file, TCSANOW, &options) == -1)
        return fail("Unable to set initial baud rate and noncanonical mode");
    askForLowLatency(file);
    return file;
}

void ZVKUARTDevice::closePort()
{
    std::lock_guard guard(lock());
    line_.reset();
    if (file_ >= 0)
        releasePort(file_);
    file_ = -1;
    path_.clear();
    cache().version.reset();
}

void ZVKUARTDevice::unplugged(ZVKServiceIterator &iterator)
{
    ZVKLog("UNPLUGGED");
    std::lock_guard guard(lock());
    IteratorDrain drain(iterator);
    // Every bridge of this make carries the same USB numbers, so a removal notice may be for
    // some other cable: only the removal of the open port's own bridge ends the session.
    while (const std::shared_ptr<ZVKService> service = iterator.next())
        if (file_ >= 0 && service->calloutPath() == path_)
            closePort();
    try {
        if (const auto delegate = this->delegate())
            delegate->deviceHasBeenDisconnected(*this);
    } catch (const std::exception &) {
        // The removal is handled whatever the delegate does with it.
    }
}

std::shared_ptr<const ZVKFirmwareVersion> ZVKUARTDevice::version()
{
    std::lock_guard guard(lock());
    if (cache().version)
        return cache().version;
    std::shared_ptr<const ZVKFirmwareVersion> version = getFirmwareVersion();
    if (version)
        cache().version = version;
    return version;
}

int64_t ZVKUARTDevice::sendCommand(const std::optional<ZVKUARTCommand> &command)
{
    if (!command)
        return 0;
    std::lock_guard guard(lock());
    if (file_ < 0)
        return 0;
    if (!writeFrame(*command)) {
        ZVKLog("Problem sending command");
        return 0;
    }
    return static_cast<int64_t>(command->serialized().size());
}

std::optional<std::vector<uint8_t>> ZVKUARTDevice::receiveReply()
{
    std::lock_guard guard(lock());
    if (file_ < 0)
        return std::nullopt;
    std::vector<uint8_t> buffer(ReplyCapacity, 0);
    // The read itself waits up to VTIME (1.0 s) for the first bytes.
    const std::ptrdiff_t first = line_->read(buffer);
    if (first < 0)
        return std::nullopt;
    size_t size = static_cast<size_t>(first);
    // The rest of a reply that comes in pieces: each piece within the gap of the last.
    while (size > 0 && size < buffer.size()) {
        const ZVKSerialLine::Wait wait = line_->waitForInput(ReplyGapSeconds);
        if (wait == ZVKSerialLine::Wait::Quiet)
            break;
        // A port that fails or hangs up in the middle of a reply leaves no reply.
        if (wait == ZVKSerialLine::Wait::Failure)
            return std::nullopt;
        const std::ptrdiff_t more = line_->read(std::span(buffer).subspan(size));
        if (more <= 0)
            return std::nullopt;
        size += static_cast<size_t>(more);
    }
    buffer.resize(size);
    return buffer;
}

// One write() of the whole frame. Whatever still waits in the port's input (an answer that
// came after its command had given up) is dropped first, so that it is never taken for the
// start of this command's reply.
bool ZVKUARTDevice::writeFrame(const ZVKUARTCommand &command)
{
    line_->dropInput();
    const std::vector<uint8_t> &frame = command.serialized();
    return line_->write(frame) == static_cast<std::ptrdiff_t>(frame.size());
}

std::optional<std::vector<uint8_t>> ZVKUARTDevice::getResponse()
{
    std::optional<std::vector<uint8_t>> reply = receiveReply();
    if (!reply || reply->size() < ReplyMinimum)
        return std::nullopt;
    return reply;
}

std::optional<std::string> ZVKUARTDevice::getStringResponse()
{
    return readReply(receiveReply(), ZVKUARTReply::printableText, std::nullopt);
}

std::optional<std::vector<uint8_t>> ZVKUARTDevice::exchange(const std::optional<ZVKUARTCommand> &command)
{
    std::lock_guard guard(lock());
    if (!command || sendCommand(command) != static_cast<int64_t>(command->serialized().size()))
        return std::nullopt;
    return getResponse();
}

std::shared_ptr<ZVKFirmwareVersion> ZVKUARTDevice::getFirmwareVersion()
{
    std::lock_guard guard(lock());
    if (file_ < 0)
        return nullptr;
    // Written directly rather than through sendCommand: a short write here is not logged.
    if (!writeFrame(*ZVKUARTCommand::whoAreYou()))
        return nullptr;
    return readReply(receiveReply(), ZVKUARTReply::identification, nullptr);
}

std::optional<std::vector<uint32_t>> ZVKUARTDevice::getBaudList()
{
    const auto reply = exchange(ZVKUARTCommand::getBaudList());
    if (!reply)
        return std::nullopt;
    return ZVKUARTReply::baudList(*reply);
}

void ZVKUARTDevice::reboot()
{
    std::lock_guard guard(lock());
    if (file_ >= 0)
        writeFrame(*ZVKUARTCommand::reboot());
}

bool ZVKUARTDevice::setBaudRate(uint32_t speed)
{
    return readReply(exchange(ZVKUARTCommand::setBaudRate(speed)), ZVKUARTReply::succeeded, false);
}

std::optional<ZVKUARTTimeouts> ZVKUARTDevice::getTimeouts()
{
    return readReply(exchange(ZVKUARTCommand::getTimeouts()), ZVKUARTReply::timeouts, std::nullopt);
}

std::optional<std::set<uint8_t>> ZVKUARTDevice::getCommandList()
{
    return readReply(exchange(ZVKUARTCommand::getCommandList()), ZVKUARTReply::commandList, std::nullopt);
}

bool ZVKUARTDevice::hotTransfersEnabled()
{
    return readReply(exchange(ZVKUARTCommand::hotTransfersEnabled()), ZVKUARTReply::hotTransfersFlag, false);
}

bool ZVKUARTDevice::enableHotTransfers(bool flag)
{
    return readReply(exchange(ZVKUARTCommand::enableHotTransfers(flag)), ZVKUARTReply::succeeded, false);
}

bool ZVKUARTDevice::suspend(bool flag)
{
    return exchange(ZVKUARTCommand::suspend(flag)).has_value();
}

bool ZVKUARTDevice::writePageData(std::span<const uint8_t> data)
{
    return readReply(exchange(ZVKUARTCommand::writePageData(data)), ZVKUARTReply::succeeded, false);
}

std::optional<std::vector<uint8_t>> ZVKUARTDevice::readPageData(uint16_t size)
{
    return readReply(exchange(ZVKUARTCommand::readPageData(size)), ZVKUARTReply::data, std::nullopt);
}

bool ZVKUARTDevice::commitPageToFlashOffset(uint32_t offset)
{
    return readReply(exchange(ZVKUARTCommand::commitPageToFlashOffset(offset)), ZVKUARTReply::succeeded, false);
}

std::optional<std::vector<uint8_t>> ZVKUARTDevice::readData(uint16_t size, uint32_t fromFlashOffset)
{
    return readReply(exchange(ZVKUARTCommand::readData(size, fromFlashOffset)), ZVKUARTReply::data, std::nullopt);
}

bool ZVKUARTDevice::recover()
{
    return readReply(exchange(ZVKUARTCommand::recover()), ZVKUARTReply::succeeded, false);
}

bool ZVKUARTDevice::setPresetValues(uint8_t preset, uint8_t width, std::span<const uint8_t> values)
{
    return readReply(exchange(ZVKUARTCommand::setPresetValues(preset, width, values)), ZVKUARTReply::succeeded, false);
}

bool ZVKUARTDevice::activatePreset(bool flag, uint8_t index)
{
    return readReply(exchange(ZVKUARTCommand::activatePreset(flag, index)), ZVKUARTReply::succeeded, false);
}

uint8_t ZVKUARTDevice::activePreset()
{
    return readReply(exchange(ZVKUARTCommand::activePreset()), ZVKUARTReply::presetNumber, uint8_t(255));
}

bool ZVKUARTDevice::erasePreset(uint8_t index)
{
    return readReply(exchange(ZVKUARTCommand::erasePreset(index)), ZVKUARTReply::succeeded, false);
}

bool ZVKUARTDevice::setPresetName(std::string_view name, uint8_t index)
{
    return readReply(exchange(ZVKUARTCommand::setPresetName(name, index)), ZVKUARTReply::succeeded, false);
}

std::optional<std::string> ZVKUARTDevice::getPresetName(uint8_t index)
{
    return readReply(exchange(ZVKUARTCommand::getPresetName(index)), ZVKUARTReply::presetName, std::nullopt);
}

std::optional<std::vector<uint8_t>> ZVKUARTDevice::read(uint16_t count, uint8_t units, uint32_t fromMemoryOffset)
{
    return readReply(exchange(ZVKUARTCommand::read(count, units, fromMemoryOffset)), ZVKUARTReply::data, std::nullopt);
}

bool ZVKUARTDevice::write(std::span<const uint8_t> data, uint8_t units, uint32_t toMemoryOffset)
{
    return readReply(exchange(ZVKUARTCommand::write(data, units, toMemoryOffset)), ZVKUARTReply::succeeded, false);
}

bool ZVKUARTDevice::enableLocalControl(bool flag)
{
    return readReply(exchange(ZVKUARTCommand::enableLocalControl(flag)), ZVKUARTReply::succeeded, false);
}

bool ZVKUARTDevice::sendMIDIBlast(std::span<const uint8_t> data)
{
    return readReply(exchange(ZVKUARTCommand::sendMIDIBlast(data)), ZVKUARTReply::succeeded, false);
}

bool ZVKUARTDevice::setValues(std::span<const uint8_t> values, uint8_t forTMPreset, uint8_t width)
{
    // The command itself may go without values; the operation has nothing to set then.
    if (values.empty())
        return false;
    return readReply(exchange(ZVKUARTCommand::setValues(values, forTMPreset, width)), ZVKUARTReply::succeeded, false);
}

bool ZVKUARTDevice::selectTMPreset(uint8_t preset)
{
    return readReply(exchange(ZVKUARTCommand::selectTMPreset(preset)), ZVKUARTReply::succeeded, false);
}

uint8_t ZVKUARTDevice::selectedTMPreset()
{
    return readReply(exchange(ZVKUARTCommand::selectedTMPreset()), ZVKUARTReply::presetNumber, uint8_t(255));
}

std::optional<std::vector<uint8_t>> ZVKUARTDevice::getPresetInfo()
{
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> ZVKUARTDevice::getPresetValues(uint8_t, uint8_t, uint16_t)
{
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> ZVKUARTDevice::getTMPresetInfo()
{
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> ZVKUARTDevice::getValues(uint16_t, uint8_t, uint8_t)
{
    return std::nullopt;
}
