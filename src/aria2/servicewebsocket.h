#pragma once
// Opening a WebSocket to the aria2c service: plain ws://127.0.0.1 for a plain service,
// TLS for a secure one. A secure service is still reached at 127.0.0.1, where it listens,
// while its certificate must name its host and chain to the CA file of setting
// rpc-ca-file (the system's trust store while that is empty).

#include "base/result.h"

#include <QString>

class QWebSocket;

// The host the service of `pid` answers as: the secure host name stored for it at its
// start while secure mode is on, else 127.0.0.1 (plain).
QString ServiceHostForPid(quint32 pid);

// Starts opening `socket` to the service on 127.0.0.1:`port` that answers as `host`
// (127.0.0.1 for plain). The handshake goes on in the socket's thread's event loop. A
// failure when TLS could not be set up; nothing was opened then.
Result<> OpenServiceWebSocket(QWebSocket &socket, quint16 port, const QString &host);
