// The Linux backend against emulated hardware: umockdev fakes sysfs, /dev and udev's
// event socket for libusb and libudev, so the hot-plug paths (devices present at
// subscription, later arrivals and removals, the bridge lookup of serial ports) run for
// real, and the emulated usbfs lets the simulated loop device answer libusb's transfers.
// The program runs under umockdev's preload library (ctest starts it so).

#include "EmulatedUsbfs.h"

#include <ZVKDevice/ZVKDispatch.h>
#include <ZVKDevice/ZVKDispatchTesting.h>
#include <ZVKDevice/ZVKLog.h>
#include <ZVKDevice/ZVKPlatform.h>
#include <ZVKDevice/ZVKSimulatedLoopDevice.h>
#include <ZVKDevice/ZVKUSBDevice.h>

#include <gtest/gtest.h>

#include <umockdev.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>
#include <string>

namespace {
// Devices the emulated usbfs does not make, in the process's testbed, gone again at the end.
class Testbed {
public:
    Testbed() = default;
    ~Testbed() { umockdev_testbed_clear(testbed_); }
    Testbed(const Testbed &) = delete;
    Testbed &operator=(const Testbed &) = delete;
    bool add(const std::string &description)
    {
        return umockdev_testbed_add_from_string(testbed_, description.c_str(), nullptr);
    }
    void announce(const std::string &syspath, const char *action)
    {
        umockdev_testbed_uevent(testbed_, syspath.c_str(), action);
    }
    void remove(const std::string &syspath) { umockdev_testbed_remove_device(testbed_, syspath.c_str()); }

private:
    UMockdevTestbed *testbed_ = EmulatedUsbfs::testbed();
};

std::string ttyPath(const std::string &port, const std::string &tty)
{
    return "/devices/usb1/" + port + "/" + port + ":1.0/" + tty + "/tty/" + tty;
}

// A tty below a USB-serial bridge.
std::string bridgePort(const std::string &port, const std::string &tty, const char *product)
{
    return "P: /devices/usb1/" + port
           + "\nE: DEVTYPE=usb_device\nE: SUBSYSTEM=usb\nA: idVendor=0403\nA: idProduct=" + product
           + "\n\nP: " + ttyPath(port, tty) + "\nN: " + tty + "\nE: DEVNAME=/dev/" + tty + "\nE: SUBSYSTEM=tty\n";
}

struct Heard {
    std::vector<std::pair<uint16_t, uint16_t>> numbers;
    std::vector<std::string> paths;
    bool offTheMainLoop = false;
};

ZVKPlatform::Handler recorder(Heard &heard)
{
    return [&heard](ZVKServiceIterator &iterator) {
        heard.offTheMainLoop |= !ZVKCurrentMainLoop().isCurrentThread();
        while (auto service = iterator.next()) {
            heard.numbers.emplace_back(service->vendor(), service->product());
            heard.paths.push_back(service->calloutPath().value_or(""));
        }
    };
}

class LinuxPlatformEmulated : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(EmulatedUsbfs::available()) << "run with ctest or tests/support/under-umockdev";
        ZVKSetMainLoop(loop);
        ZVKSetLogSink([this](const std::string &line) {
            std::lock_guard guard(linesMutex);
            lines.push_back(line);
        });
    }
    void TearDown() override
    {
        platform.reset();
        loop->runUntilIdle();
        EXPECT_FALSE(arrivals.offTheMainLoop || removals.offTheMainLoop) << "notices run on the main loop only";
        ZVKSetLogSink(nullptr);
        ZVKSetMainLoop(nullptr);
    }
    // Starts the backend with arrival and removal subscriptions; the devices present now.
    std::unique_ptr<ZVKServiceIterator> start(const ZVKMatching &matching)
    {
        platform = ZVKMakeLinuxPlatform();
        platform->subscribe(ZVKNotice::Terminate, matching, recorder(removals));
        return platform->subscribe(ZVKNotice::Publish, matching, recorder(arrivals));
    }
    bool logged(const std::string &text)
    {
        std::lock_guard guard(linesMutex);
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string &line) { return line.find(text) != std::string::npos; });
    }

    std::shared_ptr<ZVKManualMainLoop> loop = std::make_shared<ZVKManualMainLoop>();
    std::shared_ptr<ZVKPlatform> platform;
    Heard arrivals, removals;
    std::mutex linesMutex;
    std::vector<std::string> lines;
};

