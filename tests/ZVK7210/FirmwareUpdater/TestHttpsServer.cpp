/*
 * Answers HTTPS requests on a thread of its own with what the tests registered per path. The
 * constructor makes the certificate, starts the thread and waits until the server there has tried
 * to listen; the server object lives on that thread's stack until the destructor ends its event
 * loop. A request is collected until its headers are complete, looked up by path and answered
 * once, after which the connection closes, unless the answer's shape is to hang or to go on. The
 * answers and hit counts are shared between the test's thread and the server's and are guarded by
 * the mutex, while a change of reachability is run on the server's thread.
 */
#include "TestHttpsServer.h"

#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSemaphore>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QThread>

namespace {
// Both the size of one write and the backlog above which no further write is made.
constexpr qint64 EndlessChunk = 64 * 1024;
// An endless answer stops here all the same, so a client without a limit cannot hang a test.
constexpr qint64 EndlessCap = 256LL * 1024 * 1024;

QByteArray reason(int status)
{
    return status == 200 ? "OK" : status == 302 ? "Found" : status == 404 ? "Not Found" : "Error";
}
} // namespace

TestHttpsServer::TestHttpsServer()
{
    // Leaving here keeps port_ at 0 and thread_ empty, which listening() reports as false.
    if (!directory_.isValid() || !makeCertificate())
        return;
    // The new thread sets port_ and server_ before it releases this, so both can be read without
    // the mutex once the constructor returns.
    QSemaphore ready;
    thread_.reset(QThread::create([this, &ready] {
        QSslServer server;
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate::fromPath(certificatePath()).value(0));
        QFile keyFile(directory_.filePath(QStringLiteral("key.pem")));
        keyFile.open(QIODevice::ReadOnly);
        tls.setPrivateKey(QSslKey(&keyFile, QSsl::Ec));
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        server.setSslConfiguration(tls);
        // Port 0 lets the system pick a free one; if listening fails, port_ stays 0.
        if (server.listen(QHostAddress::LocalHost, 0))
            port_ = server.serverPort();
        server_ = &server;
        QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, [this, &server] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                // Shared by the calls of the handler below, because the headers of one request may
                // arrive in several pieces.
                auto request = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
                    *request += socket->readAll();
                    // An empty line ends the headers. Once answered, the buffer begins with a
                    // marker, so bytes that come later are added behind it and ignored.
                    if (!request->contains("\r\n\r\n") || request->startsWith("answered"))
                        return;
                    // "GET /feed-same HTTP/1.1" split at the spaces has the path at index 1.
                    const QString path = QString::fromLatin1(request->split(' ').value(1));
                    *request = "answered";
                    // The lookup also counts the hit, so a request that is left hanging is counted
                    // too.
                    const Answer answer = answerFor(path);
                    if (answer.shape == Shape::Hang)
                        return;
                    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reason(answer.status)
                                      + "\r\nConnection: close\r\nContent-Type: application/octet-stream\r\n";
                    if (!answer.location.isEmpty())
                        head += "Location: " + answer.location + "\r\n";
                    // Without a length, the client can tell the end of the body only by the
                    // closing of the connection.
                    if (answer.shape == Shape::Whole)
                        head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
                    socket->write(head + "\r\n" + answer.body);
                    if (answer.shape != Shape::Endless) {
                        // Closes only after the data already queued has been written.
                        socket->disconnectFromHost();
                        return;
                    }
                    auto sent = std::make_shared<qint64>(0);
                    // Runs again whenever bytes have gone out. It adds 64 KiB only when at most 64
                    // KiB are waiting, so a slow client leaves no more than 128 KiB queued instead
                    // of the whole 256 MiB.
                    const auto more = [socket, sent] {
                        if (socket->bytesToWrite() > EndlessChunk)
                            return;
                        if (*sent >= EndlessCap) {
                            socket->disconnectFromHost();
                            return;
                        }
                        socket->write(QByteArray(EndlessChunk, 'x'));
                        *sent += EndlessChunk;
                    };
                    QObject::connect(socket, &QIODevice::bytesWritten, socket, more);
                    more();
                });
            }
        });
        ready.release();
        QEventLoop loop;
        loop.exec();
    }));
    thread_->start();
    ready.acquire();
}

TestHttpsServer::~TestHttpsServer()
{
    if (thread_) {
        // Ends the event loop, so the server is destroyed on the thread it belongs to. The wait is
        // needed because the handlers use the mutex and the tables of this object.
        thread_->quit();
        thread_->wait();
    }
}

bool TestHttpsServer::makeCertificate()
{
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
                   "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout",
                   directory_.filePath("key.pem"), "-out", certificatePath()});
    return openssl.waitForFinished(30000) && openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0;
}

QString TestHttpsServer::authority() const
{
    return QStringLiteral("127.0.0.1:%1").arg(port_);
}

QString TestHttpsServer::certificatePath() const
{
    return directory_.filePath(QStringLiteral("certificate.pem"));
}

void TestHttpsServer::serve(const QString &path, Answer answer)
{
    // Takes effect for requests looked up from now on, also while the server runs; a second call
    // for a path replaces its answer.
    std::lock_guard guard(mutex_);
    answers_.insert(path, std::move(answer));
}

int TestHttpsServer::hits(const QString &path) const
{
    std::lock_guard guard(mutex_);
    // Requests answered with 404 count as well; a path not asked for gives 0.
    return hits_.value(path);
}

void TestHttpsServer::setReachable(bool reachable)
{
    // The blocking call returns after the change is made, so the next connection attempt meets the
    // new state. It must not come from the server's own thread, which would wait for itself.
    // Closing ends only the listening; connections already accepted go on.
    QMetaObject::invokeMethod(
        server_,
        [this, reachable] {
            if (!reachable)
                server_->close();
            else if (!server_->isListening())
                server_->listen(QHostAddress::LocalHost, port_);
        },
        Qt::BlockingQueuedConnection);
}

TestHttpsServer::Answer TestHttpsServer::answerFor(const QString &path)
{
    std::lock_guard guard(mutex_);
    ++hits_[path];
    return answers_.value(path, Answer{"not here", 404});
}
