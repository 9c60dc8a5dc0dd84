#include "Wave/ConversionFolder.h"

#include <ZVKDevice/ZVKLog.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *ApplicationFolder = "com.zvk.7210";

bool isPrivateFolderOfOurs(const std::filesystem::path &folder)
{
    struct stat status {};
    return ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid()
           && (status.st_mode & 077) == 0;
}

// What an earlier run left: every file. Folders are not the converter's and stay.
void removeLeftovers(const std::filesystem::path &folder)
{
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(folder, error)) {
        std::error_code ignored;
        if (entry.is_directory(ignored))
            continue;
        if (std::filesystem::remove(entry.path(), ignored))
            ZVKLog("LEFT OVER BY AN EARLIER RUN, DELETED :: " + entry.path().filename().string());
    }
}

} // namespace

std::filesystem::path ConversionFolder::userBase()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.startsWith('/') && isPrivateFolderOfOurs(runtime.constData()))
        return runtime.constData();
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty() || !QDir().mkpath(cache))
        return {};
    return QFile::encodeName(cache).toStdString();
}

bool ConversionFolder::ensurePrivate(const std::filesystem::path &folder)
{
    if (folder.empty() || (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST))
        return false;
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
        return false;
    return (status.st_mode & 077) == 0 || ::chmod(folder.c_str(), 0700) == 0;
}

std::unique_ptr<ConversionFolder> ConversionFolder::open(const std::filesystem::path &base)
{
    if (base.empty())
        return nullptr;
    std::filesystem::path folder = base / ApplicationFolder;
    if (!ensurePrivate(folder))
        return nullptr;
    // The folder itself is the lock: held shared by every run that has it open, tried
    // exclusively by a run that opens it.
    const int lock = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (lock < 0)
        return nullptr;
    if (::flock(lock, LOCK_EX | LOCK_NB) == 0)
        removeLeftovers(folder);
    // Waits only while another run is between its own exclusive try and its shared lock.
    while (::flock(lock, LOCK_SH) != 0 && errno == EINTR) {}
    return std::unique_ptr<ConversionFolder>(new ConversionFolder(std::move(folder), lock));
}

ConversionFolder::~ConversionFolder()
{
    ::close(lock_);
}
