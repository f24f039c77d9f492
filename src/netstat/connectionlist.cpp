/*
 * Turns a snapshot of TCP sockets into viewer rows, and those rows into JSON or column texts.
 * build sorts pointers to the sockets, fills one row per socket in that order, and collects the
 * rows of the given aria2c in a separate list that goes in front. Sorting and printing both pass
 * through ipv4Of, so a mapped address is ordered and shown as its IPv4 form. The caches of program
 * and user names live inside one build call, so nothing carries over to the next snapshot.
 */
#include "connectionlist.h"

#include "platform/processtable.h"
#include "platform/tcptable.h"

#include <QFileInfo>
#include <QHash>
#include <QHostAddress>

#include <algorithm>
#include <array>
#include <cstring>


namespace ConnectionList {

namespace {

// Indexed directly by the state number, so the order is fixed: 2 gives LISTEN, 5 gives
// ESTABLISHED. Entry 0 also serves numbers out of range.
constexpr std::array<const char *, 13> kStateNames{
    "UNKNOWN",     "CLOSED",     "LISTEN",     "SYN-SENT ",  "SYN-RECEIVED", "ESTABLISHED", "FIN-WAIT-1",
    "FIN-WAIT-2",  "CLOSE-WAIT", "CLOSING",    "LAST-ACK",   "TIME-WAIT",    "delete TCB",
};

QString programOf(qint64 pid)
{
    // A program whose file was removed while running has " (deleted)" after its path; cutting
    // those 10 characters lets it still compare equal to the plain path.
    QString exe = ProcessTable::exePath(pid);
    if (exe.endsWith(QLatin1String(" (deleted)")))
        exe.chop(10);
    if (!exe.isEmpty())
        return exe;
    const QString name = ProcessTable::commandName(pid);
    return name.isEmpty() ? QString() : u'[' + name + u']';
}

// IPv4 before IPv6, then by address, then by port.
struct SortKey
{
    bool v6;
    Q_IPV6ADDR address;
    quint16 port;
};

// The IPv4 address of `address`: an IPv4 one, or one mapped into IPv6 (::ffff:a.b.c.d).
// Qt also reads "::" as 0.0.0.0, but a listener on "::" is an IPv6 one.
bool ipv4Of(const QHostAddress &address, quint32 &v4)
{
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        v4 = address.toIPv4Address();
        return true;
    }
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    for (int i = 0; i < 10; ++i) {
        if (bytes[i] != 0)
            return false;
    }
    if (bytes[10] != 0xff || bytes[11] != 0xff)
        return false;
    v4 = quint32(bytes[12]) << 24 | quint32(bytes[13]) << 16 | quint32(bytes[14]) << 8 | quint32(bytes[15]);
    return true;
}

SortKey sortKey(const TcpTable::Socket &s)
{
    SortKey key{};
    quint32 v4 = 0;
    const bool mapped = ipv4Of(s.localAddress, v4);
    key.v6 = !mapped;
    if (mapped) {
        key.address = {};
        key.address[12] = quint8(v4 >> 24);
        key.address[13] = quint8(v4 >> 16);
        key.address[14] = quint8(v4 >> 8);
        key.address[15] = quint8(v4);
    } else {
        key.address = s.localAddress.toIPv6Address();
    }
    key.port = s.localPort;
    return key;
}

bool operator<(const SortKey &a, const SortKey &b)
{
    if (a.v6 != b.v6)
        return !a.v6;
    // memcmp works here because the address is stored in network byte order; the port is a
    // host-order number and is compared as one.
    const int c = std::memcmp(&a.address, &b.address, sizeof a.address);
    return c != 0 ? c < 0 : a.port < b.port;
}

} // namespace

QString stateName(int number)
{
    return QString::fromLatin1(number >= 0 && number < int(kStateNames.size()) ? kStateNames[size_t(number)]
                                                                               : kStateNames[0]);
}

QString addressText(const QHostAddress &address)
{
    quint32 v4 = 0;
    return ipv4Of(address, v4) ? QHostAddress(v4).toString() : address.toString();
}

