#pragma once
// What this process has open, and how many bytes it has read and written. The converter's
// files have no name until they are complete, so a test sees one being written through
// its descriptor, and what a conversion wrote through the process's write count.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

// Whether this process has a file open in the folder, named or not.
inline bool hasOpenFileIn(const std::filesystem::path &folder)
{
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target.parent_path() == folder)
            return true;
    }
    return false;
}

// A counter of /proc/self/io: "rchar" and "wchar" count the bytes of every read and write
// call of the process so far, whatever the file.
inline uint64_t processIOCount(const std::string &field)
{
    std::ifstream io("/proc/self/io");
    std::string name;
    uint64_t value = 0;
    while (io >> name >> value) {
        if (name == field + ":")
            return value;
    }
    return 0;
}
inline uint64_t bytesRead()
{
    return processIOCount("rchar");
}
inline uint64_t bytesWritten()
{
    return processIOCount("wchar");
}
