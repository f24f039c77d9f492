#include "rpclistener.h"

#include "platform/tcptable.h"

namespace {

// Local addresses that take connections to 127.0.0.1: the address itself, the IPv4
// wildcard, the dual-stack IPv6 wildcard and the IPv4-mapped loopback.
bool reachesLoopback(const TcpTable::Socket &listener)
{
    static const QHostAddress mappedLoopback(QStringLiteral("::ffff:127.0.0.1"));
    if (!listener.ipv6)
        return listener.localAddress == QHostAddress(QHostAddress::LocalHost)
               || listener.localAddress == QHostAddress(QHostAddress::AnyIPv4);
    return listener.localAddress == QHostAddress(QHostAddress::AnyIPv6)
           || listener.localAddress == mappedLoopback;
}

} // namespace

RpcListener RpcListenerState(quint32 pid, quint16 port)
{
    QList<quint64> listeners, elsewhere;
    for (const TcpTable::Socket &s : TcpTable::read().listenersOn(port))
        (reachesLoopback(s) ? listeners : elsewhere).append(s.inode);
    if (listeners.isEmpty() && elsewhere.isEmpty())
        return RpcListener::Absent;
    // Only this one process's open files are looked at.
    const QSet<quint64> own = TcpTable::socketInodesOf(pid);
    if (listeners.isEmpty()) {
        // Someone holds 127.0.0.1:port without listening (a bound socket), so the process
        // could only listen on [::1]: no request of ours may go to that port.
        for (const quint64 inode : elsewhere) {
            if (own.contains(inode))
                return RpcListener::Unreachable;
        }
        return RpcListener::Absent;
    }
    for (const quint64 inode : listeners) {
        if (!own.contains(inode))
            return RpcListener::Foreign;
    }
    return RpcListener::Owned;
}
