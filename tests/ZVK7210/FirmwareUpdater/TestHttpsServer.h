#pragma once
// A local HTTPS server for the update tests: 127.0.0.1 on a free port, a self-signed
// certificate made with the openssl command when the server starts, and canned answers
// per path. It runs on its own thread, so a test may block while a fetch talks to it.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <mutex>

class QSslServer;
class QThread;

class TestHttpsServer {
public:
    enum class Shape {
        Whole,    // Content-Length and the body
        NoLength, // the body, ended by closing the connection
        Endless,  // no length and a body that never ends
        Hang,     // reads the request and never answers
    };
    struct Answer {
        QByteArray body;
        int status = 200;
        Shape shape = Shape::Whole;
        QByteArray location; // sent as the Location header when not empty
    };

    TestHttpsServer();
    ~TestHttpsServer();

    // False when the certificate could not be made or the port not opened.
    bool listening() const { return port_ != 0; }
    // "127.0.0.1:<port>", the form the firmware host setting takes.
    QString authority() const;
    quint16 port() const { return port_; }
    // The PEM certificate to trust.
    QString certificatePath() const;

    // What a GET of the path (as sent, percent-encoding and all) answers; 404 for others.
    void serve(const QString &path, Answer answer);
    void serve(const QString &path, const QByteArray &body) { serve(path, Answer{body}); }
    int hits(const QString &path) const;
    // Stops taking connections (connecting is refused) and starts again on the same port.
    void setReachable(bool reachable);

private:
    bool makeCertificate();
    Answer answerFor(const QString &path);

    QTemporaryDir directory_;
    mutable std::mutex mutex_;
    QHash<QString, Answer> answers_;
    QHash<QString, int> hits_;
    std::unique_ptr<QThread> thread_;
    QSslServer *server_ = nullptr; // lives on thread_
    quint16 port_ = 0;
};
