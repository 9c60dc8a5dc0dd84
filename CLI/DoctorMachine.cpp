/*
 * Gathers the facts doctor judges, by reading sysfs, /proc, /dev and the udev rule folders,
 * without opening the USB device or changing anything. The udev rules are read first; then each
 * entry on the USB bus is matched by its vendor and product numbers and completed with its
 * interfaces, driver, node and holders, or with its tty. Files and folders that are missing or may
 * not be read mostly count as empty rather than as errors, since devices and processes can
 * disappear during the search.
 */
#include "Doctor.h"

#include <ZVKDevice/ZVKUSBDevice.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr char UsbDevices[] = "/sys/bus/usb/devices";
constexpr char BridgeVendor[] = "0403";
constexpr char BridgeProduct[] = "6015";

// A file that is missing or cannot be read gives an empty string, which the callers treat as no
// value.
std::string firstLine(const fs::path &file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// Empty or missing counts as 0. Other text has to begin with a number in the given base, or
// std::stoul throws; 81 in base 16 gives 129.
unsigned number(const fs::path &file, int base = 10)
{
    const std::string text = firstLine(file);
    return text.empty() ? 0 : static_cast<unsigned>(std::stoul(text, nullptr, base));
}

// The bus folder also lists interfaces, such as 1-2:1.0, which have no idVendor file. They read as
// 0 and so do not match.
bool hasNumbers(const fs::path &device, uint16_t vendor, uint16_t product)
{
    return number(device / "idVendor", 16) == vendor && number(device / "idProduct", 16) == product;
}

std::string lower(std::string text)
{
    // The character is taken as unsigned because tolower is undefined for negative values, which a
    // plain char may hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The processes (of those this user may look at) that have the file open.
std::vector<std::string> holdersOf(const fs::path &node)
{
    std::vector<std::string> holders;
    std::error_code error;
    for (const auto &process : fs::directory_iterator("/proc", error)) {
        const std::string pid = process.path().filename();
        // Only names made of digits are processes, and testing that first keeps std::stoi from
        // throwing on names such as self. doctor's own process is left out.
        if (pid.find_first_not_of("0123456789") != std::string::npos || std::stoi(pid) == ::getpid())
            continue;
        // Another user's fd folder usually cannot be read. The error code turns that into an empty
        // loop instead of an exception, and the process is passed over.
        std::error_code unreadable;
        for (const auto &fd : fs::directory_iterator(process.path() / "fd", unreadable)) {
            std::error_code gone;
            if (fs::read_symlink(fd.path(), gone) == node) {
                holders.push_back(firstLine(process.path() / "comm") + " (pid " + pid + ")");
                // One entry for each process is enough, even if it has the node open several
                // times.
                break;
            }
        }
    }
    return holders;
}

std::vector<UsbInterfaceFinding> interfacesOf(const fs::path &device)
{
    std::vector<UsbInterfaceFinding> interfaces;
    // For device 1-2 the prefix 1-2: finds its interfaces, such as 1-2:1.0, but not a device
    // behind it, such as 1-2.4.
    const std::string prefix = device.filename().string() + ":";
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(device, error)) {
        if (entry.path().filename().string().rfind(prefix, 0) != 0)
            continue;
        UsbInterfaceFinding interface;
        interface.number = static_cast<uint8_t>(number(entry.path() / "bInterfaceNumber", 16));
        interface.alternate = static_cast<uint8_t>(number(entry.path() / "bAlternateSetting", 16));
        std::error_code none;
        for (const auto &endpoint : fs::directory_iterator(entry.path(), none)) {
            if (endpoint.path().filename().string().rfind("ep_", 0) == 0)
                interface.endpoints.push_back(static_cast<uint8_t>(number(endpoint.path() / "bEndpointAddress", 16)));
        }
        std::sort(interface.endpoints.begin(), interface.endpoints.end());
        std::error_code unbound;
        // The link's last part is the driver's name. Without a bound driver the link is missing
        // and the name stays empty.
        const fs::path driver = fs::read_symlink(entry.path() / "driver", unbound);
        if (!unbound)
            interface.driver = driver.filename();
        interfaces.push_back(std::move(interface));
    }
    // Folders are listed in no fixed order, while doctor takes the first interface as the one that
    // carries the loops.
    std::sort(interfaces.begin(), interfaces.end(), [](const auto &a, const auto &b) { return a.number < b.number; });
    return interfaces;
}

// Looks for a folder named tty with the port in it: 1-3:1.0/ttyUSB0/tty/ttyUSB0 gives
// /dev/ttyUSB0. The outer ttyUSB0 does not match, because its parent is not called tty.
fs::path ttyOf(const fs::path &device)
{
    std::error_code error;
    for (auto entry = fs::recursive_directory_iterator(device, fs::directory_options::skip_permission_denied, error);
         entry != fs::recursive_directory_iterator(); entry.increment(error)) {
        if (error)
            break;
        const std::string name = entry->path().filename();
        if (entry->path().parent_path().filename() == "tty" && name.rfind("tty", 0) == 0)
            return fs::path("/dev") / name;
        // Entries directly below the device have depth 0, so the port in the example has depth 3.
        // Not entering folders deeper than that keeps the search short.
        if (entry.depth() > 3)
            entry.disable_recursion_pending();
    }
    return {};
}

std::vector<UdevRuleFinding> rulesNamingTheDevice()
{
    std::vector<UdevRuleFinding> rules;
    for (const char *folder : {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/local/lib/udev/rules.d",
                               "/usr/lib/udev/rules.d", "/lib/udev/rules.d"}) {
        std::error_code error;
        for (const auto &entry : fs::directory_iterator(folder, error)) {
            if (entry.path().extension() != ".rules")
                continue;
            std::ifstream in(entry.path());
            std::string line;
            bool names = false, uaccess = false;
            while (std::getline(in, line)) {
                const std::string text = lower(line);
                if (text.find_first_not_of(" \t") != std::string::npos && text[text.find_first_not_of(" \t")] == '#')
                    continue;
                // Both numbers have to stand on the same line, and uaccess counts only on such a
                // line. One line with it is enough for the whole file.
                if (text.find("308a") != std::string::npos && text.find("0104") != std::string::npos) {
                    names = true;
                    uaccess = uaccess || text.find("uaccess") != std::string::npos;
                }
            }
            // /lib is often /usr/lib: the same file is listed once.
            const fs::path real = fs::weakly_canonical(entry.path(), error);
            if (names && std::none_of(rules.begin(), rules.end(), [&](const auto &rule) {
                    return fs::weakly_canonical(rule.file, error) == real;
                }))
                rules.push_back({entry.path(), uaccess});
        }
    }
    return rules;
}

} // namespace

