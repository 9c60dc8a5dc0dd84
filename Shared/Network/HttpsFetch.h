#pragma once
// A blocking HTTPS GET for worker threads: the update checks run on background queues
// and want the whole answer or nothing.

#include <QByteArray>
#include <QUrl>

#include <chrono>
#include <optional>

struct HttpsFetchLimits {
    // Answers longer than this are abandoned as soon as that shows, unread.
    qint64 maxBytes = 0;
    // The whole fetch, connection and transfer, must end within this time.
    std::chrono::milliseconds timeout{30000};
    // A transfer that moves no byte for this long is abandoned early.
    std::chrono::milliseconds stallTimeout{15000};
};

// The body of a 200 answer, after redirects on the same scheme, host and port only, or
// empty when the address is not https, a redirect leads elsewhere, the peer's certificate
// does not verify (against the system's anchors and UpdateSettings::extraTrustAnchors()),
// the server fails, a limit is hit, or the body is empty.
// Blocks the calling thread; must not be called on the GUI thread.
std::optional<QByteArray> httpsFetch(const QUrl &address, const HttpsFetchLimits &limits);