std::vector<ConnectionRow> build(const TcpTable &table, const QString &aria2Exe)
{
    std::vector<const TcpTable::Socket *> sockets;
    sockets.reserve(size_t(table.sockets().size()));
    for (const TcpTable::Socket &s : table.sockets())
        sockets.push_back(&s);
    // Connections accepted on one listening port share its local address and port, so their keys
    // are equal; the stable sort leaves them in snapshot order.
    std::stable_sort(sockets.begin(), sockets.end(), [](const TcpTable::Socket *a, const TcpTable::Socket *b) {
        return sortKey(*a) < sortKey(*b);
    });

    // The rows are matched by exact text, so symbolic links are resolved first. canonicalFilePath
    // is empty for a file that does not exist, and then the path is used as given.
    const QString aria2Path = QFileInfo(aria2Exe).canonicalFilePath().isEmpty()
                                  ? aria2Exe
                                  : QFileInfo(aria2Exe).canonicalFilePath();
    const QString aria2Name = QFileInfo(aria2Exe).fileName();
    const quint32 self = TcpTable::currentUser();
    QHash<qint64, QString> programs;  // each holder's program is read once
    QHash<quint32, QString> users;

    std::vector<ConnectionRow> rows;
    rows.reserve(sockets.size());
    std::vector<ConnectionRow> ours;
    for (const TcpTable::Socket *s : sockets) {
        ConnectionRow row;
        row.state = stateName(int(s->state));
        row.localIp = addressText(s->localAddress);
        row.remoteIp = addressText(s->remoteAddress);
        row.localPort = s->localPort;
        row.remotePort = s->remotePort;
        const QList<qint64> owners = table.ownersOf(*s);
        if (!owners.isEmpty()) {
            // A socket shared by a parent and its children: the parent, as a rule.
            row.pid = *std::min_element(owners.begin(), owners.end());
            // An empty result is cached too, so a process that cannot be read is not tried again
            // for each of its sockets.
            auto it = programs.find(row.pid);
            if (it == programs.end())
                it = programs.insert(row.pid, programOf(row.pid));
            row.exe = *it;
        } else if (s->inode != 0 && s->uid != self) {
            // Reached only with no visible holder: the owner's name stands in for the program and
            // pid stays 0. This user's own sockets, and those with inode 0, keep an empty exe.
            auto it = users.find(s->uid);
            if (it == users.end())
                it = users.insert(s->uid, TcpTable::userName(s->uid));
            row.exe = *it;
        }
        row.ours = !aria2Path.isEmpty() && row.exe == aria2Path;
        if (row.ours || (!aria2Name.isEmpty() && row.exe == aria2Name))
            ours.push_back(std::move(row));
        else
            rows.push_back(std::move(row));
    }
    // Each of ours went to the front in its turn: the last one leads.
    std::reverse(ours.begin(), ours.end());
    // With sorted rows A, B, C of which A and C are ours, the result is C, A, B.
    ours.insert(ours.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    return ours;
}

JsonNode toJson(const std::vector<ConnectionRow> &rows)
{
    JsonNode list = JsonNode::object();
    list.reserve(int(rows.size()));
    for (const ConnectionRow &r : rows) {
        JsonNode item = JsonNode::object();
        item.add("State", JsonNode(r.state));
        item.add("RemoteIp", JsonNode(r.remoteIp));
        item.add("LocalIp", JsonNode(r.localIp));
        item.add("LocalPort", JsonNode(static_cast<long long>(r.localPort)));
        item.add("RemotePort", JsonNode(static_cast<long long>(r.remotePort)));
        item.add("Pid", JsonNode(static_cast<long long>(r.pid)));
        item.add("exe", JsonNode(r.exe));
        // A process with several sockets gives several members of the same name, and rows without
        // a holder are all named "0", so readers must go through the list instead of looking up a
        // pid.
        list.add(std::to_string(r.pid), std::move(item));
    }
    return list;
}

QStringList columnTexts(const ConnectionRow &row)
{
    const auto orDash = [](const QString &text) { return text.isEmpty() ? QStringLiteral("-") : text; };
    // fileName is empty when exe is empty or ends in a slash; the last column then falls back to
    // exe itself, and to "-" if that is empty as well.
    const QString name = QFileInfo(row.exe).fileName();
    return {QString::number(row.localPort),
            orDash(row.localIp),
            QString::number(row.remotePort),
            orDash(row.remoteIp),
            row.pid > 0 ? QString::number(row.pid) : QStringLiteral("-"),
            orDash(row.state),
            orDash(name.isEmpty() ? row.exe : name)};
}

} // namespace ConnectionList
