/*
 * Finds the user's proxy, first in the environment variables, then in GNOME's settings through the
 * gsettings tool. That tool can block for seconds, so it does not run on the application's own
 * thread: there desktopProxy returns the stored result, or starts a background read and answers
 * empty for now. Any other thread reads the settings itself when nothing is stored yet. The result
 * and its flag share one mutex and stay until RefreshDesktopProxy stores a new read.
 */
#include "platform/systemproxy.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <mutex>

namespace {

constexpr int GsettingsTimeoutMs = 3000;

// One key through the gsettings tool; empty when the tool, the schema or the key is
// missing.
QString gsettingsValue(const QString &program, const QString &schema, const QString &key)
{
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(program, {QStringLiteral("get"), schema, key});
    if (!p.waitForFinished(GsettingsTimeoutMs)) {  // worker-thread wait: see desktopProxy()
        p.kill();
        p.waitForFinished(1000);  // worker-thread wait: reaps the killed gsettings
        return {};
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    QString text = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    // Strings come back in GVariant text form: 'value'; integers may carry a type word.
    if (text.size() >= 2 && text.startsWith(u'\'') && text.endsWith(u'\''))
        text = text.mid(1, text.size() - 2);
    // "uint32 8080" becomes "8080".
    if (text.startsWith(QLatin1String("uint32 ")) || text.startsWith(QLatin1String("int32 ")))
        text = text.section(u' ', 1);
    return text.trimmed();
}

QString gnomeProxy()
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (program.isEmpty())
        return {};
    // Any other mode, automatic configuration included, counts as no proxy.
    if (gsettingsValue(program, QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")) != u"manual")
        return {};
    // The https entry wins over the http one; the first with a host is used, even when its port is
    // 0 and only the host can be returned.
    for (const char *kind : {"https", "http"}) {
        const QString schema = QStringLiteral("org.gnome.system.proxy.") + QLatin1String(kind);
        const QString host = gsettingsValue(program, schema, QStringLiteral("host"));
        if (host.isEmpty())
            continue;
        const int port = gsettingsValue(program, schema, QStringLiteral("port")).toInt();
        // An IPv6 address needs brackets to keep its colons apart from the port's: "::1" and 8080
        // give "[::1]:8080".
        const QString hostPart = host.contains(u':') && !host.startsWith(u'[') ? u'[' + host + u']' : host;
        return port > 0 ? hostPart + u':' + QString::number(port) : hostPart;
    }
    return {};
}

std::mutex g_desktopMutex;
QString g_desktopProxy;
// Set even when the read found no proxy, so that an empty result is remembered too.
bool g_desktopRead = false;

bool onWindowThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void keepDesktopProxy(const QString &proxy)
{
    std::lock_guard lock(g_desktopMutex);
    g_desktopProxy = proxy;
    g_desktopRead = true;
}

// GNOME's proxy. gsettings runs on workers only: the window's thread takes the last read.
QString desktopProxy()
{
    {
        // The lock ends with this block: the mutex is not recursive and keepDesktopProxy takes it
        // again, and a slow gsettings must not hold up other readers. Two workers may therefore
        // both read; the later store wins.
        std::lock_guard lock(g_desktopMutex);
        if (g_desktopRead)
            return g_desktopProxy;
    }
    if (onWindowThread()) {
        RefreshDesktopProxy();
        return {};
    }
    const QString proxy = gnomeProxy();
    keepDesktopProxy(proxy);
    return proxy;
}

} // namespace

QFuture<void> RefreshDesktopProxy()
{
    return QtConcurrent::run([] { keepDesktopProxy(gnomeProxy()); });
}

QString ProxyHostPort(const QString &value)
{
    const QString text = value.trimmed();
    if (text.isEmpty())
        return {};
    // A bare "host:port" has no scheme; give it one so the URL parser sees the host.
    const QUrl url(text.contains(QLatin1String("://")) ? text : QStringLiteral("http://") + text);
    const QString host = url.host();
    if (host.isEmpty())
        return {};
    // QUrl::host() returns an IPv6 address without its brackets.
    const QString hostPart = host.contains(u':') ? u'[' + host + u']' : host;
    return url.port() > 0 ? hostPart + u':' + QString::number(url.port()) : hostPart;
}

QString ReadSystemProxy()
{
    // The order is the precedence; a variable that is unset or yields no host passes the turn to
    // the next.
    for (const char *name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
        const QString proxy = ProxyHostPort(qEnvironmentVariable(name));
        if (!proxy.isEmpty())
            return proxy;
    }
    return desktopProxy();
}

QString ReadSystemProxyUrl()
{
    for (const char *name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
        const QString value = qEnvironmentVariable(name).trimmed();
        const QString hostPort = ProxyHostPort(value);
        if (hostPort.isEmpty())
            continue;
        if (!value.contains(QLatin1String("://")))
            return hostPort;
        const QUrl url(value);
        return url.scheme().toLower() + QStringLiteral("://") + hostPort;
    }
    return desktopProxy();
}
