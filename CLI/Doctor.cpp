// doctor: what a user with a device runs first. One line per finding; a summary; and for
// each problem the command that fixes it.

#include "Doctor.h"

#include "Commands.h"
#include "Invocation.h"
#include "Session.h"
#include "Terminal.h"

#include "Platform/Linux/ZVKLinuxUSBRules.h"

#include <ZVKDevice/ZVKFirmwareVersion.h>
#include <ZVKDevice/ZVKUSBDevice.h>

#include <cstdio>
#include <set>

namespace {

constexpr char RuleName[] = "60-zvk7210.rules";
// Offered as the fix both when no udev rule names the device and when one does so without uaccess.
constexpr char ReinstallRule[] = "sudo apt install --reinstall zvk7210";
constexpr size_t LineWidth = 80;

// Prints each finding as soon as it is made and keeps what the end of the run needs: the number of
// problems, which decides the exit status, and the fixes, which are listed after the summary.
class Report {
public:
    void good(const std::string &line) { say("  ok    ", line); }
    void info(const std::string &line) { say("        ", line); }
    // The set tells whether a fix is new and the vector keeps the order of first mention. A
    // missing udev rule and a device that cannot be opened because of it are 2 problems with 1
    // fix. An empty fix still counts as a problem but adds nothing to the list.
    void problem(const std::string &line, const std::string &fix)
    {
        say("  FAIL  ", line);
        if (!fix.empty() && fixes_.insert(fix).second)
            fixList_.push_back(fix);
        ++problems_;
    }
    int problems() const { return problems_; }
    const std::vector<std::string> &fixes() const { return fixList_; }

private:
    // A finding on as many lines as 80 columns need, the later ones indented a little
    // deeper than its text, so that they do not read as findings of their own.
    static void say(const std::string &mark, const std::string &line)
    {
        // The marks are 8 characters wide, so the indent is 10 and the text is wrapped at 70. The
        // first line ends at column 78 at the latest, and the later ones at 80.
        const size_t indent = mark.size() + 2;
        std::string text = wrapped(line, LineWidth - indent);
        // Goes from one line break to the next and puts the indent behind each. Searching on from
        // at + 1 passes over the spaces just inserted and cannot find the same break again.
        for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
            text.insert(at + 1, indent, ' ');
        std::printf("%s%s\n", mark.c_str(), text.c_str());
    }

