#pragma once
// WebSocket transport of the JSON-RPC client, for a thread that runs no event loop of its
// own (the refresh loop's worker): each call runs a local event loop until its answer
// arrives, the connection drops or the time runs out. aria2 answers a request on its
// WebSocket in fewer turns of its own loop than over HTTP, which matters to a client
// asking once a second. The connection is kept between calls; aria2's notifications that
// arrive on it are passed over. Used by one thread only: the one of its first call.

#include "common/json/jsontree.h"

#include <QElapsedTimer>
#include <QString>

#include <functional>
#include <memory>

class QEventLoop;
class QWebSocket;

class RpcSocket
{
public:
    RpcSocket();
    ~RpcSocket();
    RpcSocket(const RpcSocket &) = delete;
    RpcSocket &operator=(const RpcSocket &) = delete;

    // Opening a connection, in ms; after a failed one no other is tried for RetryMs.
    static constexpr int ConnectTimeoutMs = 5000;
    static constexpr int RetryMs = 5000;
    // The answer, in ms, once the request went out.
    static constexpr int AnswerTimeoutMs = 300000;

    // Sends `body`, a request whose "id" is `id`, to the service on 127.0.0.1:`port` that
    // answers as `host` (127.0.0.1 for plain, else TLS checked as for the event listener)
    // and gives the parsed answer with that id. A failure when no answer came: no
    // connection (none tried while the last attempt is recent), a drop, or the time limit
    // (a message that is not JSON is passed over like a notification). The caller cannot
    // tell whether the service ran the request then.
    Result<JsonNode> call(quint16 port, const QString &host, const QByteArray &body, const QString &id);

    // Asked before every new connection; false leaves it unopened (the request carries
    // the secret).
    std::function<bool()> connectionCheck;

    bool isConnected() const;
    void close();

private:
    Result<> connect(quint16 port, const QString &host);
    // Runs events until `done` or `ms` passed; false on time-out.
    bool waitUntil(const std::function<bool()> &done, int ms);
    void onMessage(const QString &text);

    std::unique_ptr<QWebSocket> m_socket;
    quint16 m_port = 0;
    QString m_host;
    QElapsedTimer m_sinceFailure;
    QEventLoop *m_loop = nullptr;  // the wait in progress
    QString m_waitingFor;           // the id of the request in flight
    bool m_answered = false;
    JsonNode m_answer;
    QString m_problem;  // why the connection failed or dropped
};
