#include "Network/HttpsFetch.h"

#include "Network/UpdateSettings.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>

#include <memory>

std::optional<QByteArray> httpsFetch(const QUrl &address, const HttpsFetchLimits &limits)
{
    if (!address.isValid() || address.scheme() != u"https" || limits.maxBytes <= 0)
        return std::nullopt;

    // The loop first: on a worker thread it brings the event dispatcher that the network
    // objects below need.
    QEventLoop loop;
    QNetworkAccessManager network;
    network.setStrictTransportSecurityEnabled(true);

    QNetworkRequest request(address);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (const auto anchors = UpdateSettings::extraTrustAnchors(); !anchors.isEmpty())
        tls.addCaCertificates(anchors);
    request.setSslConfiguration(tls);
    // A redirect stays on the host asked: the firmware comes from the server the settings
    // name, never from wherever an answer points.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setTransferTimeout(static_cast<int>(limits.stallTimeout.count()));

    std::unique_ptr<QNetworkReply> reply(network.get(request));
    QByteArray body;
    bool overLimit = false;
    bool timedOut = false;

    const auto abandon = [&](bool &reason) {
        reason = true;
        reply->abort();
    };
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, [&] {
        const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
        if (declared.isValid() && declared.toLongLong() > limits.maxBytes)
            abandon(overLimit);
    });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, [&] {
        if (overLimit)
            return;
        // Never take in more than one byte past the limit: that byte proves the answer too long.
        body += reply->read(limits.maxBytes + 1 - body.size());
        if (body.size() > limits.maxBytes)
            abandon(overLimit);
    });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);

    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [&] { abandon(timedOut); });
    deadline.start(limits.timeout);

    if (!reply->isFinished())
        loop.exec();

    if (overLimit || timedOut || reply->error() != QNetworkReply::NoError)
        return std::nullopt;
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
        return std::nullopt;
    body += reply->read(limits.maxBytes + 1 - body.size());
    if (body.isEmpty() || body.size() > limits.maxBytes)
        return std::nullopt;
    return body;
}
