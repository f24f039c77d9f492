/*
 * Turns aria2's push notifications into a set of changed gids that a poller drains. follow() picks
 * the target, open() tries to reach it, and a refused attempt or a drop arms a single-shot timer
 * that calls open() again. The socket, the timer, m_pid and m_port are used without a lock on the
 * object's own thread, while the gid set, both flags and the TLS text are shared under m_mutex.
 * Signals go out after the lock is released, so a slot may call takeChanges() or isConnected()
 * without deadlock.
 */
#include "aria2eventlistener.h"

#include "aria2/rpclistener.h"
#include "aria2/servicewebsocket.h"
#include "common/json/jsontree.h"

#include <QTimer>
#include <QWebSocket>

namespace {

constexpr int kRetryMs = 2000;

} // namespace

Aria2EventListener::Aria2EventListener(QObject *parent)
    : QObject(parent), m_socket(new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this)),
      m_retry(new QTimer(this))
{
    m_retry->setSingleShot(true);
    m_retry->setInterval(kRetryMs);
    connect(m_retry, &QTimer::timeout, this, &Aria2EventListener::open);
    connect(m_socket, &QWebSocket::connected, this, [this] {
        {
            // m_gap stays set here: events during the time without a connection were missed, so
            // the next takeChanges() must still report an incomplete set.
            std::lock_guard lock(m_mutex);
            m_connected = true;
            m_tlsError.clear();
        }
        emit connectedChanged(true);
    });
    connect(m_socket, &QWebSocket::disconnected, this, &Aria2EventListener::onDisconnected);
    connect(m_socket, &QWebSocket::textMessageReceived, this, &Aria2EventListener::onMessage);
    // Nothing ignores these errors: the socket ends the handshake and reports a drop.
    connect(m_socket, &QWebSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
        QStringList texts;
        for (const QSslError &e : errors)
            texts << e.errorString();
        std::lock_guard lock(m_mutex);
        m_tlsError = texts.join(QStringLiteral("; "));
    });
}

Aria2EventListener::~Aria2EventListener()
{
    // Cut the signals first, so that abort() cannot reach onDisconnected() during destruction.
    m_socket->disconnect(this);
    m_socket->abort();
}

bool Aria2EventListener::isDownloadEvent(const QString &method)
{
    static const QSet<QString> methods{
        QStringLiteral("aria2.onDownloadStart"),    QStringLiteral("aria2.onDownloadPause"),
        QStringLiteral("aria2.onDownloadStop"),     QStringLiteral("aria2.onDownloadComplete"),
        QStringLiteral("aria2.onDownloadError"),    QStringLiteral("aria2.onBtDownloadComplete"),
    };
    return methods.contains(method);
}

void Aria2EventListener::follow(quint32 pid, quint16 port)
{
    if (pid == m_pid && port == m_port)
        return;
    // Stored before abort(), which may emit disconnected() at once: onDisconnected() reads m_port
    // and must find 0 there to arm no retry.
    m_pid = pid;
    m_port = port;
    m_retry->stop();
    m_socket->abort();
    {
        std::lock_guard lock(m_mutex);
        m_gap = true;
        m_connected = false;
    }
    if (port != 0)
        open();
}

bool Aria2EventListener::isConnected() const
{
    std::lock_guard lock(m_mutex);
    return m_connected;
}

QString Aria2EventListener::lastTlsError() const
{
    std::lock_guard lock(m_mutex);
    return m_tlsError;
}

Aria2EventListener::Changes Aria2EventListener::takeChanges()
{
    std::lock_guard lock(m_mutex);
    Changes changes;
    changes.gids = std::move(m_gids);
    m_gids.clear();
    // m_gap catches a drop that has already healed, m_connected one that still lasts. After a drop
    // and reconnect between two takes, the first take is incomplete and the next one complete
    // again.
    changes.complete = !m_gap && m_connected;
    // From now on the set is complete as long as the connection stands.
    m_gap = !m_connected;
    return changes;
}

void Aria2EventListener::open()
{
    if (m_port == 0)
        return;
    // Only the service's own listener hears from us.
    if (RpcListenerState(m_pid, m_port) != RpcListener::Owned) {
        m_retry->start();
        return;
    }
    const Result<> opened = OpenServiceWebSocket(*m_socket, m_port, ServiceHostForPid(m_pid));
    if (opened)
        return;
    {
        std::lock_guard lock(m_mutex);
        m_tlsError = opened.error();
    }
    m_retry->start();
}

// Messages of another shape or method are dropped silently. One message may name several gids:
// repeats collapse in the set, but downloadEvent is emitted for each entry.
void Aria2EventListener::onMessage(const QString &text)
{
    JsonNode message;
    if (!message.parse(text) || !message.isObject())
        return;
    const QString method = message.text("method");
    if (!isDownloadEvent(method))
        return;
    const JsonNode *params = message.find("params");
    if (!params || !params->isArray())
        return;
    QStringList named;
    {
        std::lock_guard lock(m_mutex);
        for (int i = 0; i < params->size(); ++i) {
            const QString gid = params->at(i).text("gid");
            if (gid.isEmpty())
                continue;
            m_gids.insert(gid);
            named << gid;
        }
    }
    for (const QString &gid : named)
        emit downloadEvent(method, gid);
}

void Aria2EventListener::onDisconnected()
{
    {
        std::lock_guard lock(m_mutex);
        m_connected = false;
        // Set at the drop, so that even a reconnect before the next take cannot hide it.
        m_gap = true;
    }
    emit connectedChanged(false);
    if (m_port != 0)
        m_retry->start();
}
