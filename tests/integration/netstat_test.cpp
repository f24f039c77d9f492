// The process and port viewer's rows: state names, addresses, and real sockets of this
// test with their holder, an IPv4 peer of a dual-stack listener, and an aria2c listed first.
#include "netstat/connectionlist.h"
#include "platform/tcptable.h"
#include "support/aria2_fixture.h"
#include "support/testenv.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace aria2test;

namespace {

// A connected pair on loopback through a listener of the given family.
struct LoopbackPair
{
    // Each descriptor starts at -1, so the destructor can tell which ones were opened. server is
    // filled last, from a connection that went through both other sockets, so checking server >= 0
    // is enough for a test.
    int listener = -1, client = -1, server = -1;
    quint16 port = 0;

    explicit LoopbackPair(bool dualStack)
    {
        listener = ::socket(dualStack ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (dualStack) {
            // Must be cleared before bind. With it off, the IPv6 wildcard socket also takes the
            // IPv4 connection that client makes below.
            int off = 0;
            ::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
            // The port stays 0 in the zeroed address, so the kernel picks a free one and parallel
            // tests do not collide; getsockname reads it back.
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_any;
            ::bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a);
        } else {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a);
        }
        ::listen(listener, 4);
        // Large enough for the address of either family; which member holds the port depends on
        // the family bound above.
        sockaddr_storage bound{};
        socklen_t len = sizeof bound;
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&bound), &len);
        port = ntohs(dualStack ? reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port
                               : reinterpret_cast<sockaddr_in *>(&bound)->sin_port);
        // The client is IPv4 in both modes. Against the dual-stack listener this makes the
        // accepted socket an IPv6 one whose peer is an IPv4-mapped address.
        client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(client, reinterpret_cast<sockaddr *>(&to), sizeof to);
        // The kernel completes the handshake into the listen queue, so one thread can connect
        // first and accept afterwards without waiting for itself.
        server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    ~LoopbackPair()
    {
        for (int fd : {client, server, listener})
            if (fd >= 0)
                ::close(fd);
    }
};

// Matches the port at either end: the listener and the accepted socket have it as local port, the
// client as remote port. The order of the input is kept.
std::vector<ConnectionRow> rowsWithPort(const std::vector<ConnectionRow> &rows, int port)
{
    std::vector<ConnectionRow> found;
    for (const ConnectionRow &r : rows)
        if (r.localPort == port || r.remotePort == port)
            found.push_back(r);
    return found;
}

} // namespace

TEST(ConnectionList, StateNamesAndAddresses)
{
    // Covers both edges: -1, 0 and 13 lie outside the named range 1 to 12 and must read "UNKNOWN".
    // The trailing space of "SYN-SENT " is part of the expected text.
    const std::vector<std::pair<int, const char *>> states{
        {-1, "UNKNOWN"},      {0, "UNKNOWN"},     {1, "CLOSED"},     {2, "LISTEN"},      {3, "SYN-SENT "},
        {4, "SYN-RECEIVED"},  {5, "ESTABLISHED"}, {6, "FIN-WAIT-1"}, {7, "FIN-WAIT-2"},  {8, "CLOSE-WAIT"},
        {9, "CLOSING"},       {10, "LAST-ACK"},   {11, "TIME-WAIT"}, {12, "delete TCB"}, {13, "UNKNOWN"},
    };
    for (const auto &[number, name] : states)
        EXPECT_EQ(ConnectionList::stateName(number), QString::fromLatin1(name)) << number;

    EXPECT_EQ(ConnectionList::addressText(QHostAddress("10.1.2.3")), "10.1.2.3");
    // An IPv4-mapped address is shown in its IPv4 form, while a real IPv6 address such as ::1
    // keeps its own.
    EXPECT_EQ(ConnectionList::addressText(QHostAddress("::ffff:127.0.0.1")), "127.0.0.1");
    EXPECT_EQ(ConnectionList::addressText(QHostAddress("::1")), "::1");
    // The two wildcards stay apart.
    EXPECT_EQ(ConnectionList::addressText(QHostAddress("0.0.0.0")), "0.0.0.0");
    EXPECT_EQ(ConnectionList::addressText(QHostAddress("::")), "::");
    EXPECT_EQ(ConnectionList::addressText(QHostAddress(QHostAddress::AnyIPv6)), "::");
    // The mapped wildcard follows the mapping rule, not the "::" rule.
    EXPECT_EQ(ConnectionList::addressText(QHostAddress("::ffff:0.0.0.0")), "0.0.0.0");

    // Two rows of one process share a name; a missing holder reads "-".
    ConnectionRow a;
    a.pid = 42;
    a.state = "LISTEN";
    a.exe = "/usr/bin/prog";
    ConnectionRow b = a;
    b.state = "SYN-SENT ";
    ConnectionRow none;
    none.state = "TIME-WAIT";
    // The pid is the key, and equal pids must not overwrite each other: two rows of pid 42 and one
    // without a holder give 3 entries. Hence the entries are read by position below.
    const JsonNode json = ConnectionList::toJson({a, b, none});
    ASSERT_EQ(json.size(), 3);
    EXPECT_EQ(json.keyAt(0), "42");
    EXPECT_EQ(json.keyAt(1), "42");
    EXPECT_EQ(json.at(1).text("State"), "SYN-SENT ");
    // The last column is the file name alone: "/usr/bin/prog" becomes "prog".
    EXPECT_EQ(ConnectionList::columnTexts(a).last(), "prog");
    // A row with nothing but its state set still fills seven columns, the state in the sixth.
    EXPECT_EQ(ConnectionList::columnTexts(none),
              (QStringList{"0", "-", "0", "-", "-", "TIME-WAIT", "-"}));
}

