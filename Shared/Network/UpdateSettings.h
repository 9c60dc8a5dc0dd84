#pragma once
// The settings behind the update checks: which hosts are asked and which extra
// certificate may vouch for them. Every default lives here, in one place.

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

namespace UpdateSettings {

// "host" or "host:port" of the firmware server.
inline constexpr char FirmwareHostKey[] = "updates/firmwareHost";
// HTTPS address of the feed that names the newest librarian release.
inline constexpr char SoftwareFeedKey[] = "updates/softwareFeed";
// Path of a PEM file with certificates trusted in addition to the system's. Only the test
// suites set it, to trust the self-signed certificate of their local server. It can add
// trust, never switch verification off.
inline constexpr char ExtraTrustAnchorsKey[] = "updates/extraTrustAnchors";

// Placeholders until the maker's hosts are known.
inline constexpr char DefaultFirmwareHost[] = "firmware.zvk.example";
inline constexpr char DefaultSoftwareFeed[] = "https://www.zvk.example/librarian/latest.json";

inline constexpr char ManifestPath[] = "/assets/7210/firmware/_.json";

// https://<firmware host>/assets/7210/firmware/_.json; invalid when the host setting is unusable.
QUrl manifestAddress();
QUrl softwareFeedAddress();
QList<QSslCertificate> extraTrustAnchors();

} // namespace UpdateSettings
