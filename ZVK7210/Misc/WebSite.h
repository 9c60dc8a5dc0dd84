#pragma once
// The maker's web site: its host is a setting, shown by the menu and opened in the browser.

#include <QString>
#include <QUrl>

namespace WebSite {

inline constexpr char HostKey[] = "web/websiteHost";
// A placeholder until the maker's host is known.
inline constexpr char DefaultHost[] = "www.zvk.example";

QString host();
// https://<host>/; invalid when the setting holds no usable host.
QUrl address();
// Opens the address in the default browser; false when no address can be formed.
bool open();

} // namespace WebSite
