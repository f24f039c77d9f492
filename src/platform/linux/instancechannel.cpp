#include "platform/instancechannel.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>
#include <QtEndian>

#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr char kAccepted = 'A';
constexpr char kRefused = 'R';
constexpr int kMessageTimeoutMs = 10000;
// Never valid JSON, so never taken for a file list (nor by a window of an older build).
constexpr QByteArrayView kCloseRequest = "Close";

// The kernel's word on who is at the other end; the socket mode is the first guard.
bool peerIsThisUser(const QLocalSocket *socket)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == getuid();
}

} // namespace

InstanceServer::InstanceServer(QObject *parent) : QObject(parent), m_server(new QLocalServer(this))
{
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &InstanceServer::onNewConnection);
}

InstanceServer::~InstanceServer() = default;

QString InstanceServer::socketPath()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return dir + QStringLiteral("/Zorvikindex-") + QString::number(getuid()) + QStringLiteral(".sock");
}

bool InstanceServer::listen(QString *error)
{
    const QString path = socketPath();
    // Only the holder of the instance lock listens, so a socket still there is stale.
    QLocalServer::removeServer(path);
    if (m_server->listen(path))
        return true;
    if (error)
        *error = m_server->errorString();
    return false;
}

void InstanceServer::onNewConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsThisUser(socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        // A sender that never finishes its message does not keep the connection.
        QTimer::singleShot(kMessageTimeoutMs, socket, [socket] { socket->abort(); });
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket);
    }
}

void InstanceServer::onReadyRead(QLocalSocket *socket)
{
    if (socket->property("done").toBool())
        return;
    if (socket->bytesAvailable() < 4)
        return;
    char head[4];
    socket->peek(head, 4);
    const qint32 length = qFromBigEndian<qint32>(head);
    if (length < 0 || length > MaxMessageBytes) {
        socket->setProperty("done", true);
        socket->write(&kRefused, 1);
        socket->disconnectFromServer();
        return;
    }
    if (socket->bytesAvailable() < 4 + length)
        return;
    socket->read(4);
    const QByteArray payload = socket->read(length);
    socket->setProperty("done", true);
    socket->write(&kAccepted, 1);
    socket->flush();
    socket->disconnectFromServer();
    if (payload == kCloseRequest)
        emit closeRequested();
    else
        emit messageReceived(QString::fromUtf8(payload));
}

bool SendToRunningInstance(const QString &text, int timeoutMs)
{
    const QByteArray payload = text.toUtf8();
    if (payload.size() > InstanceServer::MaxMessageBytes)
        return false;
    QLocalSocket socket;
    socket.connectToServer(InstanceServer::socketPath());
    if (!socket.waitForConnected(timeoutMs))
        return false;
    char head[4];
    qToBigEndian<qint32>(qint32(payload.size()), head);
    socket.write(head, 4);
    socket.write(payload);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    }
    char answer = 0;
    socket.read(&answer, 1);
    return answer == kAccepted;
}

bool AskRunningInstanceToClose(int timeoutMs)
{
    return SendToRunningInstance(QString::fromLatin1(kCloseRequest.data(), kCloseRequest.size()), timeoutMs);
}
