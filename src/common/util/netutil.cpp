/*
 * Fetches a web text in one blocking call and probes a local port. A request gathers the body in a
 * byte array; only a completed transfer with a 2xx status is decoded, and the charset of the
 * response picks the decoder. Each request uses a curl handle of its own, so no cookies or
 * connections carry over.
 */
#include "netutil.h"

#include "textdecode.h"
#include "textutil.h"

#include <QByteArray>
#include <QRegularExpression>

#include "common/util/curlsupport.h"
#include "platform/loopbackprobe.h"

#include <curl/curl.h>

namespace {

constexpr long kTimeoutMs = 30000;


// The charset parameter of a Content-Type value, lower-cased; empty when absent.
QString charsetOf(const char *contentType)
{
    if (!contentType)
        return {};
    // The value ends at a quote, semicolon or blank: text/html; Charset="GBK" gives gbk.
    static const QRegularExpression re(QStringLiteral(R"(charset\s*=\s*"?([^";\s]+))"),
                                       QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(QString::fromLatin1(contentType));
    return m.hasMatch() ? m.captured(1).toLower() : QString();
}

} // namespace

QString HttpGetText(const QString &url)
{
    try {
        EnsureCurlInitialized();
        CURL *curl = curl_easy_init();
        if (!curl)
            return {};
        QByteArray body;
        const QByteArray address = url.trimmed().toUtf8();
        curl_easy_setopt(curl, CURLOPT_URL, address.constData());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
        // Keeps libcurl from using signals for time-outs, which do not mix with several threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kTimeoutMs);
        // Response time-out: give up when no byte arrives for 30 s.
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        // This option counts whole seconds, unlike the connect time-out: 30000 / 1000 = 30.
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kTimeoutMs / 1000);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(curl, CURLOPT_USERAGENT, "Zorvik/" ZORVIK_VERSION);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &AppendToByteArray);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);

        const CURLcode rc = curl_easy_perform(curl);
        long status = 0;
        // Will point into memory of the curl handle, so the charset must be copied out before
        // curl_easy_cleanup().
        const char *contentType = nullptr;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &contentType);
        const QString charset = charsetOf(contentType);
        curl_easy_cleanup(curl);

        // An error page is not the text asked for.
        if (rc != CURLE_OK || status < 200 || status >= 300)
            return {};
        // DecodeOutput() still tries byte-order marks and UTF-8 first; the code page serves only
        // when neither fits.
        if (!charset.isEmpty() && charset != u"utf-8")
            return DecodeOutput(body);
        return DecodeUtf8(body);
    } catch (...) {
        return {};
    }
}

bool IsPortOpen(int port)
{
    // Checked before the cast to 16 bits, which would turn 65616 into port 80.
    if (port < 1 || port > 65535)
        return false;
    return platform::acceptsLoopbackConnection(quint16(port), 300);
}
