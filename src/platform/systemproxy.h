#pragma once
// The desktop's proxy server, as the download and video tools hand it to aria2c and
// yt-dlp.

#include <QFuture>
#include <QString>

// "host:port" of the proxy the desktop is set to use, empty when none: the environment
// (https_proxy, http_proxy, all_proxy, lower case before upper case) first, else GNOME's
// org.gnome.system.proxy when its mode is "manual" (https, then http). A value without
// a port gives the host alone. GNOME's settings are read by a program: the window's thread
// takes what the last read on a worker found (see RefreshDesktopProxy) and never waits.
QString ReadSystemProxy();

// Reads GNOME's proxy settings again on a worker thread. The program starts one read at
// start-up; the first use on the window's thread before any read starts one too.
QFuture<void> RefreshDesktopProxy();

// The host:port part of a proxy value such as "http://user:pw@px.lan:3128/"; empty when
// it names no host.
QString ProxyHostPort(const QString &value);

// The same proxy as ReadSystemProxy, with its scheme kept ("socks5://h:1080",
// "http://h:3128"); a value without a scheme is returned as host:port.
QString ReadSystemProxyUrl();
