#pragma once
// What this process has open: the converter's files have no name until they are complete,
// so a test sees one being written through its descriptor alone.

#include <filesystem>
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
