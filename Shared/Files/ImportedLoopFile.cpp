/*
 * Builds default loop names and writes a loop under a cleaned name; an empty name is refused
 * before writeNewFile could create a file called just ".wav".
 */
#include "Files/ImportedLoopFile.h"

#include "Files/SafeFileName.h"

QString defaultLoopName(uint8_t number)
{
    return QStringLiteral("Loop %1").arg(number);
}

std::optional<std::filesystem::path> writeImportedLoop(const std::filesystem::path &folder, const QString &name,
                                                       std::span<const uint8_t> wave)
{
    const QString fileName = safeFileName(name);
    if (fileName.isEmpty())
        return std::nullopt;
    return writeNewFile(folder, fileName, QStringLiteral(".wav"), wave);
}