MachineFindings examineMachine()
{
    MachineFindings findings;
    std::error_code error;
    findings.usbBus = fs::is_directory(UsbDevices, error);
    // Read before the bus is tested, so that doctor can report on the rules even on a machine
    // without USB.
    findings.rules = rulesNamingTheDevice();
    if (!findings.usbBus)
        return findings;
    const ZVKDevice &numbers = *ZVKDevice::device(ZVKDevice::USBModel);
    for (const auto &entry : fs::directory_iterator(UsbDevices, error)) {
        const fs::path device = entry.path();
        if (hasNumbers(device, numbers.vendor(), numbers.product())) {
            UsbDeviceFinding found;
            found.sysfsName = device.filename();
            found.bus = number(device / "busnum");
            found.address = number(device / "devnum");
            char node[64];
            // Both numbers are padded to three digits, as the kernel names the nodes: bus 1 and
            // device 7 give /dev/bus/usb/001/007.
            std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", found.bus, found.address);
            found.node = node;
            found.nodeExists = fs::exists(found.node, error);
            // Asks for reading and writing together, since a node that can only be read is of no
            // use for transfers.
            found.canOpen = ::access(node, R_OK | W_OK) == 0;
            found.interfaces = interfacesOf(device);
            found.holders = holdersOf(found.node);
            findings.loopDevices.push_back(std::move(found));
        } else if (lower(firstLine(device / "idVendor")) == BridgeVendor
                   && lower(firstLine(device / "idProduct")) == BridgeProduct) {
            SerialFinding bridge;
            bridge.sysfsName = device.filename();
            bridge.tty = ttyOf(device);
            bridge.canOpen = !bridge.tty.empty() && ::access(bridge.tty.c_str(), R_OK | W_OK) == 0;
            findings.bridges.push_back(std::move(bridge));
        }
    }
    // Sorted by name so that repeated runs report several devices in the same order.
    std::sort(findings.loopDevices.begin(), findings.loopDevices.end(),
              [](const auto &a, const auto &b) { return a.sysfsName < b.sysfsName; });
    return findings;
}
