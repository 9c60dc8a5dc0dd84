#include "Network/UpdateSettings.h"

#include <QSettings>

namespace UpdateSettings {

QUrl manifestAddress()
{
    const QString host = QSettings().value(FirmwareHostKey, DefaultFirmwareHost).toString().trimmed();
    QUrl address;
    address.setScheme(QStringLiteral("https"));
    // Strict mode keeps a user name, a path or a query smuggled into the setting out of the address.
    address.setAuthority(host, QUrl::StrictMode);
    address.setPath(QString::fromLatin1(ManifestPath));
    if (host.isEmpty() || host.contains(u'@') || !address.isValid() || address.host().isEmpty())
        return {};
    return address;
}

QUrl softwareFeedAddress()
{
    const QUrl address(QSettings().value(SoftwareFeedKey, DefaultSoftwareFeed).toString(), QUrl::StrictMode);
    if (!address.isValid() || address.scheme() != u"https" || address.host().isEmpty())
        return {};
    return address;
}

QList<QSslCertificate> extraTrustAnchors()
{
    const QString path = QSettings().value(ExtraTrustAnchorsKey).toString();
    if (path.isEmpty())
        return {};
    return QSslCertificate::fromPath(path, QSsl::Pem);
}

} // namespace UpdateSettings
