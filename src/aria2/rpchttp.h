#pragma once
// HTTP transport of the JSON-RPC client: POSTs one request body to aria2's /jsonrpc
// and returns status and body. One libcurl handle per object, kept between requests so
// the connection stays open (the refresh loop posts once a second for the whole run).
// Used by one thread at a time.

#include "base/result.h"

#include <QByteArray>
#include <QString>

#include <functional>

class RpcHttp
{
public:
    struct Reply
    {
        long status = 0;
        QByteArray body;
    };

    RpcHttp();
    ~RpcHttp();
    RpcHttp(const RpcHttp &) = delete;
    RpcHttp &operator=(const RpcHttp &) = delete;

    // Connect, send and response time-outs, each in ms: a request gives up when nothing
    // moves for that long.
    static constexpr long TimeoutMs = 300000;
    // The longest a whole request may take, in ms; 0: only the stall limit above.
    long requestTimeoutMs = 0;

    // POSTs `body` as application/json-rpc to `url` ("ws://host:port/path" for plain
    // HTTP, "wss://host:port/path" for HTTPS with certificate and host verification).
    // A secure host name is always reached at 127.0.0.1, where the service listens; its
    // certificate must chain to the CA file of setting rpc-ca-file, or to the system's
    // trust store while that is empty. Nothing is sent before the certificate passed.
    // A failure when no HTTP answer arrived: Unreachable (also a port not served by the
    // service), TimedOut, Cancelled, InvalidData (a bad URL), Failed.
    Result<Reply> post(const QString &url, const QByteArray &body);

    // Asked for every new connection before it connects; false drops it, and the request
    // fails without a byte sent. A kept connection is not asked again.
    std::function<bool()> connectionCheck;
    // Asked while a request waits (about once a second and on every transfer); true ends
    // the request at once with an error.
    std::function<bool()> cancelCheck;

private:
    void *m_curl = nullptr;  // CURL*, made on first use
    // libcurl's own trust store of a fresh handle, put back when no CA file is set.
    QByteArray m_systemCaFile, m_systemCaPath;
};
