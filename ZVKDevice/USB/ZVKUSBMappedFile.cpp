/*
 * Maps a regular file into memory and gives the mapping to one object, which unmaps it on
 * destruction; a move passes that duty on.
 */
#include "ZVKUSBMappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

std::optional<ZVKUSBMappedFile> ZVKUSBMappedFile::open(const std::filesystem::path &path)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return std::nullopt;
    struct stat info {};
    void *mapping = MAP_FAILED;
    // mmap rejects a length of zero, so an empty file, like a directory or a failed fstat, leaves
    // MAP_FAILED in place and still reaches the close below.
    if (::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
        mapping =
            ::mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, descriptor, 0);
    // The mapping keeps the file's pages; the descriptor is no longer needed.
    ::close(descriptor);
    if (mapping == MAP_FAILED)
        return std::nullopt;
    ::madvise(mapping, static_cast<size_t>(info.st_size), MADV_SEQUENTIAL);
    return ZVKUSBMappedFile(static_cast<const uint8_t *>(mapping), static_cast<size_t>(info.st_size));
}

// The emptied source holds null, so its destructor skips munmap and the pages are released once.
ZVKUSBMappedFile::ZVKUSBMappedFile(ZVKUSBMappedFile &&other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0))
{
}

ZVKUSBMappedFile::~ZVKUSBMappedFile()
{
    if (data_)
        ::munmap(const_cast<uint8_t *>(data_), size_);
}
