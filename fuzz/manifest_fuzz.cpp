// The firmware manifest from the web: any bytes, read as the updater reads them.
//
// Whatever the server sends, the reader either refuses it or hands out a release whose
// name stays inside the cache folder it is joined to, with a hash, a size the updater
// accepts and a version that prints back to itself.
//
// Build: cmake --preset fuzz && cmake --build build/fuzz --target manifest_fuzz
// Run:   build/fuzz/fuzz/manifest_fuzz -max_total_time=60 build/fuzz/fuzz/corpus/manifest_fuzz fuzz/corpus/manifest_fuzz

#include "Firmware/FirmwareManifest.h"

#include <ZVKDevice/ZVKFirmwareVersion.h>

#include <QDir>

#include <cstdlib>

namespace {
void require(bool condition)
{
    if (!condition)
        std::abort();
}

const QString CacheFolder = QStringLiteral("/cache/firmware");
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    const QByteArray json(reinterpret_cast<const char *>(bytes), static_cast<qsizetype>(size));
    const auto release = FirmwareRelease::fromManifest(json);
    if (!release)
        return 0;

    require(FirmwareRelease::isPlainFileName(release->name));
    const QString cached = QDir::cleanPath(CacheFolder + u'/' + release->name);
    require(cached.startsWith(CacheFolder + u'/') && cached.lastIndexOf(u'/') == CacheFolder.size());
    require(!release->name.contains(u'\\') && !release->name.contains(QChar(0)));

    require(!release->hash.isEmpty());
    require(release->size >= 1 && release->size <= FirmwareRelease::MaximumSize);
    require(release->version != nullptr);
    const std::string text = release->version->description();
    const auto reread = ZVKFirmwareVersion::versionFromString(text);
    require(reread && reread->description() == text);
    return 0;
}
