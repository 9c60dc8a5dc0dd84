#pragma once
// A serial line on the system's own calls: what the Linux backend hands a serial driver.

#include <ZVKDevice/ZVKPlatform.h>

class ZVKSystemSerialLine : public ZVKSerialLine {
public:
    explicit ZVKSystemSerialLine(int file) : file_(file) {}
    void dropInput() override;
    std::ptrdiff_t write(std::span<const uint8_t> data) override;
    std::ptrdiff_t read(std::span<uint8_t> buffer) override;
    Wait waitForInput(double seconds) override;

protected:
    int file() const { return file_; }

private:
    int file_;
};
