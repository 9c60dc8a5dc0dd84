#include "Files/SafeFileName.h"

#include <QFile>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// 255 bytes a name, less the extension and a "-<number>" of up to five digits.
constexpr qsizetype LongestBaseName = 255 - 16;
// A folder holding this many files of one name is not worth searching further.
constexpr int LastNumber = 99'999;

const QChar Replacement = QLatin1Char('_');

std::filesystem::path pathOf(const QString &name)
{
    return std::filesystem::path(QFile::encodeName(name).toStdString());
}

bool writeAll(int fd, std::span<const uint8_t> data)
{
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data = data.subspan(static_cast<size_t>(written));
    }
    return true;
}

// The complete temporary file takes the name only when the name is free; false with
// errno EEXIST when it is taken.
bool moveIntoFreeName(const std::filesystem::path &from, const std::filesystem::path &to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without the no-replace rename still refuse to link over a taken name.
    if (::link(from.c_str(), to.c_str()) != 0)
        return false;
    ::unlink(from.c_str());
    return true;
}

} // namespace

QString safeFileName(const QString &name)
{
    QString safe;
    safe.reserve(name.size());
    for (const QChar c : name)
        safe.append(c == QLatin1Char('/') || c.category() == QChar::Other_Control ? Replacement : c);
    if (safe.startsWith(QLatin1Char('.')))
        safe[0] = Replacement;
    // Measured as the file system will see it: encodeName writes a lone surrogate as 3 bytes.
    while (QFile::encodeName(safe).size() > LongestBaseName)
        safe.chop(safe.size() >= 2 && safe.back().isLowSurrogate() ? 2 : 1);
    return safe;
}

std::optional<std::filesystem::path> writeNewFile(const std::filesystem::path &folder, const QString &name,
                                                  const QString &extension, std::span<const uint8_t> data)
{
    const std::filesystem::path temporary =
        folder / pathOf(QStringLiteral(".%1.part").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return std::nullopt;
    const bool complete = writeAll(fd, data) && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !complete) {
        ::unlink(temporary.c_str());
        return std::nullopt;
    }
    for (int number = 1; number <= LastNumber; ++number) {
        const QString candidate = number == 1 ? name : QStringLiteral("%1-%2").arg(name).arg(number);
        const std::filesystem::path target = folder / pathOf(candidate + extension);
        if (moveIntoFreeName(temporary, target))
            return target;
        if (errno != EEXIST)
            break;
    }
    ::unlink(temporary.c_str());
    return std::nullopt;
}
