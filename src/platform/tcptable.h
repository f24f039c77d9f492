#pragma once
// The system's TCP sockets: listeners and connections of IPv4 and IPv6, and the
// processes that hold them.

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QSet>

// One snapshot of the table. Reading it is cheap; finding the owners of its sockets means
// looking at every process's open files, so that happens only when owners are asked for,
// once per snapshot. A snapshot belongs to one thread.
class TcpTable
{
public:
    // Numbered like the classic TCP MIB (RFC 1213), which process and port viewers show.
    enum class State {
        Closed = 1,
        Listen = 2,
        SynSent = 3,
        SynReceived = 4,
        Established = 5,
        FinWait1 = 6,
        FinWait2 = 7,
        CloseWait = 8,
        Closing = 9,
        LastAck = 10,
        TimeWait = 11,
    };

    struct Socket
    {
        QHostAddress localAddress;
        quint16 localPort = 0;
        QHostAddress remoteAddress;
        quint16 remotePort = 0;
        State state = State::Closed;
        // Identifies the socket among the open files of processes; 0 for a socket no
        // process holds any more (TIME-WAIT).
        quint64 inode = 0;
        bool ipv6 = false;
        // The user that owns the socket.
        quint32 uid = 0;
    };

    // Reads the current IPv4 and IPv6 tables; empty where the system shows none.
    static TcpTable read();

    const QList<Socket> &sockets() const { return m_sockets; }
    // The sockets listening on `port`, on any address.
    QList<Socket> listenersOn(quint16 port) const;

    // Ids of the processes that hold the socket; empty when none is visible to this user.
    // The first call looks through every process once.
    QList<qint64> ownersOf(const Socket &socket) const;

    // Socket inodes among the open files of one process; reads only that process's files.
    static QSet<quint64> socketInodesOf(qint64 pid);

    // The number of processes the owner search looked through (0 before it ran).
    int processesSeen() const { return m_processesSeen; }
    // The login name of a user id; the number as text when it has none.
    static QString userName(quint32 uid);
    // The user this program runs as.
    static quint32 currentUser();

private:
    QList<Socket> m_sockets;
    mutable bool m_ownersKnown = false;
    mutable int m_processesSeen = 0;
    mutable QHash<quint64, QList<qint64>> m_owners;
};