TEST(ConnectionList, ThisProcessHoldsBothEndsOfItsConnection)
{
    LoopbackPair pair(false);
    ASSERT_GE(pair.server, 0);
    const auto rows = rowsWithPort(ConnectionList::build(TcpTable::read(), {}), pair.port);
    ASSERT_EQ(rows.size(), 3u);  // the listener and both ends
    // Symbolic links are resolved, since the row's exe is compared as a whole path and must match
    // however the test was started.
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    QStringList states;
    for (const ConnectionRow &r : rows) {
        states << r.state;
        EXPECT_EQ(r.pid, QCoreApplication::applicationPid());
        EXPECT_EQ(r.exe, self);
        EXPECT_EQ(r.localIp, "127.0.0.1");
        // build() was given an empty program path, so no row may be marked as ours.
        EXPECT_FALSE(r.ours);
    }
    // The two ends sort by their local ports, and the client's is chosen by the kernel, so the
    // order of the states is not fixed.
    states.sort();
    EXPECT_EQ(states, (QStringList{"ESTABLISHED", "ESTABLISHED", "LISTEN"}));

    // The whole table is in local address and port order (IPv4 first).
    const auto all = ConnectionList::build(TcpTable::read(), {});
    // Neighbours are compared, starting at 1 so that a table of no or one row passes. Ports are
    // compared only within the same IPv4 address.
    for (size_t i = 1; i < all.size(); ++i) {
        const QHostAddress a(all[i - 1].localIp), b(all[i].localIp);
        const bool v4a = a.protocol() == QAbstractSocket::IPv4Protocol, v4b = b.protocol() == QAbstractSocket::IPv4Protocol;
        if (v4a && v4b && a == b) {
            EXPECT_LE(all[i - 1].localPort, all[i].localPort) << all[i].localIp.toStdString();
        }
        // Where the family changes between two neighbours, the earlier one has to be the IPv4 row.
        if (v4a != v4b) {
            EXPECT_TRUE(v4a) << "IPv6 before IPv4";
        }
    }
}

TEST(ConnectionList, AnIpv4PeerOfADualStackListenerShowsAsIpv4AndTheListenerAsIpv6)
{
    LoopbackPair pair(true);
    ASSERT_GE(pair.server, 0);
    const auto all = ConnectionList::build(TcpTable::read(), {});
    const auto rows = rowsWithPort(all, pair.port);
    // Without these flags the loop would pass even if neither row was in the table.
    bool accepted = false, listening = false;
    for (const ConnectionRow &r : rows) {
        // The local port picks the accepted end; the client's row has this port as its remote one.
        // Its socket is IPv6, yet both addresses must read as IPv4.
        if (r.localPort == pair.port && r.state == "ESTABLISHED") {
            accepted = true;
            EXPECT_EQ(r.localIp, "127.0.0.1");
            EXPECT_EQ(r.remoteIp, "127.0.0.1");
        }
        if (r.localPort == pair.port && r.state == "LISTEN") {
            listening = true;
            EXPECT_EQ(r.localIp, "::");
            EXPECT_EQ(r.remoteIp, "::");
        }
    }
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(listening);
    // The listener sorts among the IPv6 rows, after every IPv4 one.
    bool seenIpv6 = false;
    // Families are judged by the shown text, so the accepted connection counts as IPv4 here
    // although its socket belongs to an IPv6 listener.
    for (const ConnectionRow &r : all) {
        const bool v4 = QHostAddress(r.localIp).protocol() == QAbstractSocket::IPv4Protocol;
        if (!v4)
            seenIpv6 = true;
        else
            EXPECT_FALSE(seenIpv6) << r.localIp.toStdString() << " after an IPv6 row";
    }
}

TEST(ConnectionList, OurAria2cIsListedFirstAndMarked)
{
    const QString installed = installedProgram("aria2c");
    if (installed.isEmpty())
        GTEST_SKIP() << "aria2c not installed";
    // A copy of its own, as the program keeps one: other tests' aria2c are not ours.
    const QString aria2 = testenv::freshDir("netstat-exe") + "/aria2c";
    // QFile::copy does not overwrite, which the fresh folder takes care of. The path of this copy
    // is what build() gets below to recognise our rows.
    ASSERT_TRUE(QFile::copy(installed, aria2));
    LoopbackPair other(false);  // some rows of another program before it in address order
    const quint16 port = testenv::freePort();
    const qint64 pid = startLoopbackAria2("s3cret", port, testenv::freshDir("netstat-aria2"), aria2);
    ASSERT_NE(pid, 0);
    // The table is read only once the port answers; before that aria2c might not have a socket to
    // list.
    ASSERT_TRUE(waitForPort(port));
    const auto rows = ConnectionList::build(TcpTable::read(), aria2);
    // Has to stop the test, as front() on an empty vector is undefined.
    ASSERT_FALSE(rows.empty());
    EXPECT_TRUE(rows.front().ours);
    EXPECT_EQ(rows.front().pid, pid);
    bool seenOther = false;
    for (const ConnectionRow &r : rows) {
        if (!r.ours)
            seenOther = true;
        else
            EXPECT_FALSE(seenOther) << "an aria2c row after another program's";
    }
    stopProcess(pid);
}
