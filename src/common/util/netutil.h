#pragma once
// Small network helpers. Neither throws.

#include <QString>

// HTTP(S) GET with 30 s connect and response time-outs, TLS verified, redirects followed.
// The body is decoded in the legacy code page when the response names a character set
// other than "utf-8", else as UTF-8. Empty text on any failure, including an HTTP error
// status.
QString HttpGetText(const QString &url);

// True when something accepts a TCP connection on 127.0.0.1:`port` within 300 ms.
bool IsPortOpen(int port);
