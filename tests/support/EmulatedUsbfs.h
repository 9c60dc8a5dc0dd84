#pragma once
// The simulated ZVK7210 behind an emulated Linux usbfs, so that the Linux backend and the
// real libusb above it carry the same traffic as the simulated backend does.
//
// umockdev fakes sysfs, /dev and udev's event socket; this emulation answers the ioctls
// that libusb makes on the device node (capabilities, claim and release, submit, reap and
// discard of URBs, clear halt, reset) and hands control and bulk transfers to the
// simulated device's own connection. It follows a simulated bus: a model attached there
// appears in the fake sysfs with a new device number and an "add" event, a model detached
// there fails every call with ENODEV, completes its URBs with ESHUTDOWN and is announced
// with a "remove" event.
//
// It enforces, on its own, what the kernel enforces: the checks of control requests by
// recipient, interface claims (including the automatic claim), a bulk endpoint that stays
// halted after a stall until its halt is cleared, the buffer memory limit of usbfs, and
// time-outs as URBs that are never completed until the program discards them. URBs on one
// endpoint are carried in order; several may be in flight.
//
// The process must run with umockdev's preload library (CTest sets it for the suites that
// use this); available() says whether it does. Its main calls prepareProcess().

#include <ZVKDevice/ZVKSimulatedPlatform.h>

#include <cstdint>
#include <memory>
#include <string>

// umockdev's testbed, declared as umockdev.h does; the header stays out of this one, since
// GLib's headers do not build with Qt's keywords in a test that includes both.
typedef struct _UMockdevTestbed UMockdevTestbed;

// How the emulated device describes itself.
enum class UsbfsLayout {
    // Interface 0 with bulk IN 0x81 and bulk OUT 0x02.
    SingleInterface,
    // The same and an interface 1 without endpoints.
    SecondEmptyInterface,
    // As SingleInterface, with interface 0 bound to a kernel driver: nobody can claim it.
    FirstInterfaceHeldByDriver,
};

std::string UsbfsLayoutName(UsbfsLayout layout);

class EmulatedUsbfs {
public:
    // True when umockdev's preload library is in the process, so an emulation can run.
    static bool available();
    // Makes the process's testbed when the preload library is in the process. main calls it
    // after the process has written its environment and before anything starts a thread:
    // the testbed writes its folder there, and from then on its own thread reads the
    // environment while the process lives, which no setenv() may race with. Under
    // tests/support/under-umockdev the folder is the one that script removes once the
    // program has ended, whatever TMPDIR main has set: an emulation the program never ends
    // may still be at work as main returns.
    static void prepareProcess();
    // The one testbed of the process, which the emulations share: tests that add devices
    // of their own add them here, and remove them again.
    static UMockdevTestbed *testbed();

    // Follows the bus from now on; models already attached appear at once.
    EmulatedUsbfs(std::shared_ptr<ZVKSimulatedPlatform> bus, UsbfsLayout layout);
    // Its devices leave sysfs; a node a program still has open answers ENODEV from now on.
    ~EmulatedUsbfs();
    EmulatedUsbfs(const EmulatedUsbfs &) = delete;
    EmulatedUsbfs &operator=(const EmulatedUsbfs &) = delete;

    // Waits until every change of the bus so far is in the fake sysfs and announced.
    void waitQuiet();

    // Announces, after every change so far, the arrival of a device of no interest with
    // these numbers (and the removal of the one before). udev events reach libusb in
    // order, so once the marker's arrival is heard, each change before it has been heard
    // as well, or was too short for libusb to see, as on a real bus. By then the fake sysfs
    // holds all of those changes and the marker, and the emulation writes nothing more
    // there until the next change: a device's interfaces, which umockdev writes after it
    // has announced the device, are written too.
    static constexpr uint16_t MarkerVendor = 0x1209;
    static constexpr uint16_t MarkerProduct = 0x0001;
    void addMarker();

    // Calls the kernel would have refused and what it logs about them, for the tests to
    // show what the backend sent.
    std::string kernelLog() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};
