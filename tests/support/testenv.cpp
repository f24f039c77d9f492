/*
 * Gives a test process throwaway folders below one temporary base. Each isolateHome() call moves
 * on to a new numbered root and points the home and XDG variables at it; the path helpers build on
 * that current root, so isolateHome() has to run before them. removeRoot() deletes the base, and
 * with it the roots of earlier calls.
 */
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QUuid>

#include <cstdlib>
#include <sys/stat.h>

namespace testenv {
namespace {
QString g_base;  // the process's temporary folder; one root per test below it
QString g_root;
int g_rootCount = 0;
}

void isolateHome()
{
    if (g_base.isEmpty()) {
        QByteArray tmpl = QDir::tempPath().toUtf8() + "/zorvik-test-XXXXXX";
        char *made = mkdtemp(tmpl.data());
        if (!made)
            std::abort();
        g_base = QString::fromUtf8(made);
    }
    g_root = g_base + "/" + QString::number(++g_rootCount);
    const auto mk = [](const QString &p) {
        QDir().mkpath(p);
        return p.toUtf8();
    };
    setenv("HOME", mk(g_root + "/home").constData(), 1);
    setenv("XDG_CONFIG_HOME", mk(g_root + "/home/.config").constData(), 1);
    setenv("XDG_DATA_HOME", mk(g_root + "/home/.local/share").constData(), 1);
    setenv("XDG_CACHE_HOME", mk(g_root + "/home/.cache").constData(), 1);
    setenv("XDG_STATE_HOME", mk(g_root + "/home/.local/state").constData(), 1);
    const QByteArray runtime = mk(g_root + "/runtime");
    // mkpath() leaves the mode to the umask, while the XDG specification wants this folder open to
    // its owner alone.
    chmod(runtime.constData(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.constData(), 1);
    mk(g_root + "/home/Desktop");
}

void removeRoot()
{
    if (!g_base.isEmpty() && !qEnvironmentVariableIsSet("ZORVIK_KEEP_TEST_HOME"))
        QDir(g_base).removeRecursively();
}

QString root()
{
    return g_root;
}

QString freshDir(const QString &name)
{
    // Eight hex digits of a random UUID keep two calls with the same name apart.
    const QString p = g_root + "/work/" + name + "-" + QUuid::createUuid().toString(QUuid::Id128).left(8);
    QDir().mkpath(p);
    return p;
}

QString writeFile(const QString &relativePath, const QByteArray &bytes)
{
    const QString p = g_root + "/" + relativePath;
    QDir().mkpath(QFileInfo(p).absolutePath());
    QFile f(p);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    f.write(bytes);
    return p;
}

quint16 freePort()
{
    // Port 0 lets the system choose; the listener closes on return, which frees the port for the
    // caller.
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

} // namespace testenv
