#pragma once
// Pieces every libcurl user of the program shares.

#include <QByteArray>

#include <cstddef>

// curl_global_init, once per process, before the first handle.
void EnsureCurlInitialized();

// A CURLOPT_WRITEFUNCTION that appends to the QByteArray given as CURLOPT_WRITEDATA.
std::size_t AppendToByteArray(char *data, std::size_t size, std::size_t count, void *target);