TEST_F(LinuxPlatformEmulated, SerialPortsAreFoundByTheirBridgesNumbers)
{
    Testbed testbed;
    ASSERT_TRUE(testbed.add(bridgePort("1-4", "ttyUSB0", "6015")));
    ASSERT_TRUE(testbed.add(bridgePort("1-5", "ttyUSB1", "6001")));
    ASSERT_TRUE(
        testbed.add("P: /devices/platform/serial8250/tty/ttyS0\nN: ttyS0\nE: DEVNAME=/dev/ttyS0\nE: SUBSYSTEM=tty\n"));
    auto present = start(ZVKMatching{true, 0x0403, 0x6015});

    auto port = present->next();
    ASSERT_TRUE(port);
    EXPECT_EQ(port->calloutPath(), "/dev/ttyUSB0");
    EXPECT_EQ(port->vendor(), 0x0403);
    EXPECT_EQ(port->product(), 0x6015);
    EXPECT_FALSE(port->openUSB());
    EXPECT_FALSE(present->next()) << "other bridges and plain ttys must not be listed";

    ASSERT_TRUE(testbed.add(bridgePort("1-6", "ttyUSB2", "6015")));
    ASSERT_TRUE(loop->runUntil([&] { return !arrivals.paths.empty(); }, 5.0));
    EXPECT_EQ(arrivals.paths, std::vector<std::string>{"/dev/ttyUSB2"});

    testbed.announce("/sys" + ttyPath("1-4", "ttyUSB0"), "remove");
    testbed.remove("/sys/devices/usb1/1-4");
    ASSERT_TRUE(loop->runUntil([&] { return !removals.paths.empty(); }, 5.0));
    EXPECT_EQ(removals.paths, std::vector<std::string>{"/dev/ttyUSB0"});
    EXPECT_EQ(removals.numbers.front(), std::make_pair(uint16_t{0x0403}, uint16_t{0x6015}));
}

TEST_F(LinuxPlatformEmulated, LoopDeviceIsFoundOpenedAndFollowedThroughArrivalAndRemoval)
{
    auto bus = std::make_shared<ZVKSimulatedPlatform>();
    EmulatedUsbfs usbfs(bus, UsbfsLayout::SingleInterface);
    auto first = std::make_shared<ZVKSimulatedLoopDevice>();
    first->plugIn(bus);
    usbfs.waitQuiet();
    auto present = start(ZVKMatching{false, 0x308A, 0x0104});

    auto service = present->next();
    ASSERT_TRUE(service);
    EXPECT_EQ(service->vendor(), 0x308A);
    EXPECT_EQ(service->product(), 0x0104);
    EXPECT_FALSE(service->calloutPath());
    EXPECT_FALSE(present->next());

    auto connection = service->openUSB();
    ASSERT_TRUE(connection);
    std::array<uint8_t, 8> answer{};
    size_t transferred = 0;
    ASSERT_EQ(connection->control({0xE9, 0x2A, 1, 0, 8}, answer, transferred), ZVKTransferResult::Success);
    EXPECT_EQ(transferred, 8u);
    EXPECT_EQ(answer[5], 'p');
    // Pipe 1 is the IN endpoint, pipe 2 the OUT one; a pipe the interface lacks is a failure.
    std::array<uint8_t, 64> buffer{};
    EXPECT_EQ(connection->readPipe(2, buffer, transferred), ZVKTransferResult::Failure);
    EXPECT_EQ(connection->writePipe(1, buffer, transferred), ZVKTransferResult::Failure);
    EXPECT_EQ(connection->readPipe(3, buffer, transferred), ZVKTransferResult::Failure);
    connection.reset();

    auto second = std::make_shared<ZVKSimulatedLoopDevice>();
    second->plugIn(bus);
    ASSERT_TRUE(loop->runUntil([&] { return !arrivals.numbers.empty(); }));
    EXPECT_EQ(arrivals.numbers.front(), std::make_pair(uint16_t{0x308A}, uint16_t{0x0104}));

    first->unplug();
    ASSERT_TRUE(loop->runUntil([&] { return !removals.numbers.empty(); }));
    EXPECT_EQ(removals.numbers.front(), std::make_pair(uint16_t{0x308A}, uint16_t{0x0104}));
    // The unit announced at the start has gone: opening it now is an ordinary failure.
    EXPECT_FALSE(service->openUSB());
    EXPECT_TRUE(logged("USB device 308A:0104 could not be opened"));
}

