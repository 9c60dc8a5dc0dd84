#pragma once
// One librarian per user, so that two never compete for the device. The first run listens
// on a local socket in the user's private folder; a later run connects, hands over the
// files it was given and ends, and the running one plans them and comes to the front.
// A socket left by a run that crashed answers nobody: the next run takes its place.
// Whatever else connects is heard a few at a time, for a few seconds each and a bounded
// number of bytes, so that no local process can make the librarian hold memory or
// descriptors without end, or shut its socket for good.

#include <QList>
#include <QLocalServer>
#include <QObject>
#include <QUrl>

#include <QSet>

#include <memory>

class QLocalSocket;

class SingleInstance : public QObject {
    Q_OBJECT

public:
    // Where the socket lives in the librarian's private folder.
    static QString socketPath(const QString &folder);

    struct Claim {
        // Listening: this run is the librarian. Null when another run took the files, or
        // when the socket could not be made (this run then goes on alone).
        std::unique_ptr<SingleInstance> instance;
        bool handedOver = false;
    };
    // Becomes the librarian at that socket, or hands the files to the one already there.
    static Claim claim(const QString &path, const QList<QUrl> &files);

    ~SingleInstance() override;

    // Sends the files to the librarian listening at the path; false when none answers.
    static bool handOver(const QString &path, const QList<QUrl> &files);

signals:
    // Another start handed over these files (perhaps none): the window comes forward.
    void filesReceived(const QList<QUrl> &files);

private:
    SingleInstance() = default;
    // Listens at path_, in place of whatever socket was left there.
    bool listen();
    static bool someoneListens(const QString &path);
    // Takes the connections that wait, as many as may be heard at once.
    void answer();
    // One hand-over, once it has come in whole.
    void read(QLocalSocket *socket);
    // Done with a connection, handed over or not: it is closed and the next one heard.
    void hangUp(QLocalSocket *socket);
    // Qt closes the server, and removes its socket, when taking a connection fails (the
    // descriptors ran out), and a cleaner may remove the socket file: then the librarian
    // listens again, unless another has taken the socket's place meanwhile.
    void keepListening();

    QString path_;
    QLocalServer server_;
    QSet<QLocalSocket *> heard_;
    bool listening_ = true;
};
