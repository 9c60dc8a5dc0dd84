/*
 * Follows the serial device through a connection: an arrival notice opens the port, claims it for
 * exclusive use, sets the line, asks for version and speeds and tells the delegate, and a removal
 * closes it again. Some tests drive this through the fixture's plugIn and pullOut, others hand a
 * list of services straight to plugged, and the last goes through the registry. The port is a real
 * terminal descriptor, so its settings are read back from the system. Log lines, delegate counts
 * and the frames the model received are the evidence. Notices from the bus need the main loop to
 * run before their effects can be checked.
 */
#include "SerialTest.h"

#include <gmock/gmock.h>

#include <cerrno>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// For the calling thread and the processes it starts, gives up the administrator's right
// to open a terminal held for exclusive use, so that a test run as root meets exclusive
// use as every ordinary user does. Nothing changes for a thread without that right.
class WithoutAdministratorRights {
public:
    // If either system call fails, changed_ stays false and the object does nothing for the rest
    // of its life.
    WithoutAdministratorRights()
    {
        if (::syscall(SYS_capget, &header_, saved_) != 0)
            return;
        // The version 3 interface spreads the capabilities over two 32-bit words, so both are
        // copied and written back together.
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        // CAP_SYS_ADMIN is number 21, which is bit 21 of word 0. Only the effective set loses it.
        // It stays in the permitted set, without which the destructor would not be allowed to
        // raise it again.
        reduced[CAP_TO_INDEX(CAP_SYS_ADMIN)].effective &= ~CAP_TO_MASK(CAP_SYS_ADMIN);
        changed_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~WithoutAdministratorRights()
    {
        // Without this check, a failed capget would have the zeroed saved_ written back, and that
        // would drop every capability of the thread.
        if (changed_)
            ::syscall(SYS_capset, &header_, saved_);
    }
    // A copy would restore the rights at its own end, while the original is still meant to keep
    // them away.
    WithoutAdministratorRights(const WithoutAdministratorRights &) = delete;
    WithoutAdministratorRights &operator=(const WithoutAdministratorRights &) = delete;

private:
    // Process id 0 means the calling thread, so the object has to be destroyed on the thread that
    // made it.
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool changed_ = false;
};

// What another program gets when it opens the path as a terminal program does: 0 when
// the open succeeds, else its errno.
int openInAnotherProcess(const std::string &path)
{
    // The child inherits the reduced rights of the calling thread, so exclusive use holds for it
    // too.
    const pid_t child = ::fork();
    if (child == 0) {
        // O_NOCTTY keeps the port from becoming the child's controlling terminal, and O_NONBLOCK
        // keeps the open from waiting for a carrier. The child then leaves through _exit, which
        // skips the exit handlers it shares with the test program, and its exit closes the
        // descriptor.
        const int file = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ::_exit(file >= 0 ? 0 : errno);
    }
    int status = 0;
    // An exit status lies between 0 and 255, so -1 for a failed fork or wait cannot be mistaken
    // for an errno.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST_F(SerialTest, AcquisitionSetsUpThePortIdentifiesTheDeviceAndTellsTheDelegate)
{
    plugIn();

    const std::string path = *model->calloutPath();
    // Matches the entire log, so an extra line or a different order fails as well.
    EXPECT_THAT(log(),
                ElementsAre("PLUGGED (VEXO)", "path = " + path, "version = 1.2.3", "speeds = (115200, 57600, 9600)"));
    EXPECT_EQ(delegate->connected, 1);
    EXPECT_EQ(device->path(), path);
    // The system calls below need a valid descriptor, so the test stops here without one.
    ASSERT_GE(device->file(), 0);

    const int file = device->file();
    const int flags = ::fcntl(file, F_GETFL);
    // The access mode is a field of its own within the flags and has to be masked out before it is
    // compared.
    EXPECT_EQ(flags & O_ACCMODE, O_RDWR);
    // Blocking mode is what lets the time-out below work. With O_NONBLOCK set, a read would return
    // at once instead of waiting.
    EXPECT_EQ(flags & O_NONBLOCK, 0);
    int exclusive = 0;
    ASSERT_EQ(::ioctl(file, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);

    termios options{};
    ASSERT_EQ(::tcgetattr(file, &options), 0);
    EXPECT_EQ(::cfgetispeed(&options), B115200);
    EXPECT_EQ(::cfgetospeed(&options), B115200);
    EXPECT_EQ(options.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    // With VMIN 0 and VTIME 10, counted in tenths of a second, a read returns as soon as bytes
    // arrive and gives up after one second of silence.
    EXPECT_EQ(options.c_cc[VMIN], 0);
    EXPECT_EQ(options.c_cc[VTIME], 10);
    // Replies are binary, so the terminal must not treat any byte as special. ICRNL would turn
    // 0x0D into 0x0A, IXON would swallow 0x11 and 0x13, ISTRIP would clear the top bit, and OPOST
    // could alter bytes on their way out.
    EXPECT_EQ(options.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(options.c_oflag & OPOST, 0u);
    EXPECT_EQ(options.c_iflag & (ICRNL | IXON | ISTRIP), 0u);

    // Identification first, then the speeds; nothing else is sent.
    EXPECT_THAT(model->frames(), ElementsAre(Bytes{0x0D, 0, 0, 0, 0, 0, 0, 0}, Bytes{0x15, 0x02, 0, 0, 0, 0, 0, 0}));
}

TEST_F(SerialTest, FailedIdentificationStillConnects)
{
    // Command code 13 is the identification. It stays unanswered while the speeds query, code 21,
    // still gets its reply.
    model->setFault(ZVKSimulatedSerialDevice::Fault::NoAnswer, 13);
    plugIn();

    EXPECT_THAT(log(), Contains("version = (null)"));
    EXPECT_THAT(log(), Contains("speeds = (115200, 57600, 9600)"));
    EXPECT_EQ(delegate->connected, 1);
    EXPECT_EQ(device->version(), nullptr) << "a failed identification is not cached";
}

TEST_F(SerialTest, ServicesThatAreNotTheVEXOAreIgnoredQuietly)
{
    const std::string path = *model->calloutPath();
    // Each row spoils just one thing, the path, the product or the vendor, so each check is tested
    // on its own.
    const std::shared_ptr<ZVKService> services[] = {
        std::make_shared<FakeService>(std::nullopt, 0x0403, 0x6015),
        std::make_shared<FakeService>("", 0x0403, 0x6015),
        std::make_shared<FakeService>(path, 0x0403, 0x6001),
        std::make_shared<FakeService>(path, 0x1234, 0x6015),
    };
    for (const auto &service : services) {
        // A fitting service stands behind the unfit one. It must be drained but not opened, since
        // only the first service of a notice counts.
        ServiceList notice({service, std::make_shared<FakeService>(path, 0x0403, 0x6015)});
        device->plugged(notice);
        EXPECT_TRUE(notice.drained());
    }
    EXPECT_THAT(log(), IsEmpty());
    EXPECT_LT(device->file(), 0);
    EXPECT_EQ(delegate->connected, 0);
    EXPECT_THAT(model->frames(), IsEmpty());
}

TEST_F(SerialTest, PortsThatCannotBeSetUpAreLoggedAndLeftClosed)
{
    // The two rows fail at different steps: the first never yields a descriptor, the second opens
    // and then has to be given up.
    const std::pair<std::string, std::string> cases[] = {
        {"/nonexistent/ttyVEXO", "Could not open VEXO tty at /nonexistent/ttyVEXO"},
        // Not a terminal: the exclusive-use request is the first step to fail.
        {"/dev/null", "Unable to obtain exclusive communication access to VEXO"},
    };
    for (const auto &[path, message] : cases) {
        ServiceList notice({std::make_shared<FakeService>(path, 0x0403, 0x6015)});
        device->plugged(notice);
        EXPECT_THAT(log(), Contains(message));
        EXPECT_TRUE(notice.drained());
    }
    EXPECT_LT(device->file(), 0);
    EXPECT_EQ(delegate->connected, 0);
}

TEST_F(SerialTest, OnlyTheFirstServiceOfANoticeIsOpened)
{
    const auto second = std::make_shared<ZVKSimulatedSerialDevice>();
    // Both models are attached before the announcement, so a single notice lists them, in the
    // order of attaching.
    bus->attach(model);
    bus->attach(second);
    announcePresent();

    EXPECT_EQ(device->path(), *model->calloutPath());
    EXPECT_EQ(delegate->connected, 1);
    EXPECT_THAT(second->frames(), IsEmpty());
}

TEST_F(SerialTest, VersionIsAskedOnceAndForgottenWhenTheDeviceGoes)
{
    plugIn();
    ASSERT_TRUE(device->version());
    EXPECT_EQ(device->version()->description(), "1.2.3");
    // Counts the frames that start with 0x0D, the identification code. The model keeps its frames
    // across reconnections, so the count runs over the whole test: 1 after the first connection, 2
    // after the second.
    const auto identifications = [this] {
        size_t count = 0;
        for (const Bytes &frame : model->frames())
            count += frame[0] == 0x0D;
        return count;
    };
    EXPECT_EQ(identifications(), 1u);

    pullOut();
    EXPECT_THAT(log(), Contains("UNPLUGGED"));
    EXPECT_EQ(delegate->disconnected, 1);
    EXPECT_LT(device->file(), 0) << "the port of a device that went is closed";
    EXPECT_EQ(device->sendCommand(ZVKUARTCommand::recover()), 0);

    // A different answer makes a leftover version visible. The description drops a zero third
    // number but keeps the letter, so 1.3.0b reads 1.3b.
    model->setIdentification("VEXO firmware 1.3.0b\r\n");
    plugIn();
    ASSERT_TRUE(device->version());
    EXPECT_EQ(device->version()->description(), "1.3b") << "a replugged device is identified afresh";
    EXPECT_EQ(identifications(), 2u);
}

// Both bridges match the subscription, so the numbers alone cannot tell which one left.
TEST_F(SerialTest, OnlyTheRemovalOfTheOpenPortsBridgeEndsTheSession)
{
    // Every cable with the bridge's chip has the VEXO's USB numbers.
    const auto otherCable = std::make_shared<ZVKSimulatedSerialDevice>();
    ASSERT_TRUE(otherCable->calloutPath());
    struct Removal {
        const char *what;
        std::shared_ptr<ZVKSimulatedSerialDevice> removed;
        bool endsTheSession;
    };
    const Removal removals[] = {
        {"the VEXO's own bridge", model, true},
        {"another cable with the same chip", otherCable, false},
    };
    for (const Removal &removal : removals) {
        SCOPED_TRACE(removal.what);
        // Each row gets its own platform, device and delegate, so a session or a count from one
        // row cannot leak into the next.
        const auto twoBridges = std::make_shared<ZVKSimulatedPlatform>();
        ZVKSetPlatform(twoBridges);
        twoBridges->attach(model);
        twoBridges->attach(otherCable);
        const auto vexo = ZVKUARTDevice::device();
        const auto heard = std::make_shared<RecordingDelegate>();
        vexo->setDelegate(heard);
        // Subscribing returns the services already present. The model was attached first, so it is
        // the one opened, and the empty handler suffices because nothing arrives later.
        vexo->plugged(*twoBridges->subscribe(ZVKNotice::Publish, VEXO, [](ZVKServiceIterator &) {}));
        ASSERT_EQ(vexo->path(), *model->calloutPath());
        ASSERT_TRUE(vexo->version());
        // Taken after the version is known, so no identification can add to the count.
        const size_t framesBefore = model->frames().size();

        // The handler refers to the local vexo, so no removal may be left waiting when this round
        // ends.
        twoBridges->subscribe(ZVKNotice::Terminate, VEXO,
                              [&vexo](ZVKServiceIterator &iterator) { vexo->unplugged(iterator); });
        twoBridges->detach(removal.removed);
        loop->runUntilIdle();

        EXPECT_EQ(heard->disconnected, 1) << "every removal is told";
        EXPECT_EQ(vexo->file() < 0, removal.endsTheSession);
        // A session that goes on keeps its version and its port; an ended one keeps neither.
        EXPECT_EQ(vexo->version() == nullptr, removal.endsTheSession);
        // This query has to come before the frames are counted. With the port open it adds one
        // frame, and with the port closed it fails without sending any.
        EXPECT_EQ(vexo->getTimeouts().has_value(), !removal.endsTheSession);
        EXPECT_EQ(model->frames().size(), framesBefore + (removal.endsTheSession ? 0 : 1))
            << "only the time-outs go to the device, and only while its port is open";
        // For the other cable's row this ends the session that was still open. For the first row
        // the model is already gone and nothing happens.
        twoBridges->detach(model);
        loop->runUntilIdle();
    }
}

TEST_F(SerialTest, ExclusiveUseKeepsEveryOtherOpenOutWhileThePortIsHeld)
{
    plugIn();
    ASSERT_GE(device->file(), 0);
    const std::string path = *model->calloutPath();
    // Created after the port is held and kept to the end of the test, so it covers the second
    // device here as well as the forked child.
    const WithoutAdministratorRights ordinaryUser;

    // A second librarian, in this process, and a terminal program, in another.
    const auto second = ZVKUARTDevice::device();
    const auto secondDelegate = std::make_shared<RecordingDelegate>();
    second->setDelegate(secondDelegate);
    ServiceList arrival({std::make_shared<FakeService>(path, 0x0403, 0x6015)});
    second->plugged(arrival);
    EXPECT_LT(second->file(), 0);
    EXPECT_THAT(log(), Contains("Could not open VEXO tty at " + path));
    EXPECT_EQ(secondDelegate->connected, 0);
    EXPECT_EQ(openInAnotherProcess(path), EBUSY);

    // The holder goes on undisturbed.
    EXPECT_EQ(device->getTimeouts(), (ZVKUARTTimeouts{10, 20, 30, 40}));

    // Letting go frees the port, although the model still holds it open.
    pullOut();
    EXPECT_EQ(openInAnotherProcess(path), 0);
    // The first notice has been used up, so a second attempt needs a new one.
    ServiceList again({std::make_shared<FakeService>(path, 0x0403, 0x6015)});
    second->plugged(again);
    EXPECT_GE(second->file(), 0);
    EXPECT_EQ(secondDelegate->connected, 1);
}

TEST_F(SerialTest, ADelegateThatThrowsDoesNotEscapeTheNotices)
{
    // The counts below still rise, so the delegate was called before its exception was caught, and
    // the port is closed in spite of it.
    delegate->throwOnNotice = true;
    EXPECT_NO_THROW(plugIn());
    EXPECT_EQ(delegate->connected, 1);
    EXPECT_NO_THROW(pullOut());
    EXPECT_EQ(delegate->disconnected, 1);
    EXPECT_LT(device->file(), 0);
}

TEST_F(SerialTest, WithoutAPortEveryTransferFailsAtOnce)
{
    EXPECT_EQ(device->sendCommand(ZVKUARTCommand::recover()), 0);
    EXPECT_EQ(device->getResponse(), std::nullopt);
    EXPECT_EQ(device->getStringResponse(), std::nullopt);
    EXPECT_EQ(device->getFirmwareVersion(), nullptr);
    EXPECT_EQ(device->version(), nullptr);
    EXPECT_EQ(device->getBaudList(), std::nullopt);
    EXPECT_FALSE(device->recover());
    // 255 stands for no answer here, since the return type has no empty value.
    EXPECT_EQ(device->activePreset(), 255);
    device->reboot();
    // A missing port is silent, unlike the failed write in the next test.
    EXPECT_THAT(log(), IsEmpty());
}

TEST_F(SerialTest, AFailedWriteIsLoggedAndReadsNoReply)
{
    // A descriptor that cannot be written: every write fails.
    const int readOnly = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(readOnly, 0);
    // Puts the descriptor in place directly, bypassing the set-up that /dev/null would not pass.
    device->setFile(readOnly);

    EXPECT_EQ(device->sendCommand(ZVKUARTCommand::recover()), 0);
    EXPECT_THAT(log(), ElementsAre("Problem sending command"));
    EXPECT_FALSE(device->recover());
    // The identification writes its frame itself and does not log a failure.
    EXPECT_EQ(device->getFirmwareVersion(), nullptr);
    // One line from sendCommand and one from recover. The identification adds none.
    EXPECT_EQ(log().size(), 2u);
    // The device gives up the descriptor before it is closed, so it is not left with a number the
    // system may hand out again.
    device->setFile(-1);
    ::close(readOnly);
}

TEST_F(SerialTest, TheRegistryServesModelOneWithTheSerialDevice)
{
    bus->attach(model);
    // The loop has not run yet, so the connection counted below was made inside initialize and not
    // by a queued notice.
    ZVKDevice::initialize({ZVKDevice::UARTModel}, delegate);
    EXPECT_EQ(delegate->connected, 1) << "an attached VEXO is opened before initialize returns";

    auto *serial = dynamic_cast<ZVKUARTDevice *>(ZVKDevice::device(1));
    ASSERT_NE(serial, nullptr);
    EXPECT_EQ(serial->model(), 1);
    EXPECT_TRUE(serial->uart());
    EXPECT_EQ(serial->vendor(), 0x0403);
    EXPECT_EQ(serial->product(), 0x6015);
    EXPECT_EQ(serial->statusFrequency(), 5);
    EXPECT_EQ(serial->name(), "VEXO");
    EXPECT_EQ(serial->stage(), 0);
    EXPECT_FALSE(serial->busy() || serial->disconnected() || serial->factoryBlank());
    // A refusal must not call the completion either, so the callback itself reports a failure.
    EXPECT_FALSE(serial->flashFirmware({1, 2, 3}, [](bool) { ADD_FAILURE() << "no flashing on the VEXO"; }));
    ASSERT_TRUE(serial->version());
    EXPECT_EQ(serial->version()->description(), "1.2.3");

    // The first status timer fires once and nothing follows it.
    loop->advance(5.0);
    EXPECT_EQ(loop->pendingCount(), 0u);
}
} // namespace
