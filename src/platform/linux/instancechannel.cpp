#include "platform/instancechannel.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>
#include <QtEndian>

#include <memory>
#include <utility>

#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr char kTaken = 'A';
constexpr char kRefused = 'R';
constexpr char kBusy = 'B';
constexpr int kHeadBytes = 4;
constexpr int kReportHeadBytes = 1 + 4 + 4;  // answer byte, items taken, reason length
constexpr qint32 kMaxReasonBytes = 64 * 1024;
// What Qt may read ahead of us from one connection; the rest waits in the kernel.
constexpr qint64 kReadAheadBytes = 64 * 1024;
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

QByteArray bigEndian32(qint32 value)
{
    char bytes[4];
    qToBigEndian<qint32>(value, bytes);
    return QByteArray(bytes, 4);
}

QByteArray answerBytes(char code, const InstanceAnswer &answer)
{
    QByteArray out(1, code);
    const QByteArray reason = answer.reason.toUtf8().left(kMaxReasonBytes);
    out += bigEndian32(answer.taken);
    out += bigEndian32(qint32(reason.size()));
    out += reason;
    return out;
}

qint32 reasonLength(const QByteArray &answer)
{
    return qBound(0, qFromBigEndian<qint32>(answer.constData() + 5), kMaxReasonBytes);
}

bool reportComplete(const QByteArray &answer)
{
    return answer.size() >= kReportHeadBytes && answer.size() >= kReportHeadBytes + reasonLength(answer);
}

} // namespace

struct InstanceServer::Connection
{
    qint32 length = -1;      // announced by the head; -1 before it arrived
    QByteArray payload;      // what came of the message so far
    qint64 reserved = 0;     // its share of m_held
    bool counted = false;    // counted in m_open
    bool done = false;       // answered or dropped: nothing more is read
    QTimer *idle = nullptr;  // a child of the socket
};

InstanceServer::InstanceServer(QObject *parent) : QObject(parent), m_server(new QLocalServer(this))
{
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &InstanceServer::onNewConnection);
}

InstanceServer::~InstanceServer()
{
    // The sockets die with the server below; their handlers must not run on a half-gone one.
    for (QLocalSocket *socket : m_server->findChildren<QLocalSocket *>())
        socket->disconnect(this);
}

QString InstanceServer::socketPath()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return dir + QStringLiteral("/Zorvikindex-") + QString::number(getuid()) + QStringLiteral(".sock");
}

Result<> InstanceServer::listen()
{
    const QString path = socketPath();
    // Only the holder of the instance lock listens, so a socket still there is stale.
    QLocalServer::removeServer(path);
    if (m_server->listen(path))
        return {};
    return fail(m_server->errorString());
}

void InstanceServer::onNewConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        if (!peerIsThisUser(socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        if (m_open >= MaxOpenConnections) {
            // Read nothing: the sender tries again once the others are done.
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            socket->write(answerBytes(kBusy, InstanceAnswer::refused(0, QStringLiteral("busy"))));
            socket->disconnectFromServer();
            if (socket->state() == QLocalSocket::UnconnectedState)
                socket->deleteLater();
            continue;
        }
        serve(socket);
    }
}

void InstanceServer::serve(QLocalSocket *socket)
{
    auto c = std::make_shared<Connection>();
    c->counted = true;
    ++m_open;
    socket->setReadBufferSize(kReadAheadBytes);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, c] { readFrom(socket, *c); });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket, c] {
        release(*c);
        socket->deleteLater();
    });
    // A sender that stops in the middle, or never finishes, does not keep the connection.
    c->idle = new QTimer(socket);
    c->idle->setSingleShot(true);
    c->idle->setInterval(IdleTimeoutMs);
    connect(c->idle, &QTimer::timeout, this, [this, socket, c] { drop(socket, *c); });
    c->idle->start();
    QTimer::singleShot(MessageTimeoutMs, socket, [this, socket, c] {
        if (!c->done)
            drop(socket, *c);
    });
    if (socket->bytesAvailable() > 0)
        readFrom(socket, *c);
}

