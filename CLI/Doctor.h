#pragma once
// What doctor finds on this machine, gathered from sysfs, /dev, /proc and the udev rule
// folders, kept apart from how it is told so that each finding is one line and each
// problem comes with the command that fixes it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct UsbInterfaceFinding {
    uint8_t number = 0;
    uint8_t alternate = 0;
    std::vector<uint8_t> endpoints; // addresses, with the direction bit
    std::string driver;             // the bound kernel driver ("usbfs": a program holds it), or empty
};

struct UsbDeviceFinding {
    std::string sysfsName; // "1-2"
    unsigned bus = 0;
    unsigned address = 0;
    std::filesystem::path node; // /dev/bus/usb/BBB/DDD
    bool nodeExists = false;
    bool canOpen = false;
    std::vector<UsbInterfaceFinding> interfaces;
    std::vector<std::string> holders; // "name (pid N)" of processes with the node open
};

struct SerialFinding {
    std::string sysfsName;
    std::filesystem::path tty; // /dev/ttyUSB0, or empty when no tty is bound
    bool canOpen = false;
};

struct UdevRuleFinding {
    std::filesystem::path file;
    bool uaccess = false;
};

struct MachineFindings {
    bool usbBus = false; // /sys/bus/usb/devices exists
    std::vector<UsbDeviceFinding> loopDevices;
    std::vector<SerialFinding> bridges;
    std::vector<UdevRuleFinding> rules; // files that name the loop device's numbers
};

MachineFindings examineMachine();
