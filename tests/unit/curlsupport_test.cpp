// The reason shown for a failed transfer: one line in Chinese with the address, then
// libcurl's and the TLS library's own text.
#include "common/util/curlsupport.h"

#include <curl/curl.h>

#include <gtest/gtest.h>

// Feeds pairs of libcurl result code and detail text to the function that words a failed transfer
// and compares the whole message. The expected text is put together from a Chinese reason, the
// address and the untouched detail, so a change in the separators fails as well as a wrong reason.
TEST(CurlFailureText, AReadableReasonThenTheDetail)
{
    const QString url = QStringLiteral("https://builds.test/a.7z");
    struct Case
    {
        // Kept as a plain int, the type in which the code is handed over.
        int code;
        // Zero where no HTTP answer is involved; the 404 row shows the status worked into the
        // reason.
        long status;
        const char *detail;
        QString reason;
    };
    // The first four rows share one code, so the reason must come from the detail: an expired
    // certificate and a wrong host name have their own texts, the other two share the untrusted
    // one. The last row has a code without a wording of its own and gets the general network
    // error.
    const Case cases[] = {
        {CURLE_PEER_FAILED_VERIFICATION, 0, "SSL certificate problem: self-signed certificate",
         QStringLiteral("服务器证书不受信任 (可在设置中指定 CA 证书文件)")},
        {CURLE_PEER_FAILED_VERIFICATION, 0, "SSL certificate problem: unable to get local issuer certificate",
         QStringLiteral("服务器证书不受信任 (可在设置中指定 CA 证书文件)")},
        {CURLE_PEER_FAILED_VERIFICATION, 0, "SSL certificate problem: certificate has expired",
         QStringLiteral("服务器证书已过期")},
        {CURLE_PEER_FAILED_VERIFICATION, 0,
         "SSL: no alternative certificate subject name matches target host name 'builds.test'",
         QStringLiteral("服务器证书与主机名不符")},
        {CURLE_SSL_CACERT_BADFILE, 0, "error setting certificate file: /nowhere/ca.pem",
         QStringLiteral("无法读取 CA 证书文件")},
        {CURLE_SSL_CONNECT_ERROR, 0, "OpenSSL/3.0.11: error:0A00010B:SSL routines::wrong version number",
         QStringLiteral("TLS 握手失败")},
        {CURLE_COULDNT_CONNECT, 0, "Failed to connect to builds.test port 443 after 0 ms: Connection refused",
         QStringLiteral("无法连接服务器")},
        {CURLE_COULDNT_RESOLVE_HOST, 0, "Could not resolve host: builds.test", QStringLiteral("无法解析服务器的主机名")},
        {CURLE_HTTP_RETURNED_ERROR, 404, "The requested URL returned error: 404",
         QStringLiteral("服务器返回错误 (HTTP 404)")},
        {CURLE_OPERATION_TIMEDOUT, 0, "Operation timed out after 30000 milliseconds", QStringLiteral("连接超时")},
        {CURLE_UNSUPPORTED_PROTOCOL, 0, "Protocol \"http\" not supported or disabled in libcurl",
         QStringLiteral("不支持的地址 (只接受 https)")},
        {CURLE_BAD_CONTENT_ENCODING, 0, "Unrecognized content encoding type", QStringLiteral("网络错误")},
    };
    for (const Case &c : cases) {
        // The detail goes in as UTF-8 and must come out unchanged after the line break.
        const QString text = CurlFailureText(c.code, c.status, QString::fromUtf8(c.detail), url);
        EXPECT_EQ(text, c.reason + QStringLiteral(": ") + url + QStringLiteral("\r\n") + QString::fromUtf8(c.detail))
            << c.detail;
    }
    // Without a detail the reason stands alone.
    EXPECT_EQ(CurlFailureText(CURLE_COULDNT_CONNECT, 0, QStringLiteral(" "), url), QStringLiteral("无法连接服务器: ") + url);
}