    int problems_ = 0;
    std::set<std::string> fixes_;
    std::vector<std::string> fixList_;
};

// At least two digits, so endpoint 1 reads 0x01 and endpoint 129 reads 0x81. The callers pass
// single bytes, which the 8 characters hold with room to spare.
std::string hex(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// Brings the findings into the form the kernel check takes, with one entry for each interface
// number. Two findings numbered 1, with endpoints 0x02 and 0x81, become one entry that holds both.
std::vector<ZVKLinuxInterfaceLayout> layoutOf(const UsbDeviceFinding &device)
{
    std::vector<ZVKLinuxInterfaceLayout> layout;
    for (const UsbInterfaceFinding &interface : device.interfaces) {
        auto same =
            std::find_if(layout.begin(), layout.end(), [&](const auto &l) { return l.number == interface.number; });
        // insert may move the vector's storage, which would leave the old iterator dangling; its
        // return value points at the new entry.
        if (same == layout.end())
            same = layout.insert(layout.end(), {interface.number, {}});
        same->endpoints.insert(same->endpoints.end(), interface.endpoints.begin(), interface.endpoints.end());
    }
    return layout;
}

// The pointer leads into the device's own list, so it is good only while that finding lives and
// its list stays unchanged. Null means that no interface has the number.
const UsbInterfaceFinding *interfaceNumbered(const UsbDeviceFinding &device, uint8_t number)
{
    for (const UsbInterfaceFinding &interface : device.interfaces)
        if (interface.number == number)
            return &interface;
    return nullptr;
}

// What hands an interface back from the kernel driver that holds it.
std::string unbindCommand(const UsbDeviceFinding &device, uint8_t interface, const std::string &driver)
{
    // For device 1-2, interface 0 and driver usbhid this gives: echo -n 1-2:1.0 | sudo tee
    // /sys/bus/usb/drivers/usbhid/unbind. The 1 before the dot is the configuration. tee does the
    // writing because a plain redirection would be opened by the user's shell, without root's
    // rights.
    return "echo -n " + device.sysfsName + ":1." + std::to_string(interface) + " | sudo tee /sys/bus/usb/drivers/"
           + driver + "/unbind";
}

// A kernel driver (not usbfs, through which programs hold interfaces) bound to the interface.
std::string kernelDriverOf(const UsbInterfaceFinding &interface)
{
    // An empty result therefore means either that nothing is bound or that a program holds the
    // interface. Callers that care about the second case look at the driver or the holders
    // themselves.
    return interface.driver == "usbfs" ? std::string() : interface.driver;
}

// One checked request: passes, needs a claimable interface, or is refused by the kernel.
void judgeRequest(Report &report, const UsbDeviceFinding &device, uint8_t code, uint16_t index, const std::string &what)
{
    // The verdict is worked out from the findings alone; no request is sent to the device. That is
    // why it can also be given for a device this user cannot open.
    const std::vector<ZVKLinuxInterfaceLayout> layout = layoutOf(device);
    const ZVKLinuxControlRecipient recipient = ZVKLinuxCheckControlRecipient(code, index, layout);
    const std::string request = "request " + hex(code) + " index " + std::to_string(index) + " (" + what + ")";
    switch (recipient.kind) {
    case ZVKLinuxControlRecipient::Unchecked:
        report.good(request + ": passes");
        return;
    // The low byte of the index is the number of the interface or endpoint addressed, hence the
    // mask in the message. There is no command to offer for this, so the fix stays empty and only
    // the problem is counted.
    case ZVKLinuxControlRecipient::Missing:
        report.problem(request + ": refused by the kernel, which finds no interface or endpoint "
                           + std::to_string(index & 0xFF) + " on this layout",
                       "");
        return;
    case ZVKLinuxControlRecipient::Interface: {
        // Null when the findings do not show the interface. The driver then stays empty, as for an
        // interface that no kernel driver holds, and the request counts as passing.
        const UsbInterfaceFinding *interface = interfaceNumbered(device, recipient.interfaceNumber);
        const std::string driver = interface ? kernelDriverOf(*interface) : std::string();
        if (driver.empty())
            report.good(request + ": passes, through interface " + std::to_string(recipient.interfaceNumber));
        else
            report.problem(request + ": refused, interface " + std::to_string(recipient.interfaceNumber)
                               + " is held by the kernel driver " + driver,
                           unbindCommand(device, recipient.interfaceNumber, driver));
        return;
    }
    }
}

void examineLoopDevice(Report &report, const UsbDeviceFinding &device, const MachineFindings &machine)
{
    report.good("ZVK7210 (USB 308a:0104) at bus " + std::to_string(device.bus) + " device "
                + std::to_string(device.address) + ", " + device.node.string());
    // The order matters: a missing node cannot be opened either, so it is tested first to name the
    // real cause. For a node that exists but stays closed, the rules found on the machine decide
    // between installing a rule and applying the one already there.
    if (!device.nodeExists)
        report.problem(device.node.string() + " does not exist", "sudo udevadm trigger --subsystem-match=usb");
    else if (device.canOpen)
        report.good("this user can open " + device.node.string());
    else if (machine.rules.empty())
        report.problem("this user cannot open " + device.node.string() + " and no udev rule names the ZVK7210",
                       ReinstallRule);
    else
        report.problem("this user cannot open " + device.node.string()
                           + " although a udev rule names it; after the"
                             " fix, log out and in again",
                       "sudo udevadm control --reload && sudo udevadm trigger --attr-match=idVendor=308a");

    // These lines only inform. What is wrong with an interface is judged below, so listing a
    // driver here counts no problem.
    for (const UsbInterfaceFinding &interface : device.interfaces) {
        std::string endpoints;
        for (const uint8_t endpoint : interface.endpoints) {
            if (!endpoints.empty())
                endpoints += ' ';
            endpoints += hex(endpoint);
        }
        report.info("interface " + std::to_string(interface.number) + " (alternate "
                    + std::to_string(interface.alternate) + "): endpoints "
                    + (endpoints.empty() ? std::string("none") : endpoints) + "; driver "
                    + (interface.driver.empty() ? std::string("none") : interface.driver));
    }
    // Emptiness has to be tested first, since front() on an empty list is undefined. The list is
    // sorted by number, so front() is the interface with the lowest one. A driver of usbfs is no
    // problem here, because kernelDriverOf turns it into an empty name.
    if (device.interfaces.empty())
        report.problem("the device shows no interface in its active configuration",
                       "unplug the ZVK7210 and plug it in again");
    else if (const std::string driver = kernelDriverOf(device.interfaces.front()); !driver.empty())
        report.problem("interface " + std::to_string(device.interfaces.front().number)
                           + ", which carries the loops, is held by the kernel driver " + driver
                           + ": no program can open the ZVK7210",
                       unbindCommand(device, device.interfaces.front().number, driver));

    // A holder reads like player (pid 4711). The text up to the first blank is its name, which
    // gives the fix: quit player.
    for (const std::string &holder : device.holders)
        report.problem("another program holds the device: " + holder, "quit " + holder.substr(0, holder.find(' ')));
    // Covers a claim whose owner could not be found, for instance because the process belongs to
    // another user. With a known holder the problem has already been reported above.
    for (const UsbInterfaceFinding &interface : device.interfaces)
        if (interface.driver == "usbfs" && device.holders.empty())
            report.problem("interface " + std::to_string(interface.number) + " is claimed by another program",
                           "quit the other program that uses the ZVK7210");
}

// A loop's channel is sent as the index of its import request, so each channel in use has to be
// judged by itself: with loops on channels 1 and 3, the import is checked for index 1 and index 3.
// For the export the index is 0 or 1, depending on whether the slot is occupied.
void examineRequests(Report &report, const UsbDeviceFinding &device, const std::set<uint8_t> &channels)
{
    report.info("requests the kernel checks on this layout:");
    for (const uint8_t channel : channels)
        judgeRequest(report, device, ZVKUSBCommand::ImportLoop, channel,
                     "import of a loop on channel " + std::to_string(channel));
    judgeRequest(report, device, ZVKUSBCommand::OpenSlot, 0, "export into an empty slot");
    judgeRequest(report, device, ZVKUSBCommand::OpenSlot, 1, "export into an occupied slot");
}

// The device through the framework: firmware version, stage, and the loops' channels.
std::set<uint8_t> examineThroughFramework(Report &report, const Invocation &invocation)
{
    std::set<uint8_t> channels;
    std::string error;
    // The session belongs to this function and ends with it, so doctor does not keep the device
    // open while it judges the requests afterwards.
    const std::unique_ptr<Session> session = Session::open(invocation, error);
    ZVKUSBDevice *device = session ? session->device() : nullptr;
    // The empty set returned here makes the caller stay with its default channel. The same happens
    // when the device opens but holds no loops.
    if (!device) {
        report.problem("the framework could not open the ZVK7210", "unplug the ZVK7210 and plug it in again");
        return channels;
    }
    const std::optional<ZVKStatus> status = device->status(true);
    const char stage = device->stage();
    report.good(std::string("stage ")
                + (stage == ZVKUSBStageUpdate   ? "update (b)"
                   : stage == ZVKUSBStageNormal ? "normal (p)"
                                                : std::string(1, stage)));
    // A missing version is expected in the update stage, where installing firmware is the way on.
    // In another stage it counts as a status read without an answer.
    if (status && status->version)
        report.good("firmware " + status->version->description());
    else if (stage == ZVKUSBStageUpdate)
        report.problem("the device waits for firmware", "zvk7210-cli firmware install");
    else
        report.problem("the device did not answer the status read", "unplug the ZVK7210 and plug it in again");
    // The set keeps each channel once: loops on channels 1, 1 and 3 lead to two import checks.
    if (status)
        for (const auto &[slot, loop] : status->loops)
            channels.insert(loop.channel);
    if (device->busy())
        report.info("the device reports itself busy");
    return channels;
}

} // namespace

// Goes from the machine to the device: udev rules, bus, each attached ZVK7210, and then the
// bridges. Findings are printed on the way, while the summary, the fixes and the exit status come
// from what the report has collected.
int doctorCommand(const Invocation &invocation, Terminal &terminal)
{
    std::string error;
    if (!invocation.words.empty()) {
        terminal.fail("doctor takes no arguments");
        return ExitUsage;
    }
    // No value means that the choice itself was faulty and error says why; a value of true is
    // understood but refused, since the findings concern real hardware.
    const std::optional<bool> simulated = Session::wantsSimulated(invocation, error);
    if (!simulated) {
        terminal.fail(error);
        return ExitUsage;
    }
    if (*simulated) {
        terminal.fail("doctor looks at this machine's hardware; it has nothing to check on a simulated device");
        return ExitUsage;
    }

    Report report;
    std::printf("zvk7210-cli doctor\n");
    // Taken once, before doctor opens the device itself. Everything said about nodes, drivers and
    // holders below rests on this one snapshot.
    const MachineFindings machine = examineMachine();
    for (const UdevRuleFinding &rule : machine.rules) {
        if (rule.uaccess)
            report.good("udev rule " + rule.file.string() + " gives the seat's user access (uaccess)");
        else
            report.problem("udev rule " + rule.file.string() + " names the ZVK7210 without uaccess", ReinstallRule);
    }
    if (machine.rules.empty())
        report.problem("no udev rule names the ZVK7210 (308a:0104); the package installs /usr/lib/udev/rules.d/"
                           + std::string(RuleName),
                       ReinstallRule);

    bool found = false;
    // Without a bus examineMachine returns an empty device list, so this case comes first;
    // otherwise the user would merely read that nothing is attached.
    if (!machine.usbBus) {
        report.problem("this machine shows no USB bus (/sys/bus/usb/devices is missing)", "");
    } else if (machine.loopDevices.empty()) {
        report.info("no ZVK7210 is attached");
    }
    for (const UsbDeviceFinding &device : machine.loopDevices) {
        found = true;
        examineLoopDevice(report, device, machine);
        // Channel 1 stands in when the loops could not be read or there are none, so that one
        // import request is still judged.
        std::set<uint8_t> channels{1};
        // Opening a held device would fail and add a second problem for a cause already reported.
        // An interface claimed by a program shows usbfs, which kernelDriverOf leaves out, so that
        // case is recognised by its holders.
        const bool held = !device.holders.empty()
                          || (!device.interfaces.empty() && !kernelDriverOf(device.interfaces.front()).empty());
        if (device.canOpen && !held) {
            const std::set<uint8_t> seen = examineThroughFramework(report, invocation);
            if (!seen.empty())
                channels = seen;
        }
        examineRequests(report, device, channels);
    }
    for (const SerialFinding &bridge : machine.bridges) {
        // The missing tty is tested first, because such a bridge is also marked as one that cannot
        // be opened, and the advice on access rights would not help it.
        if (bridge.tty.empty())
            report.problem("VEXO bridge (USB 0403:6015) " + bridge.sysfsName + " has no tty bound",
                           "sudo modprobe ftdi_sio");
        else if (bridge.canOpen)
            report.good("VEXO bridge (USB 0403:6015) on " + bridge.tty.string() + ", open to this user");
        else
            report.problem("VEXO bridge on " + bridge.tty.string() + " cannot be opened by this user",
                           "sudo udevadm trigger --subsystem-match=tty");
    }

    // An absent device is not counted as a problem, so this line can read 0 problems found. The
    // plural is left out only for exactly 1.
    if (!found)
        std::printf("Summary: no ZVK7210 attached; %d problem%s found.\n", report.problems(),
                    report.problems() == 1 ? "" : "s");
    else if (report.problems() == 0)
        std::printf("Summary: everything the ZVK7210 needs is in place.\n");
    else
        std::printf("Summary: %d problem%s found.\n", report.problems(), report.problems() == 1 ? "" : "s");
    for (const std::string &fix : report.fixes())
        std::printf("  fix: %s\n", fix.c_str());
    // Takes precedence over the problem count, so a script can tell a missing device from a faulty
    // setup.
    if (!found)
        return ExitNoDevice;
    return report.problems() == 0 ? ExitDone : ExitFailed;
}
