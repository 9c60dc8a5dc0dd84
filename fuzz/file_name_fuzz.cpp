// Names that become files in a folder the user chose: a loop's typed name, whatever it
// holds, read as UTF-8 and as UTF-16, lone surrogates included.
//
// The name that comes out names exactly one file directly inside the folder: no path
// separator, no NUL or other control character, no leading full stop (so neither "." nor
// ".." nor a hidden file), short enough for a number and an extension within 255 bytes,
// and empty only when the typed name was.
//
// Build: cmake --preset fuzz && cmake --build build/fuzz --target file_name_fuzz
// Run:   build/fuzz/fuzz/file_name_fuzz -max_total_time=60

#include "Files/SafeFileName.h"

#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {
void require(bool condition, int line = __builtin_LINE())
{
    if (condition)
        return;
    std::fprintf(stderr, "file_name_fuzz.cpp:%d: check failed\n", line);
    std::abort();
}

void check(const QString &typed)
{
    const QString safe = safeFileName(typed);
    require(safe.isEmpty() == typed.isEmpty());
    for (const QChar c : safe)
        require(c != u'/' && c.category() != QChar::Other_Control);
    require(!safe.startsWith(u'.'));

    const QByteArray encoded = QFile::encodeName(safe);
    require(encoded.size() <= 255 - 16 && !encoded.contains('/') && !encoded.contains('\0'));
    if (safe.isEmpty())
        return;
    const std::filesystem::path folder = "/imports";
    const std::filesystem::path file = folder / (encoded.toStdString() + "-99999.wav");
    require(file.parent_path() == folder && file.filename().string().size() <= 255);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    check(QString::fromUtf8(reinterpret_cast<const char *>(bytes), static_cast<qsizetype>(size)));
    check(QString(reinterpret_cast<const QChar *>(bytes), static_cast<qsizetype>(size / 2)));
    return 0;
}
