#pragma once
// Turning a loop's name into a file in a folder the user chose: the name is made fit to be
// one file name there, and the file is created under a name nobody has taken, never over
// an existing file.

#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

// The name with every "/" and control character replaced by "_" and a leading "." made
// "_" (so "." and ".." cannot come out of it and the file never hides), cut to leave room
// for a number and an extension within the file system's 255 bytes. Empty stays empty.
QString safeFileName(const QString &name);

// Writes data as a new file "<name><extension>" in folder, or "<name>-2<extension>",
// "<name>-3<extension>"… when that is taken. The bytes go to a temporary file in the
// folder first and move into place only under a name that is still free at that moment,
// so nothing is ever overwritten, even by another program racing for the same name. The
// path written, or nothing, with nothing left behind, when the folder cannot be written.
std::optional<std::filesystem::path> writeNewFile(const std::filesystem::path &folder, const QString &name,
                                                  const QString &extension, std::span<const uint8_t> data);
