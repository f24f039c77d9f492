/*
 * Sets up libcurl, collects received data and words transfer failures for the user. A caller runs
 * EnsureCurlInitialized before its first handle, may hand AppendToByteArray to the transfer, and
 * passes a failed transfer's code to CurlFailureText. That picks a reason by code, and for a
 * rejected server certificate looks into the detail text as well.
 */
#include "curlsupport.h"

#include <curl/curl.h>

#include <mutex>

namespace {

// The certificate check failed: which way, from the TLS library's text.
QString certificateReason(const QString &detail)
{
    // Lower-cased once so that the searches ignore case; the first match wins. For example,
    // "unable to get local issuer certificate" contains "issuer" and is reported as untrusted,
    // while text that matches nothing gets the general reason at the end.
    const QString text = detail.toLower();
    if (text.contains(QLatin1String("expired")))
        return QStringLiteral("服务器证书已过期");
    if (text.contains(QLatin1String("not yet valid")))
        return QStringLiteral("服务器证书尚未生效");
    if (text.contains(QLatin1String("subject name")) || text.contains(QLatin1String("does not match")))
        return QStringLiteral("服务器证书与主机名不符");
    if (text.contains(QLatin1String("self-signed")) || text.contains(QLatin1String("self signed"))
        || text.contains(QLatin1String("issuer")) || text.contains(QLatin1String("unknown ca")))
        return QStringLiteral("服务器证书不受信任 (可在设置中指定 CA 证书文件)");
    if (text.contains(QLatin1String("revoked")))
        return QStringLiteral("服务器证书已被吊销");
    return QStringLiteral("服务器证书未通过验证");
}

} // namespace

void EnsureCurlInitialized()
{
    static std::once_flag once;
    // Threads that arrive during the first call wait until it has finished; later calls do
    // nothing.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::size_t AppendToByteArray(char *data, std::size_t size, std::size_t count, void *target)
{
    // The data has no terminating zero, so its length is passed explicitly.
    static_cast<QByteArray *>(target)->append(data, static_cast<qsizetype>(size * count));
    // Returning fewer bytes than were delivered would make libcurl stop the transfer with
    // CURLE_WRITE_ERROR.
    return size * count;
}

QString CurlFailureText(int curlCode, long httpStatus, const QString &detail, const QString &url)
{
    QString reason;
    switch (curlCode) {
    case CURLE_UNSUPPORTED_PROTOCOL: reason = QStringLiteral("不支持的地址 (只接受 https)"); break;
    case CURLE_URL_MALFORMAT: reason = QStringLiteral("地址格式错误"); break;
    case CURLE_COULDNT_RESOLVE_PROXY: reason = QStringLiteral("无法解析代理服务器的主机名"); break;
    case CURLE_COULDNT_RESOLVE_HOST: reason = QStringLiteral("无法解析服务器的主机名"); break;
    case CURLE_COULDNT_CONNECT: reason = QStringLiteral("无法连接服务器"); break;
    case CURLE_HTTP_RETURNED_ERROR:
        // A status of 404 adds "(HTTP 404)" to the reason; 0 adds nothing.
        reason = QStringLiteral("服务器返回错误") + (httpStatus > 0 ? QStringLiteral(" (HTTP %1)").arg(httpStatus) : QString());
        break;
    case CURLE_PARTIAL_FILE: reason = QStringLiteral("下载不完整"); break;
    case CURLE_WRITE_ERROR: reason = QStringLiteral("无法写入文件"); break;
    case CURLE_OPERATION_TIMEDOUT: reason = QStringLiteral("连接超时"); break;
    case CURLE_SSL_CONNECT_ERROR: reason = QStringLiteral("TLS 握手失败"); break;
    case CURLE_TOO_MANY_REDIRECTS: reason = QStringLiteral("重定向次数过多"); break;
    case CURLE_GOT_NOTHING: reason = QStringLiteral("服务器没有回应"); break;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: reason = QStringLiteral("网络收发中断"); break;
    case CURLE_SSL_CERTPROBLEM: reason = QStringLiteral("本地证书有误"); break;
    case CURLE_SSL_CIPHER: reason = QStringLiteral("TLS 加密方式不被支持"); break;
    case CURLE_PEER_FAILED_VERIFICATION: reason = certificateReason(detail); break;
    case CURLE_SSL_CACERT_BADFILE: reason = QStringLiteral("无法读取 CA 证书文件"); break;
    default: reason = QStringLiteral("网络错误"); break;
    }
    QString text = reason + QStringLiteral(": ") + url;
    // Blank detail adds no second line.
    if (!detail.trimmed().isEmpty())
        text += QStringLiteral("\r\n") + detail.trimmed();
    return text;
}
