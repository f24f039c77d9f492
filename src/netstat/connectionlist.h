#pragma once
// The rows of the process and port viewer: every TCP socket of the machine with the
// program that holds it, sorted by local address and port, the sockets of our aria2c
// first. Built off the UI thread from one TcpTable snapshot.

#include "common/json/jsontree.h"

#include <QString>

#include <vector>

class QHostAddress;
class TcpTable;

struct ConnectionRow
{
    QString state;  // "ESTABLISHED", "SYN-SENT " ...
    QString localIp, remoteIp;
    int localPort = 0, remotePort = 0;
    qint64 pid = 0;  // 0: no holder this user can see
    // The holder's program path; "[name]" when its path cannot be read; the owning user's
    // name for another user's socket whose holder cannot be seen; empty otherwise.
    QString exe;
    bool ours = false;  // held by the aria2c of this installation: listed first, in red
};

namespace ConnectionList {

// The state name of a classic TCP MIB state number; "UNKNOWN" outside 0..12.
QString stateName(int number);
// Dotted text for IPv4 and for IPv4 mapped into IPv6 (a dual-stack listener's peers);
// IPv6 text otherwise, "::" for the IPv6 wildcard.
QString addressText(const QHostAddress &address);

// The rows of the snapshot. `aria2Exe` is the path of our aria2c: its rows come first,
// in reverse table order among themselves.
std::vector<ConnectionRow> build(const TcpTable &table, const QString &aria2Exe);

// The rows as the viewer's data: one member per row, named by its process id (names
// repeat), each {"State", "RemoteIp", "LocalIp", "LocalPort", "RemotePort", "Pid", "exe"}.
JsonNode toJson(const std::vector<ConnectionRow> &rows);

// The column texts of a row: 端口, IP, 远程端口, 远程IP, 进程ID, 类型, 应用程序 ("-" for a
// missing value; the program's file name).
QStringList columnTexts(const ConnectionRow &row);

} // namespace ConnectionList
