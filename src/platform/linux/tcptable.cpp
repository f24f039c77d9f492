/*
 * Takes a snapshot of the kernel's IPv4 and IPv6 TCP tables and links its sockets to processes.
 * The inode number is the join: a table row carries it, and a process's open socket shows up as a
 * link named "socket:[inode]". read() fills the socket list, listenersOn() filters it, and
 * ownersOf() walks /proc on its first call and answers later ones from that map, so owners can be
 * newer than the sockets. That map is filled inside a const method without a lock, so callers must
 * not share one table between threads unguarded.
 */
#include "platform/tcptable.h"

#include <QByteArray>
#include <QFile>
#include <QtEndian>

#include <cstring>

#include <dirent.h>
#include <pwd.h>
#include <unistd.h>

namespace {

// The kernel's state numbers (include/net/tcp_states.h) in the table's numbering.
TcpTable::State stateFromKernel(uint code)
{
    using S = TcpTable::State;
    switch (code) {
    case 0x01: return S::Established;
    case 0x02: return S::SynSent;
    case 0x03: return S::SynReceived;
    case 0x04: return S::FinWait1;
    case 0x05: return S::FinWait2;
    case 0x06: return S::TimeWait;
    case 0x08: return S::CloseWait;
    case 0x09: return S::LastAck;
    case 0x0A: return S::Listen;
    case 0x0B: return S::Closing;
    case 0x0C: return S::SynReceived;  // NEW_SYN_RECV: a request not yet a socket
    // 0x07, the kernel's own closed state, lands here along with unknown codes.
    default: return S::Closed;
    }
}

// "HEX:PORT". The address is printed as 32-bit words in the kernel's byte order, so the
// bytes of each word, as stored in memory, are the address bytes in network order.
bool parseEndpoint(const QByteArray &text, bool v6, QHostAddress &address, quint16 &port)
{
    const qsizetype colon = text.indexOf(':');
    const qsizetype hexLength = v6 ? 32 : 8;
    // Exactly 8 or 32 digits must precede the colon, which keeps the copies below within the 16
    // bytes.
    if (colon != hexLength)
        return false;
    bool ok = false;
    const uint p = text.mid(colon + 1).toUInt(&ok, 16);
    if (!ok || p > 0xFFFF)
        return false;
    quint8 bytes[16];
    for (qsizetype word = 0; word < hexLength / 8; ++word) {
        const quint32 value = text.mid(word * 8, 8).toUInt(&ok, 16);
        if (!ok)
            return false;
        std::memcpy(bytes + word * 4, &value, 4);
    }
    // The IPv4 constructor wants a number in host order, the IPv6 one the 16 bytes in network
    // order.
    address = v6 ? QHostAddress(bytes) : QHostAddress(qFromBigEndian<quint32>(bytes));
    port = quint16(p);
    return true;
}

void readTable(const char *file, bool v6, QList<TcpTable::Socket> &sockets)
{
    QFile f(QString::fromLatin1(file));
    if (!f.open(QIODevice::ReadOnly))
        return;
    // /proc files report no size: read them whole.
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {  // line 0 is the header
        // "sl local remote st tx:rx tr:when retrnsmt uid timeout inode ..."
        const QList<QByteArray> cols = lines.at(i).simplified().split(' ');
        // The inode is column 9, so shorter lines are skipped, the empty one after the last
        // newline among them.
        if (cols.size() < 10)
            continue;
        TcpTable::Socket s;
        s.ipv6 = v6;
        bool ok = false;
        const uint state = cols.at(3).toUInt(&ok, 16);
        if (!ok || !parseEndpoint(cols.at(1), v6, s.localAddress, s.localPort)
            || !parseEndpoint(cols.at(2), v6, s.remoteAddress, s.remotePort))
            continue;
        s.state = stateFromKernel(state);
        s.uid = cols.at(7).toUInt();
        s.inode = cols.at(9).toULongLong();
        sockets.append(s);
    }
}

// Calls `found` with the inode of every socket among the open files of `pid`.
template <typename Found>
void forEachSocketOf(const QByteArray &pid, Found found)
{
    const QByteArray dirPath = "/proc/" + pid + "/fd";
    DIR *dir = ::opendir(dirPath.constData());
    if (!dir)
        return;  // gone, or another user's process
    QByteArray link = dirPath + '/';
    const qsizetype base = link.size();
    while (const dirent *e = ::readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        link.truncate(base);
        link.append(e->d_name);
        char buf[64];
        const ssize_t n = ::readlink(link.constData(), buf, sizeof buf);
        // readlink neither terminates the buffer nor reports a cut, so a full buffer is taken as
        // cut. "socket:[" and "]" make 9 characters: "socket:[12345]" has n = 14, leaving 5
        // digits.
        if (n <= 9 || size_t(n) >= sizeof buf || std::memcmp(buf, "socket:[", 8) != 0 || buf[n - 1] != ']')
            continue;
        bool ok = false;
        const quint64 inode = QByteArray(buf + 8, n - 9).toULongLong(&ok);
        if (ok)
            found(inode);
    }
    ::closedir(dir);
}

bool isProcessId(const char *name)
{
    if (!*name)
        return false;
    for (; *name; ++name) {
        if (*name < '0' || *name > '9')
            return false;
    }
    return true;
}

} // namespace

