// The Linux backend against emulated hardware: umockdev fakes sysfs, /dev and udev's
// event socket for libusb and libudev, so the hot-plug paths (devices present at
// subscription, later arrivals and removals, the bridge lookup of serial ports) run
// for real. umockdev has to be preloaded before the process starts, so the outer test
// runs this program again under umockdev-wrapper with only the inner tests selected.
//
// Not covered here: real transfers. umockdev answers the USB requests with errors, so
// the tests check that those come back as failures, quickly and without a crash.

#include <ZVKDevice/ZVKDispatch.h>
#include <ZVKDevice/ZVKDispatchTesting.h>
#include <ZVKDevice/ZVKLog.h>
#include <ZVKDevice/ZVKPlatform.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {
constexpr const char *innerMarker = "ZVK_UNDER_UMOCKDEV";

TEST(LinuxPlatform, HotPlugAndLookupUnderEmulatedHardware)
{
    if (std::getenv(innerMarker))
        GTEST_SKIP() << "already inside umockdev";
    if (!std::filesystem::exists("/usr/bin/umockdev-wrapper"))
        FAIL() << "umockdev-wrapper is missing; scripts/bootstrap installs it";
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    // umockdev's preload library comes before a sanitizer runtime, which ASan must be
    // told is fine; TSan must ignore races inside the emulator's own libraries.
    const std::string suppressions = std::filesystem::path(__FILE__).parent_path() / "umockdev.tsan-suppressions";
    const std::string command = std::string(innerMarker) + "=1 ASAN_OPTIONS=verify_asan_link_order=0 TSAN_OPTIONS='"
                                + "suppressions=" + suppressions + "' /usr/bin/umockdev-wrapper '" + self
                                + "' --gtest_filter='LinuxPlatformEmulated.*' 2>&1";
    FILE *child = popen(command.c_str(), "r");
    ASSERT_TRUE(child);
    std::string output;
    std::array<char, 4096> chunk;
    size_t read;
    while ((read = fread(chunk.data(), 1, chunk.size(), child)) > 0)
        output.append(chunk.data(), read);
    const int status = pclose(child);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 2 tests"), std::string::npos) << output;
}

// The few calls of libumockdev the tests need, found at run time so that the test
// program links nothing but the framework.
class Testbed {
public:
    Testbed()
    {
        library_ = dlopen("libumockdev.so.0", RTLD_NOW);
        if (!library_)
            return;
        create_ = reinterpret_cast<void *(*)()>(dlsym(library_, "umockdev_testbed_new"));
        addFromString_ = reinterpret_cast<int (*)(void *, const char *, void **)>(
            dlsym(library_, "umockdev_testbed_add_from_string"));
        uevent_ =
            reinterpret_cast<void (*)(void *, const char *, const char *)>(dlsym(library_, "umockdev_testbed_uevent"));
        remove_ = reinterpret_cast<void (*)(void *, const char *)>(dlsym(library_, "umockdev_testbed_remove_device"));
        if (create_ && addFromString_ && uevent_ && remove_)
            testbed_ = create_();
    }
    bool ready() const { return testbed_ != nullptr; }
    bool add(const std::string &description) { return addFromString_(testbed_, description.c_str(), nullptr) != 0; }
    void announce(const std::string &syspath, const char *action) { uevent_(testbed_, syspath.c_str(), action); }
    void remove(const std::string &syspath) { remove_(testbed_, syspath.c_str()); }

private:
    void *library_ = nullptr;
    void *testbed_ = nullptr;
    void *(*create_)() = nullptr;
    int (*addFromString_)(void *, const char *, void **) = nullptr;
    void (*uevent_)(void *, const char *, const char *) = nullptr;
    void (*remove_)(void *, const char *) = nullptr;
};

