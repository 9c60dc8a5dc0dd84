#pragma once
// The firmware manifest: a JSON array of releases whose last element is the release on offer.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class ZVKFirmwareVersion;

struct FirmwareRelease {
    // Largest image the updater takes in, in bytes (decimal, not 50 MiB).
    static constexpr qint64 MaximumSize = 50'000'000;
    // Largest manifest read from the server.
    static constexpr qint64 MaximumManifestSize = 512 * 1024;

    QString name;    // plain file name of the image, beside the manifest and in the cache
    QString hash;    // MD5 of the image as the server writes it (matched case-sensitively)
    qint64 size = 0; // length of the image in bytes, 1 to MaximumSize
    std::shared_ptr<ZVKFirmwareVersion> version;
    std::optional<QStringList> changes; // release-note lines; absent when the entry has none

    // The last entry of a manifest, or empty for any shape the updater does not take:
    // no array, an empty one, a last element that is not a non-empty object, a key of the
    // wrong type, a name that is not a plain file name, an empty hash, a size out of range
    // or a version that does not parse.
    static std::optional<FirmwareRelease> fromManifest(const QByteArray &json);
    // True for a name that stays inside the folder it is joined to.
    static bool isPlainFileName(const QString &name);
};