TcpTable TcpTable::read()
{
    TcpTable table;
    readTable("/proc/net/tcp", false, table.m_sockets);
    readTable("/proc/net/tcp6", true, table.m_sockets);
    return table;
}

QList<TcpTable::Socket> TcpTable::listenersOn(quint16 port) const
{
    QList<Socket> found;
    for (const Socket &s : m_sockets) {
        if (s.state == State::Listen && s.localPort == port)
            found.append(s);
    }
    return found;
}

QList<qint64> TcpTable::ownersOf(const Socket &socket) const
{
    // The kernel lists sockets that no process holds any more, such as those in TIME_WAIT, with
    // inode 0.
    if (socket.inode == 0)
        return {};
    if (!m_ownersKnown) {
        // Set before the scan, so a /proc that cannot be opened is not tried again and yields
        // empty lists.
        m_ownersKnown = true;
        // Only the inodes of this snapshot are kept; processes hold many other sockets.
        for (const Socket &s : m_sockets) {
            if (s.inode != 0)
                m_owners.insert(s.inode, {});
        }
        DIR *proc = ::opendir("/proc");
        if (proc) {
            while (const dirent *e = ::readdir(proc)) {
                if (!isProcessId(e->d_name))
                    continue;
                const qint64 pid = QByteArray(e->d_name).toLongLong();
                ++m_processesSeen;
                forEachSocketOf(QByteArray(e->d_name), [this, pid](quint64 inode) {
                    const auto it = m_owners.find(inode);
                    // A process can hold one socket under several descriptors, and forked
                    // processes can share it, hence a list of pids without repeats.
                    if (it != m_owners.end() && !it->contains(pid))
                        it->append(pid);
                });
            }
            ::closedir(proc);
        }
    }
    // Also empty when the holder's fd directory could not be read, as with another user's process,
    // so empty does not prove that nobody owns the socket.
    return m_owners.value(socket.inode);
}

// Looks at the process as it is now, independent of any snapshot; a process that is gone or
// unreadable gives an empty set.
QSet<quint64> TcpTable::socketInodesOf(qint64 pid)
{
    QSet<quint64> inodes;
    if (pid > 0)
        forEachSocketOf(QByteArray::number(pid), [&inodes](quint64 inode) { inodes.insert(inode); });
    return inodes;
}

QString TcpTable::userName(quint32 uid)
{
    passwd entry{};
    passwd *found = nullptr;
    char buf[1024];
    // getpwuid_r returns 0 with a null result for an unknown uid, and an error when the entry does
    // not fit the buffer; both fall back to the number.
    if (::getpwuid_r(uid_t(uid), &entry, buf, sizeof buf, &found) == 0 && found && found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

quint32 TcpTable::currentUser()
{
    return quint32(::getuid());
}
