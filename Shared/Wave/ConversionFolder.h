#pragma once
// The folder converted files are written to. It belongs to the user alone: inside the
// private runtime folder the desktop session gives each user ($XDG_RUNTIME_DIR), else
// inside the user's cache folder, never in the temporary folder every account shares.
//
// A run that ends by a signal or a crash leaves its converted files behind. Every run
// holds a shared lock on the folder for its life, so the first run to open it while no
// other run of this user holds it knows that what lies there is left over, and deletes it.

#include <filesystem>
#include <memory>

class ConversionFolder {
public:
    // $XDG_RUNTIME_DIR when it names a folder of this user that is closed to others,
    // else the user's cache folder (made when missing); empty when there is neither.
    static std::filesystem::path userBase();

    // base/com.zvk.7210, opened for this run: made 0700 when missing, closed to others
    // when it is ours but open, refused when it is not a folder of ours. When no other run
    // has it open, the files earlier runs left there are deleted first.
    static std::unique_ptr<ConversionFolder> open(const std::filesystem::path &base);
    ~ConversionFolder();
    ConversionFolder(const ConversionFolder &) = delete;
    ConversionFolder &operator=(const ConversionFolder &) = delete;

    const std::filesystem::path &path() const { return path_; }

    // True when folder is a directory (not a link to one) of this user that nobody else
    // can enter; it is made so when missing, or when it is ours but open to others.
    static bool ensurePrivate(const std::filesystem::path &folder);

private:
    ConversionFolder(std::filesystem::path path, int lock) : path_(std::move(path)), lock_(lock) {}

    std::filesystem::path path_;
    int lock_;
};
