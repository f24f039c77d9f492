#include "aria2eventlistener.h"

#include "aria2/rpclistener.h"
#include "common/jsontree.h"
#include "common/settingkeys.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

namespace {

constexpr int kRetryMs = 2000;
const QString kLoopback = QStringLiteral("127.0.0.1");

// The host the service of `pid` answers as: the secure host name stored for it at its
// start while secure mode is on, else 127.0.0.1 (plain).
QString ServiceHost(quint32 pid)
{
    if (!setting::RpcSecure.value())
        return kLoopback;
    JsonNode hosts;
    if (hosts.parse(setting::ServiceHosts.value()) && hosts.isObject()) {
        const QString host = hosts.text(QString::number(pid).toStdString());
        if (!host.isEmpty())
            return host;
    }
    return kLoopback;
}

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
    const QString host = ServiceHost(m_pid);
    if (host == kLoopback) {
        m_socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/jsonrpc").arg(m_port)));
        return;
    }
    if (!openSecure(host))
        m_retry->start();
}

bool Aria2EventListener::openSecure(const QString &host)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    const QString caFile = setting::RpcCaFile.value();
    if (!caFile.isEmpty()) {
        // The given CA is the only trust anchor (setting CA certificates ends the loading
        // of the system's on demand).
        const QList<QSslCertificate> authorities =
            QSslCertificate::fromPath(caFile, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
        if (authorities.isEmpty()) {
            std::lock_guard lock(m_mutex);
            m_tlsError = QStringLiteral("no CA certificate in ") + caFile;
            return false;
        }
        tls.setCaCertificates(authorities);
    }
    m_socket->setSslConfiguration(tls);
    // The service listens on loopback only, so the connection goes to 127.0.0.1 while the
    // certificate must name the host. QWebSocket hands the URL's host to its TLS socket
    // (made here as its child); the name to verify is set on that socket now, before its
    // handshake, which needs the event loop to get under way.
    m_socket->open(QUrl(QStringLiteral("wss://127.0.0.1:%1/jsonrpc").arg(m_port)));
    const QList<QSslSocket *> sockets = m_socket->findChildren<QSslSocket *>(Qt::FindDirectChildrenOnly);
    QSslSocket *socket = sockets.isEmpty() ? nullptr : sockets.last();
    if (!socket) {
        // Without it the host could not be checked: no connection at all.
        m_socket->abort();
        std::lock_guard lock(m_mutex);
        m_tlsError = QStringLiteral("TLS socket not reachable for host verification");
        return false;
    }
    socket->setPeerVerifyName(host);
    return true;
}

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
        m_gap = true;
    }
    emit connectedChanged(false);
    if (m_port != 0)
        m_retry->start();
}
