// The system's serial line, as the Linux backend hands it to the driver, on a
// pseudo-terminal of the test's own: no simulated device behind it, so the simulated
// platform gives the system's line too. Every wait that expects bytes is given them
// first and a limit that only ends a hang; only a port that nothing writes to is asked
// to stay quiet.

#include <ZVKDevice/ZVKSimulatedPlatform.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {
using Wait = ZVKSerialLine::Wait;
constexpr double Patience = 60.0;

// Both ends of a pseudo-terminal, the slave set up raw as the driver sets up its port
// (but with no VTIME: a read takes what has come).
class Terminal {
public:
    Terminal()
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        char name[PATH_MAX];
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0
            || ::ptsname_r(master_, name, sizeof name) != 0)
            return;
        slave_ = ::open(name, O_RDWR | O_NOCTTY);
        termios options{};
        if (slave_ < 0 || ::tcgetattr(slave_, &options) != 0)
            return;
        ::cfmakeraw(&options);
        options.c_cc[VMIN] = 0;
        options.c_cc[VTIME] = 0;
        ::tcsetattr(slave_, TCSANOW, &options);
    }
    ~Terminal()
    {
        closeMaster();
        if (slave_ >= 0)
            ::close(slave_);
    }
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    bool open() const { return master_ >= 0 && slave_ >= 0; }
    int port() const { return slave_; }
    // The device's side: sends bytes to the port, or hangs up.
    bool send(const std::vector<uint8_t> &bytes) const
    {
        return ::write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    std::vector<uint8_t> received() const
    {
        std::vector<uint8_t> bytes(64);
        const ssize_t count = ::read(master_, bytes.data(), bytes.size());
        bytes.resize(count > 0 ? static_cast<size_t>(count) : 0);
        return bytes;
    }
    void closeMaster()
    {
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }

private:
    int master_ = -1;
    int slave_ = -1;
};

TEST(SystemSerialLine, CarriesBytesBothWaysAndDropsWhatWaits)
{
    Terminal terminal;
    ASSERT_TRUE(terminal.open()) << "no pseudo-terminal available";
    const auto line = ZVKSimulatedPlatform().serialLine(terminal.port());
    ASSERT_TRUE(line);

    EXPECT_EQ(line->waitForInput(0.0), Wait::Quiet) << "nothing was sent";
    const std::vector<uint8_t> frame = {0x81, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(line->write(frame), 8);
    EXPECT_EQ(terminal.received(), frame);

    ASSERT_TRUE(terminal.send({0x00, 0x00, 0x42}));
    ASSERT_EQ(line->waitForInput(Patience), Wait::Input);
    std::vector<uint8_t> reply(16);
    const std::ptrdiff_t count = line->read(reply);
    ASSERT_EQ(count, 3);
    reply.resize(3);
    EXPECT_EQ(reply, (std::vector<uint8_t>{0x00, 0x00, 0x42}));
    EXPECT_EQ(line->waitForInput(0.0), Wait::Quiet) << "the reply was read whole";

    ASSERT_TRUE(terminal.send({0x01, 0x00}));
    ASSERT_EQ(line->waitForInput(Patience), Wait::Input);
    line->dropInput();
    EXPECT_EQ(line->waitForInput(0.0), Wait::Quiet) << "dropped input still waits";
}

// What the driver relies on to leave no reply: a port whose other end hung up ends the
// wait at once and its read fails; a descriptor that is no open file fails the wait.
TEST(SystemSerialLine, AHungUpOrClosedPortGivesNothingToRead)
{
    Terminal terminal;
    ASSERT_TRUE(terminal.open()) << "no pseudo-terminal available";
    const auto line = ZVKSimulatedPlatform().serialLine(terminal.port());
    terminal.closeMaster();
    EXPECT_NE(line->waitForInput(Patience), Wait::Quiet);
    std::vector<uint8_t> buffer(16);
    EXPECT_LE(line->read(buffer), 0);

    const int closed = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(closed, 0);
    ::close(closed);
    EXPECT_EQ(ZVKSimulatedPlatform().serialLine(closed)->waitForInput(Patience), Wait::Failure);
}
} // namespace
