#pragma once
// How a loop read from the device becomes a WAV file in a folder: the name it goes by and
// the write that never replaces a file. The librarian and the command line share it, so a
// loop lands under the same name whichever of them imported it.

#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

// "Loop <number>": a slot's name until the user gives it another.
QString defaultLoopName(uint8_t number);

// Writes a loop's WAV data as "<name>.wav" in folder, its name made safe for one file name
// there and numbered "-2", "-3"… when taken (see writeNewFile). The path written, or
// nothing when the name is empty or the folder cannot be written.
std::optional<std::filesystem::path> writeImportedLoop(const std::filesystem::path &folder, const QString &name,
                                                       std::span<const uint8_t> wave);
