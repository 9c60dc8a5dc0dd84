/*
 * Turns manifest bytes into a release by reading the last array element and checking its fields
 * before they are used. One bad field refuses the whole manifest; there is no fallback to an
 * earlier entry. Unknown keys are ignored.
 */
#include "Firmware/FirmwareManifest.h"

#include <ZVKDevice/ZVKFirmwareVersion.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

bool FirmwareRelease::isPlainFileName(const QString &name)
{
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(u'\\')
           && !name.contains(QChar(0));
}

std::optional<FirmwareRelease> FirmwareRelease::fromManifest(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().isEmpty())
        return std::nullopt;
    const QJsonValue last = document.array().last();
    if (!last.isObject() || last.toObject().isEmpty())
        return std::nullopt;
    const QJsonObject entry = last.toObject();

    const QJsonValue name = entry.value(u"name");
    const QJsonValue hash = entry.value(u"hash");
    const QJsonValue size = entry.value(u"size");
    const QJsonValue version = entry.value(u"version");
    if (!name.isString() || !hash.isString() || !size.isDouble() || !version.isString())
        return std::nullopt;

    FirmwareRelease release;
    release.name = name.toString();
    release.hash = hash.toString();
    if (!isPlainFileName(release.name) || release.hash.isEmpty())
        return std::nullopt;

    const double bytes = size.toDouble();
    // The negated range test also refuses NaN, and the floor test refuses fractions: 1024.5 floors
    // to 1024, which differs. What passes is a whole number up to 50,000,000, so the cast below is
    // exact.
    if (!(bytes >= 1 && bytes <= MaximumSize) || std::floor(bytes) != bytes)
        return std::nullopt;
    release.size = static_cast<qint64>(bytes);

    release.version = ZVKFirmwareVersion::versionFromString(version.toString().toStdString());
    if (!release.version)
        return std::nullopt;

    // A missing key leaves changes unset, while an empty array gives a present but empty list;
    // null or a single non-string line refuses the release.
    if (entry.contains(u"changes")) {
        const QJsonValue changes = entry.value(u"changes");
        if (!changes.isArray())
            return std::nullopt;
        QStringList lines;
        for (const QJsonValue line : changes.toArray()) {
            if (!line.isString())
                return std::nullopt;
            lines << line.toString();
        }
        release.changes = lines;
    }
    return release;
}
