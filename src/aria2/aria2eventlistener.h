#pragma once
// Aria2EventListener: holds a WebSocket connection to the service beside the HTTP client
// and collects the gids that aria2's notifications name (a download started, paused,
// stopped, completed, failed, or its torrent completed). A refresh pass can then ask for
// just those downloads instead of every one.
//
// It lives on a thread with an event loop (the UI thread); takeChanges() may be called
// from any thread. The socket is opened only while the service's own process listens on
// 127.0.0.1:port, and nothing is ever sent on it: notifications need no secret.
//
// A secure service (setting rpc-secure on, a host name stored for its pid in
// RPC_pidhost) is reached over TLS at 127.0.0.1: its certificate must name that host
// and chain to the CA file of setting rpc-ca-file (the system's trust store while that
// is empty). A certificate that fails ends the connection in the handshake; the
// refresh loop then reads every download, as it does whenever the listener is down.

#include <QObject>
#include <QSet>
#include <QString>

#include <mutex>

class QTimer;
class QWebSocket;

class Aria2EventListener : public QObject
{
    Q_OBJECT
public:
    // What happened since the last take.
    struct Changes
    {
        QSet<QString> gids;
        // The connection stood all the time since the last take: `gids` is complete. When
        // false, notifications may have been missed and the caller must look at everything.
        bool complete = false;
    };

    explicit Aria2EventListener(QObject *parent = nullptr);
    ~Aria2EventListener() override;

    // Connects to the service of `pid` on 127.0.0.1:`port` (a new target drops the old
    // connection); port 0 disconnects. Reconnects by itself after a drop.
    void follow(quint32 pid, quint16 port);
    bool isConnected() const;
    // Why the last connection attempt failed at TLS (certificate errors); empty after a
    // connection stood up.
    QString lastTlsError() const;

    Changes takeChanges();

    // The notification methods that name changed downloads.
    static bool isDownloadEvent(const QString &method);

signals:
    void connectedChanged(bool connected);
    // A notification arrived (for waiting parties; the gids are kept for takeChanges()).
    void downloadEvent(const QString &method, const QString &gid);

private:
    void open();
    void onMessage(const QString &text);
    void onDisconnected();

    QWebSocket *m_socket;
    QTimer *m_retry;
    quint32 m_pid = 0;
    quint16 m_port = 0;
    mutable std::mutex m_mutex;
    QSet<QString> m_gids;
    bool m_gap = true;  // the connection was down since the last take
    bool m_connected = false;
    QString m_tlsError;
};
