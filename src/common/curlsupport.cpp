/*
 * Guards libcurl's global setup against racing threads and gathers received bytes into a
 * QByteArray.
 */
#include "curlsupport.h"

#include <curl/curl.h>

#include <mutex>

void EnsureCurlInitialized()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::size_t AppendToByteArray(char *data, std::size_t size, std::size_t count, void *target)
{
    static_cast<QByteArray *>(target)->append(data, static_cast<qsizetype>(size * count));
    // Any other count makes libcurl abort the transfer.
    return size * count;
}
