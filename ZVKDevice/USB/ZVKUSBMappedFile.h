#pragma once
// A read-only view of a whole file, mapped rather than read, so that exporting a loop
// never holds a second copy of its audio.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

class ZVKUSBMappedFile {
public:
    // Nothing when the file cannot be opened or mapped, or is empty.
    static std::optional<ZVKUSBMappedFile> open(const std::filesystem::path &path);

    ZVKUSBMappedFile(ZVKUSBMappedFile &&other) noexcept;
    ZVKUSBMappedFile &operator=(ZVKUSBMappedFile &&) = delete;
    ZVKUSBMappedFile(const ZVKUSBMappedFile &) = delete;
    ~ZVKUSBMappedFile();

    std::span<const uint8_t> bytes() const { return {data_, size_}; }

private:
    ZVKUSBMappedFile(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    const uint8_t *data_ = nullptr;
    size_t size_ = 0;
};
