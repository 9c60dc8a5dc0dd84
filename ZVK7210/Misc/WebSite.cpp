#include "WebSite.h"

#include <QDesktopServices>
#include <QSettings>

namespace WebSite {

QString host()
{
    return QSettings().value(QLatin1String(HostKey), QLatin1String(DefaultHost)).toString().trimmed();
}

QUrl address()
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(host(), QUrl::StrictMode);
    url.setPath(QStringLiteral("/"));
    // A host setting with a path, port or user part in it is refused rather than opened.
    if (url.host().isEmpty() || !url.isValid())
        return QUrl();
    return url;
}

bool open()
{
    const QUrl url = address();
    if (!url.isValid())
        return false;
    QDesktopServices::openUrl(url);
    return true;
}

} // namespace WebSite