// What the kernel lets through to the device, for each way the device may describe itself.
struct LayoutCase {
    const char *name;
    UsbfsLayout layout;
    bool opens;
    // Whether the device hears a loop import (0xE1) naming channel 1, and one naming 2.
    bool importsChannel1;
    bool importsChannel2;
    const char *refusal; // the log line of the first refused request, when one is
};

void PrintTo(const LayoutCase &c, std::ostream *out)
{
    *out << c.name;
}

class LinuxUsbfsLayout : public LinuxPlatformEmulated, public testing::WithParamInterface<LayoutCase> {};

TEST_P(LinuxUsbfsLayout, RequestsReachTheDeviceAsTheKernelAllows)
{
    const LayoutCase &c = GetParam();
    auto bus = std::make_shared<ZVKSimulatedPlatform>();
    EmulatedUsbfs usbfs(bus, c.layout);
    auto simulated = std::make_shared<ZVKSimulatedLoopDevice>();
    simulated->setLoop(1, ZVKSimulatedLoop::withAudio(std::vector<uint8_t>(600), 120, 1));
    simulated->setLoop(2, ZVKSimulatedLoop::withAudio(std::vector<uint8_t>(600), 120, 2));
    simulated->plugIn(bus);
    usbfs.waitQuiet();
    auto present = start(ZVKMatching{false, 0x308A, 0x0104});
    auto service = present->next();
    ASSERT_TRUE(service);
    auto connection = service->openUSB();
    ASSERT_EQ(connection != nullptr, c.opens);
    if (!connection) {
        EXPECT_TRUE(logged(c.refusal)) << usbfs.kernelLog();
        return;
    }

    std::array<uint8_t, 8> answer{};
    size_t transferred = 0;
    const auto accepted = [&](const ZVKSetupPacket &setup) {
        answer.fill(0);
        return connection->control(setup, answer, transferred) == ZVKTransferResult::Success
               && answer[4] != ZVKUSBRefused;
    };
    // Export into an empty slot names endpoint 0, into an occupied one endpoint 0x01.
    EXPECT_TRUE(accepted({ZVKUSBCommand::OpenSlot, ZVKUSBRequest, 4, 0, 8}));
    EXPECT_TRUE(accepted({ZVKUSBCommand::OpenSlot, ZVKUSBRequest, 4, 1, 8}));
    EXPECT_EQ(accepted({ZVKUSBCommand::ImportLoop, ZVKUSBRequest, 0, 1, 8}), c.importsChannel1);
    EXPECT_EQ(accepted({ZVKUSBCommand::ImportLoop, ZVKUSBRequest, 1, 2, 8}), c.importsChannel2);
    EXPECT_TRUE(logged(c.refusal));
    // The device saw exactly the requests the kernel let through.
    const auto commands = simulated->commands();
    const auto imports = static_cast<size_t>(std::count(commands.begin(), commands.end(), ZVKUSBCommand::ImportLoop));
    EXPECT_EQ(imports, size_t{c.importsChannel1} + size_t{c.importsChannel2});
    // The backend claims what a request needs before sending it, so the kernel never has to.
    EXPECT_EQ(usbfs.kernelLog().find("did not claim"), std::string::npos) << usbfs.kernelLog();
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, LinuxUsbfsLayout,
    testing::Values(
        LayoutCase{"SingleInterface", UsbfsLayout::SingleInterface, true, false, false,
                   "USB request 0xE1 not sent: the device has no interface 1 (recipient interface, index 0x0001)"},
        LayoutCase{"SecondEmptyInterface", UsbfsLayout::SecondEmptyInterface, true, true, false,
                   "USB request 0xE1 not sent: the device has no interface 2 (recipient interface, index 0x0002)"},
        LayoutCase{"FirstInterfaceHeldByDriver", UsbfsLayout::FirstInterfaceHeldByDriver, false, false, false,
                   "USB device 308A:0104: interface 0 is held by another driver or program (LIBUSB_ERROR_BUSY)"}),
    [](const testing::TestParamInfo<LayoutCase> &info) { return std::string(info.param.name); });
} // namespace
