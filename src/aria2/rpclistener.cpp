#include "rpclistener.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QSet>

#include <dirent.h>
#include <unistd.h>

namespace {

constexpr char kListen[] = "0A";

// Local addresses that take connections to 127.0.0.1: the address itself and the
// wildcard, in /proc's notation (32-bit words in host order).
bool reachesLoopback4(const QByteArray &ip)
{
    return ip == "0100007F" || ip == "00000000";
}

bool reachesLoopback6(const QByteArray &ip)
{
    return ip == "00000000000000000000000000000000"      // [::], dual-stack
           || ip == "0000000000000000FFFF00000100007F";  // [::ffff:127.0.0.1]
}

void collectListeners(const char *table, bool v6, quint16 port, QList<QByteArray> &inodes)
{
    QFile f(QString::fromLatin1(table));
    if (!f.open(QIODevice::ReadOnly))
        return;
    // /proc files report no size: read them whole.
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {  // line 0 is the header
        const QList<QByteArray> cols = lines.at(i).simplified().split(' ');
        if (cols.size() < 10 || cols.at(3) != kListen)
            continue;
        const QByteArray &local = cols.at(1);
        const int colon = local.indexOf(':');
        if (colon < 0)
            continue;
        bool ok = false;
        if (local.mid(colon + 1).toUInt(&ok, 16) != port || !ok)
            continue;
        const QByteArray ip = local.left(colon).toUpper();
        if (v6 ? reachesLoopback6(ip) : reachesLoopback4(ip))
            inodes.append(cols.at(9));
    }
}

QSet<QByteArray> socketInodesOf(quint32 pid)
{
    QSet<QByteArray> inodes;
    const QByteArray dirPath = "/proc/" + QByteArray::number(pid) + "/fd";
    DIR *dir = ::opendir(dirPath.constData());
    if (!dir)
        return inodes;
    while (const dirent *e = ::readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        const QByteArray link = dirPath + '/' + e->d_name;
        char buf[64];
        const ssize_t n = ::readlink(link.constData(), buf, sizeof buf);
        if (n <= 0 || size_t(n) >= sizeof buf)
            continue;
        const QByteArray target(buf, n);
        if (target.startsWith("socket:[") && target.endsWith(']'))
            inodes.insert(target.mid(8, target.size() - 9));
    }
    ::closedir(dir);
    return inodes;
}

} // namespace

RpcListener RpcListenerState(quint32 pid, quint16 port)
{
    QList<QByteArray> listeners;
    collectListeners("/proc/net/tcp", false, port, listeners);
    collectListeners("/proc/net/tcp6", true, port, listeners);
    if (listeners.isEmpty())
        return RpcListener::Absent;
    const QSet<QByteArray> own = socketInodesOf(pid);
    for (const QByteArray &inode : listeners) {
        if (!own.contains(inode))
            return RpcListener::Foreign;
    }
    return RpcListener::Owned;
}
