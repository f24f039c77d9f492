#include "servicewebsocket.h"

#include "common/json/jsontree.h"
#include "common/settings/settingkeys.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QUrl>
#include <QWebSocket>

namespace {

const QString kLoopback = QStringLiteral("127.0.0.1");

} // namespace

QString ServiceHostForPid(quint32 pid)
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

Result<> OpenServiceWebSocket(QWebSocket &socket, quint16 port, const QString &host)
{
    if (host.isEmpty() || host == kLoopback) {
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/jsonrpc").arg(port)));
        return {};
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    const QString caFile = setting::RpcCaFile.value();
    if (!caFile.isEmpty()) {
        // The given CA is the only trust anchor (setting CA certificates ends the loading
        // of the system's on demand).
        const QList<QSslCertificate> authorities =
            QSslCertificate::fromPath(caFile, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
        if (authorities.isEmpty())
            return fail(ErrorCode::InvalidData, QStringLiteral("no CA certificate in ") + caFile);
        tls.setCaCertificates(authorities);
    }
    socket.setSslConfiguration(tls);
    // The connection goes to 127.0.0.1 while the certificate must name the host.
    // QWebSocket hands the URL's host to its TLS socket (made here as its child); the name
    // to verify is set on that socket now, before its handshake, which needs the event
    // loop to get under way.
    socket.open(QUrl(QStringLiteral("wss://127.0.0.1:%1/jsonrpc").arg(port)));
    const QList<QSslSocket *> sockets = socket.findChildren<QSslSocket *>(Qt::FindDirectChildrenOnly);
    QSslSocket *tlsSocket = sockets.isEmpty() ? nullptr : sockets.last();
    if (!tlsSocket) {
        // Without it the host could not be checked: no connection at all.
        socket.abort();
        return fail(QStringLiteral("TLS socket not reachable for host verification"));
    }
    tlsSocket->setPeerVerifyName(host);
    return {};
}
