#include "rpchttp.h"

#include <QUrl>

#include "common/util/curlsupport.h"
#include "common/settings/settingkeys.h"

#include <curl/curl.h>

#include <algorithm>


namespace {

// curl's list types own their strings; this frees them on every path out of post().
struct SList
{
    curl_slist *list = nullptr;
    ~SList() { curl_slist_free_all(list); }
    void add(const QByteArray &line) { list = curl_slist_append(list, line.constData()); }
};

// What the socket callback of one request needs: the check, and whether it said no.
struct ConnectionGate
{
    const std::function<bool()> *check = nullptr;
    bool refused = false;
};

int CheckNewConnection(void *gate, curl_socket_t, curlsocktype)
{
    auto *g = static_cast<ConnectionGate *>(gate);
    if (g->check && *g->check && !(*g->check)()) {
        g->refused = true;
        return CURL_SOCKOPT_ERROR;
    }
    return CURL_SOCKOPT_OK;
}

// Lets a waiting request be ended from another thread.
int CheckCancel(void *check, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto *c = static_cast<const std::function<bool()> *>(check);
    return *c && (*c)() ? 1 : 0;
}

} // namespace

RpcHttp::RpcHttp() = default;

RpcHttp::~RpcHttp()
{
    if (m_curl)
        curl_easy_cleanup(static_cast<CURL *>(m_curl));
}

Result<RpcHttp::Reply> RpcHttp::post(const QString &url, const QByteArray &body)
{
    Reply reply;
    const QUrl target(url);
    const QString scheme = target.scheme().toLower();
    const bool tls = scheme == u"wss" || scheme == u"https";
    const int port = target.port();
    if (!target.isValid() || target.host().isEmpty() || port <= 0) {
        return fail(ErrorCode::InvalidData, QStringLiteral("URL: ") + url);
    }
    // The ws/wss scheme only names plain or TLS transport: aria2 answers HTTP POST on
    // the same port and path.
    QUrl httpUrl(target);
    httpUrl.setScheme(tls ? QStringLiteral("https") : QStringLiteral("http"));
    const QByteArray address = httpUrl.toString(QUrl::FullyEncoded).toUtf8();

    EnsureCurlInitialized();
    if (!m_curl) {
        m_curl = curl_easy_init();
        if (m_curl) {
            const char *caFile = nullptr, *caPath = nullptr;
            curl_easy_getinfo(static_cast<CURL *>(m_curl), CURLINFO_CAINFO, &caFile);
            curl_easy_getinfo(static_cast<CURL *>(m_curl), CURLINFO_CAPATH, &caPath);
            m_systemCaFile = caFile;
            m_systemCaPath = caPath;
        }
    }
    CURL *curl = static_cast<CURL *>(m_curl);
    if (!curl) {
        return fail(QStringLiteral("curl_easy_init failed"));
    }

    SList headers;
    headers.add("Content-Type: application/json-rpc");
    headers.add("Expect:");  // aria2 answers at once; no 100-continue round trip
    SList resolve;
    if (tls) {
        // The certificate names the secure host; the service itself only listens on
        // loopback, so that is where the name leads.
        resolve.add(target.host(QUrl::FullyEncoded).toUtf8() + ':' + QByteArray::number(port)
                    + ":127.0.0.1");
    }

    char errbuf[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, address.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");  // the secret never goes through a proxy
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    const long stallMs = requestTimeoutMs > 0 ? std::min(requestTimeoutMs, TimeoutMs) : TimeoutMs;
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, stallMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, requestTimeoutMs > 0 ? requestTimeoutMs : 0L);
    // Send and response time-outs: give up when nothing moves for that long.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, stallMs / 1000));
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, cancelCheck ? 0L : 1L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, cancelCheck ? &CheckCancel : nullptr);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, cancelCheck ? &cancelCheck : nullptr);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // A CA file given for the service is the only trust anchor; without one the system's.
    const QByteArray caFile = tls ? setting::RpcCaFile.value().toLocal8Bit() : QByteArray();
    if (!caFile.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.constData());
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    } else {
        curl_easy_setopt(curl, CURLOPT_CAINFO, m_systemCaFile.isEmpty() ? nullptr : m_systemCaFile.constData());
        curl_easy_setopt(curl, CURLOPT_CAPATH, m_systemCaPath.isEmpty() ? nullptr : m_systemCaPath.constData());
    }
    curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve.list);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.constData());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &AppendToByteArray);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    ConnectionGate gate{&connectionCheck};
    curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, &CheckNewConnection);
    curl_easy_setopt(curl, CURLOPT_SOCKOPTDATA, &gate);

    const CURLcode rc = curl_easy_perform(curl);
    // The lists die with this call: the handle must not keep pointers to them.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_RESOLVE, nullptr);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl, CURLOPT_SOCKOPTDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, nullptr);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
    if (rc != CURLE_OK) {
        const QString curlText = errbuf[0] ? QString::fromUtf8(errbuf) : QString::fromUtf8(curl_easy_strerror(rc));
        if (gate.refused)
            return fail(ErrorCode::Unreachable,
                        QStringLiteral("127.0.0.1:") + QString::number(port)
                            + QStringLiteral(" is not served by the aria2c service; nothing was sent"));
        if (rc == CURLE_OPERATION_TIMEDOUT) {
            const long limitMs = requestTimeoutMs > 0 ? requestTimeoutMs : TimeoutMs;
            return fail(ErrorCode::TimedOut,
                        QStringLiteral("aria2 did not answer within %1 s (%2)").arg(limitMs / 1000).arg(curlText));
        }
        if (rc == CURLE_ABORTED_BY_CALLBACK)
            return fail(ErrorCode::Cancelled, QStringLiteral("request cancelled"));
        return fail(ErrorCode::Unreachable, curlText);
    }
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
}
