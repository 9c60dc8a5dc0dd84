#include "SingleInstance.h"

#include <ZVKDevice/ZVKDispatch.h>
#include <ZVKDevice/ZVKLog.h>

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>

namespace {

// A hand-over is a list of file locations, a few kilobytes at most; anything longer is
// not a librarian's and is cut off.
constexpr qint64 LongestHandOver = 1024 * 1024;
constexpr int HandOverTimeoutMs = 3000;
// Connections heard at once; later ones wait, not yet taken, in the socket's queue. With the
// longest hand-over this bounds what other processes can make the librarian hold.
constexpr int MostHandOversAtOnce = 8;
constexpr double ListeningCheckSeconds = 10.0;
// Connecting to a local socket that is listened on succeeds at once.
constexpr int ProbeTimeoutMs = 200;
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
    instance->path_ = path;
    if (!instance->listen()) {
        ZVKLog("NO INSTANCE SOCKET :: " + instance->server_.errorString().toStdString());
        return claim;
    }
    instance->server_.setMaxPendingConnections(MostHandOversAtOnce);
    connect(&instance->server_, &QLocalServer::newConnection, instance.get(), &SingleInstance::answer);
    instance->keepListening();
    claim.instance = std::move(instance);
    return claim;
}

bool SingleInstance::listen()
{
    // Nobody answers: whatever lies at the path was left by a run that ended without
    // closing it.
    QLocalServer::removeServer(path_);
    return server_.listen(path_);
}

bool SingleInstance::someoneListens(const QString &path)
{
    // A connection that sends nothing hands nothing over.
    QLocalSocket socket;
    socket.connectToServer(path, QIODevice::WriteOnly);
    return socket.waitForConnected(ProbeTimeoutMs);
}

void SingleInstance::keepListening()
{
    const bool closed = !server_.isListening();
    if (closed || !QFileInfo::exists(path_)) {
        if (listening_)
            ZVKLog("INSTANCE SOCKET CLOSED :: "
                   + (closed ? server_.errorString().toStdString() : std::string("its file was removed")));
        server_.close();
        // A start that found nobody meanwhile may be the librarian now: its socket stays.
        listening_ = !someoneListens(path_) && listen();
        if (listening_)
            ZVKLog("INSTANCE SOCKET OPEN AGAIN");
    }
    ZVKCurrentMainLoop().postAfter(ListeningCheckSeconds, [self = QPointer(this)] {
        if (self)
            self->keepListening();
    });
}

void SingleInstance::answer()
{
    while (heard_.size() < MostHandOversAtOnce) {
        QLocalSocket *socket = server_.nextPendingConnection();
        if (!socket)
            return;
        heard_.insert(socket);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        // What a start wrote just before it ended is still there to read.
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            read(socket);
            hangUp(socket);
        });
        ZVKCurrentMainLoop().postAfter(HandOverTimeoutMs / 1000.0, [self = QPointer(this), socket = QPointer(socket)] {
            if (self && socket)
                self->hangUp(socket);
        });
        // What came in before it was taken raised its signals before anyone listened.
        read(socket);
        if (socket->state() == QLocalSocket::UnconnectedState)
            hangUp(socket);
    }
}

void SingleInstance::hangUp(QLocalSocket *socket)
{
    if (!heard_.remove(socket))
        return;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    answer();
}

void SingleInstance::read(QLocalSocket *socket)
{
    if (!heard_.contains(socket) || socket->bytesAvailable() == 0)
        return;
    if (socket->bytesAvailable() > LongestHandOver) {
        hangUp(socket);
        return;
    }
    QDataStream in(socket);
    in.setVersion(StreamVersion);
    in.startTransaction();
    QStringList locations;
    in >> locations;
    if (!in.commitTransaction())
        return;
    QList<QUrl> files;
    for (const QString &location : locations) {
        const QUrl file(location, QUrl::StrictMode);
        if (file.isLocalFile())
            files.append(file);
    }
    emit filesReceived(files);
    // One hand-over a connection: whatever follows is not listened to. Hanging up hears the
    // next start, so it comes after this one's files.
    hangUp(socket);
}
