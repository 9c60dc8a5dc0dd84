#pragma once
// When the connected loop device's firmware is checked for an update: not at the
// connection itself, where the driver has not read the version yet and a check would find
// none and wait for the next 300-second round, but once a status read has brought the
// version, and again whenever the version changes. A factory-blank device has no version
// to wait for and is checked at once.

#include <functional>
#include <optional>
#include <string>

class ZVKFirmwareVersion;

class ConnectionCheck {
public:
    explicit ConnectionCheck(std::function<void()> check) : check_(std::move(check)) {}

    void connected(bool factoryBlank);
    // A status read of the connected device, with the version it brought (or none).
    void statusRead(const ZVKFirmwareVersion *version);
    void disconnected();

private:
    std::function<void()> check_;
    bool connected_ = false;
    std::optional<std::string> checkedFor_; // the version text the last check ran for
};