// A high-speed USB device with one interface (0) holding bulk IN 0x81 and bulk OUT 0x02.
std::string usbDevice(const std::string &port, int devnum, uint16_t vendor, uint16_t product)
{
    char text[1024];
    std::snprintf(text, sizeof text,
                  "P: /devices/usb1/%s\nN: bus/usb/001/%03d\nE: DEVNAME=/dev/bus/usb/001/%03d\n"
                  "E: DEVTYPE=usb_device\nE: SUBSYSTEM=usb\nE: BUSNUM=001\nE: DEVNUM=%03d\n"
                  "A: busnum=1\nA: devnum=%d\nA: idVendor=%04x\nA: idProduct=%04x\nA: speed=480\n"
                  "A: bConfigurationValue=1\n"
                  // device descriptor (numbers little-endian), configuration, interface, two endpoints
                  "H: descriptors=1201000200000040%02X%02X%02X%02X000101020001"
                  "09022000010100C032"
                  "0904000002FF000000"
                  "0705810240000007050202400000\n",
                  port.c_str(), devnum, devnum, devnum, devnum, vendor, product, vendor & 0xFF, vendor >> 8,
                  product & 0xFF, product >> 8);
    return text;
}

std::string loopDevice(const std::string &port, int devnum)
{
    return usbDevice(port, devnum, 0x308A, 0x0104);
}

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
        if (!std::getenv(innerMarker))
            GTEST_SKIP() << "runs inside umockdev only";
        ASSERT_TRUE(testbed.ready());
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

    Testbed testbed;
    std::shared_ptr<ZVKManualMainLoop> loop = std::make_shared<ZVKManualMainLoop>();
    std::shared_ptr<ZVKPlatform> platform;
    Heard arrivals, removals;
    std::mutex linesMutex;
    std::vector<std::string> lines;
};

TEST_F(LinuxPlatformEmulated, LoopDeviceIsFoundOpenedAndFollowedThroughArrivalAndRemoval)
{
    ASSERT_TRUE(testbed.add(loopDevice("1-1", 2)));
    ASSERT_TRUE(testbed.add(usbDevice("1-3", 4, 0x1234, 0x5678)));
    auto present = start(ZVKMatching{false, 0x308A, 0x0104});

    auto service = present->next();
    ASSERT_TRUE(service);
    EXPECT_EQ(service->vendor(), 0x308A);
    EXPECT_EQ(service->product(), 0x0104);
    EXPECT_FALSE(service->calloutPath());
    EXPECT_FALSE(present->next()) << "the other vendor's device must not be listed";

    auto connection = service->openUSB();
    ASSERT_TRUE(connection);
    std::array<uint8_t, 8> answer{};
    size_t transferred = 99;
    // umockdev does not answer transfers: they must come back as results, not hang.
    EXPECT_NE(connection->control({0xE9, 0x2A, 1, 0, 8}, answer, transferred), ZVKTransferResult::Success);
    EXPECT_EQ(transferred, 0u);
    // A loop import naming channel 3: the device has no interface 3, so Linux would refuse it.
    EXPECT_EQ(connection->control({0xE1, 0x2A, 0, 3, 8}, answer, transferred), ZVKTransferResult::Failure);
    EXPECT_TRUE(logged("USB request 0xE1 not sent: the device has no interface 3"));
    // Pipe 1 is the IN endpoint, pipe 2 the OUT one; a pipe the interface lacks is a failure.
    std::array<uint8_t, 64> buffer{};
    EXPECT_EQ(connection->readPipe(2, buffer, transferred), ZVKTransferResult::Failure);
    EXPECT_EQ(connection->writePipe(1, buffer, transferred), ZVKTransferResult::Failure);
    EXPECT_EQ(connection->readPipe(3, buffer, transferred), ZVKTransferResult::Failure);
    connection.reset();

    ASSERT_TRUE(testbed.add(loopDevice("1-2", 3)));
    ASSERT_TRUE(loop->runUntil([&] { return !arrivals.numbers.empty(); }, 5.0));
    EXPECT_EQ(arrivals.numbers.front(), std::make_pair(uint16_t{0x308A}, uint16_t{0x0104}));

    testbed.announce("/sys/devices/usb1/1-1", "remove");
    testbed.remove("/sys/devices/usb1/1-1");
    ASSERT_TRUE(loop->runUntil([&] { return !removals.numbers.empty(); }, 5.0));
    EXPECT_EQ(removals.numbers.front(), std::make_pair(uint16_t{0x308A}, uint16_t{0x0104}));
    // The unit announced at the start has gone: opening it now is an ordinary failure.
    EXPECT_FALSE(service->openUSB());
    EXPECT_TRUE(logged("USB device 308A:0104 could not be opened"));
}

TEST_F(LinuxPlatformEmulated, SerialPortsAreFoundByTheirBridgesNumbers)
{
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
} // namespace
