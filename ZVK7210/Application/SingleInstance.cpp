#include "SingleInstance.h"

#include <ZVKDevice/ZVKLog.h>

#include <QDataStream>
#include <QDir>
#include <QLocalSocket>
#include <QLockFile>

namespace {

// A hand-over is a list of file locations, a few kilobytes at most; anything longer is
// not a librarian's and is cut off.
constexpr qint64 LongestHandOver = 1024 * 1024;
constexpr int HandOverTimeoutMs = 3000;
// Fixed, so that a librarian updated while one runs still speaks to it.
constexpr QDataStream::Version StreamVersion = QDataStream::Qt_6_0;

} // namespace

QString SingleInstance::socketPath(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral("librarian.socket"));
}

SingleInstance::~SingleInstance()
{
    server_.close();
}

bool SingleInstance::handOver(const QString &path, const QList<QUrl> &files)
{
    QLocalSocket socket;
    socket.connectToServer(path, QIODevice::WriteOnly);
    if (!socket.waitForConnected(HandOverTimeoutMs))
        return false;
    QStringList locations;
    for (const QUrl &file : files)
        locations.append(file.toString(QUrl::FullyEncoded));
    QDataStream out(&socket);
    out.setVersion(StreamVersion);
    out << locations;
    // The running librarian reads when its main loop comes round, perhaps after a
    // transfer has let go of it; what is written waits in the socket meanwhile.
    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(HandOverTimeoutMs)) {}
    const bool sent = socket.bytesToWrite() == 0;
    socket.disconnectFromServer();
    return sent;
}

SingleInstance::Claim SingleInstance::claim(const QString &path, const QList<QUrl> &files)
{
    // Two starts at once must not both find the socket stale and both listen.
    QLockFile guard(path + QStringLiteral(".lock"));
    guard.tryLock(2 * HandOverTimeoutMs);

    Claim claim;
    if (handOver(path, files)) {
        claim.handedOver = true;
        return claim;
    }
    std::unique_ptr<SingleInstance> instance(new SingleInstance);
    // Nobody answers: whatever lies at the path was left by a run that ended without
    // closing it.
    QLocalServer::removeServer(path);
    if (!instance->server_.listen(path)) {
        ZVKLog("NO INSTANCE SOCKET :: " + instance->server_.errorString().toStdString());
        return claim;
    }
    connect(&instance->server_, &QLocalServer::newConnection, instance.get(), &SingleInstance::answer);
    claim.instance = std::move(instance);
    return claim;
}

void SingleInstance::answer()
{
    while (QLocalSocket *socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        // What a start wrote just before it ended is still there to read.
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            read(socket);
            socket->deleteLater();
        });
    }
}

void SingleInstance::read(QLocalSocket *socket)
{
    if (socket->bytesAvailable() == 0)
        return;
    if (socket->bytesAvailable() > LongestHandOver) {
        socket->abort();
        return;
    }
    QDataStream in(socket);
    in.setVersion(StreamVersion);
    in.startTransaction();
    QStringList locations;
    in >> locations;
    if (!in.commitTransaction())
        return;
    // One hand-over a connection: whatever follows is not listened to.
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    QList<QUrl> files;
    for (const QString &location : locations) {
        const QUrl file(location, QUrl::StrictMode);
        if (file.isLocalFile())
            files.append(file);
    }
    emit filesReceived(files);
}