void InstanceServer::readFrom(QLocalSocket *socket, Connection &c)
{
    if (c.done)
        return;
    if (c.length < 0) {
        if (socket->bytesAvailable() < kHeadBytes)
            return;
        char head[kHeadBytes];
        socket->read(head, kHeadBytes);
        const qint32 length = qFromBigEndian<qint32>(head);
        if (length < 0 || length > MaxMessageBytes) {
            reply(socket, c, kRefused, InstanceAnswer::refused(0, QStringLiteral("message too large")));
            return;
        }
        if (m_held + length > MaxHeldBytes) {
            reply(socket, c, kBusy, InstanceAnswer::refused(0, QStringLiteral("busy")));
            return;
        }
        c.length = length;
        c.reserved = length;
        m_held += length;
    }
    const qint64 wanted = c.length - c.payload.size();
    if (wanted > 0 && socket->bytesAvailable() > 0) {
        c.payload += socket->read(qMin(wanted, socket->bytesAvailable()));
        c.idle->start();
    }
    if (c.payload.size() < c.length)
        return;

    const QByteArray payload = std::exchange(c.payload, QByteArray());
    c.done = true;
    c.idle->stop();
    if (payload == kCloseRequest) {
        reply(socket, c, kTaken, InstanceAnswer::takenWhole(0));
        emit closeRequested();
        return;
    }
    const QPointer<QLocalSocket> alive(socket);
    const InstanceAnswer answer = m_handler ? m_handler(QString::fromUtf8(payload))
                                            : InstanceAnswer::refused(0, QStringLiteral("not ready"));
    if (alive)
        reply(socket, c, answer.wasTaken() ? kTaken : kRefused, answer);
}

void InstanceServer::reply(QLocalSocket *socket, Connection &c, char code, const InstanceAnswer &answer)
{
    c.done = true;
    c.idle->stop();
    // The message is dealt with; the connection counts until it closes.
    m_held -= c.reserved;
    c.reserved = 0;
    socket->write(answerBytes(code, answer));
    socket->flush();
    socket->disconnectFromServer();
}

void InstanceServer::drop(QLocalSocket *socket, Connection &c)
{
    c.done = true;
    c.idle->stop();
    release(c);
    socket->abort();
    socket->deleteLater();
}

void InstanceServer::release(Connection &c)
{
    m_held -= c.reserved;
    c.reserved = 0;
    if (c.counted) {
        c.counted = false;
        --m_open;
    }
}

InstanceAnswer DeliverToRunningInstance(const QString &text, int timeoutMs)
{
    const QByteArray payload = text.toUtf8();
    if (payload.size() > InstanceServer::MaxMessageBytes)
        return InstanceAnswer::refused(0, QStringLiteral("message too large"));
    QLocalSocket socket;
    socket.connectToServer(InstanceServer::socketPath());
    if (!socket.waitForConnected(timeoutMs))
        return {};
    socket.write(bigEndian32(qint32(payload.size())));
    socket.write(payload);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(timeoutMs))
            return {};
    }
    // The answer: the byte, then (from a server of this build) the report, then the end.
    const QDeadlineTimer deadline(timeoutMs);
    QByteArray got;
    for (;;) {
        got += socket.readAll();
        if (reportComplete(got) || socket.state() != QLocalSocket::ConnectedState)
            break;
        if (!socket.waitForReadyRead(int(qMax<qint64>(0, deadline.remainingTime())))) {
            got += socket.readAll();
            break;
        }
    }
    InstanceAnswer answer;
    if (got.isEmpty()) {
        answer.outcome = InstanceAnswer::Outcome::Unconfirmed;
        return answer;
    }
    answer.outcome = got[0] == kTaken  ? InstanceAnswer::Outcome::Taken
                     : got[0] == kBusy ? InstanceAnswer::Outcome::Busy
                                       : InstanceAnswer::Outcome::Refused;
    if (got.size() >= kReportHeadBytes) {
        answer.taken = qFromBigEndian<qint32>(got.constData() + 1);
        answer.reason = QString::fromUtf8(got.mid(kReportHeadBytes, reasonLength(got)));
    }
    return answer;
}

bool SendToRunningInstance(const QString &text, int timeoutMs)
{
    return DeliverToRunningInstance(text, timeoutMs).wasTaken();
}

bool AskRunningInstanceToClose(int timeoutMs)
{
    return SendToRunningInstance(QString::fromLatin1(kCloseRequest.data(), kCloseRequest.size()), timeoutMs);
}
