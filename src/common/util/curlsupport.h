#pragma once
// Pieces every libcurl user of the program shares.

#include <QByteArray>
#include <QString>

#include <cstddef>

// curl_global_init, once per process, before the first handle.
void EnsureCurlInitialized();

// A CURLOPT_WRITEFUNCTION that appends to the QByteArray given as CURLOPT_WRITEDATA.
std::size_t AppendToByteArray(char *data, std::size_t size, std::size_t count, void *target);

// Why a transfer of `url` failed, for the user: a one-line Chinese reason with the address,
// then libcurl's own text (`detail`) on a second line. `curlCode` is the CURLcode of the
// transfer, `httpStatus` the server's answer (0 when none).
QString CurlFailureText(int curlCode, long httpStatus, const QString &detail, const QString &url);
