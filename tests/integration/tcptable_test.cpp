// TcpTable against real sockets of this process on the loopback addresses.
#include "platform/tcptable.h"

#include "support/testenv.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include <optional>

namespace {

// Opens sockets with Qt inside this process and checks that a table read afterwards reports them
// with the right addresses, inodes and owner. Both ends of a loopback connection are rows of the
// same table, so this helper tells them apart by the ordered port pair: the client end is
// (clientPort, port) and the accepted end is the reverse. The state has to match too, the first
// match wins, and nullopt means that no row fits.
std::optional<TcpTable::Socket> find(const TcpTable &table, quint16 localPort, quint16 remotePort,
                                     TcpTable::State state)
{
    for (const TcpTable::Socket &s : table.sockets()) {
        if (s.localPort == localPort && s.remotePort == remotePort && s.state == state)
            return s;
    }
    return std::nullopt;
}

TEST(TcpTable, ListenerAndBothEndsOfAConnectionWithTheirOwner)
{
    QTcpServer server;
    // No port is passed, so the system picks a free one and serverPort() tells which.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const quint16 port = server.serverPort();
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(client.waitForConnected(5000));
    // The client counts as connected before the server object has taken the connection in; without
    // this wait nextPendingConnection() could still return null.
    ASSERT_TRUE(server.waitForNewConnection(5000));
    QTcpSocket *accepted = server.nextPendingConnection();
    ASSERT_NE(accepted, nullptr);
    const quint16 clientPort = client.localPort();

    // Read after both ends are connected and while they are still open, so that one table holds
    // all three sockets.
    const TcpTable table = TcpTable::read();
    const QList<qint64> self{QCoreApplication::applicationPid()};

    const QList<TcpTable::Socket> listeners = table.listenersOn(port);
    // The accepted socket has the same local port as the listener, so a size of 1 also shows that
    // established sockets are left out.
    ASSERT_EQ(listeners.size(), 1);
    const TcpTable::Socket &listener = listeners.first();
    EXPECT_EQ(listener.localAddress, QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(listener.remotePort, 0);
    EXPECT_FALSE(listener.ipv6);
    EXPECT_NE(listener.inode, 0u);
    EXPECT_EQ(table.ownersOf(listener), self);

    const auto outgoing = find(table, clientPort, port, TcpTable::State::Established);
    const auto incoming = find(table, port, clientPort, TcpTable::State::Established);
    ASSERT_TRUE(outgoing.has_value());
    ASSERT_TRUE(incoming.has_value());
    EXPECT_EQ(outgoing->remoteAddress, QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(incoming->remoteAddress, QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(table.ownersOf(*outgoing), self);
    EXPECT_EQ(table.ownersOf(*incoming), self);

    // The single-process lookup sees the same three sockets.
    const QSet<quint64> own = TcpTable::socketInodesOf(QCoreApplication::applicationPid());
    for (const quint64 inode : {listener.inode, outgoing->inode, incoming->inode})
        EXPECT_TRUE(own.contains(inode)) << inode;
}

TEST(TcpTable, Ipv6LoopbackListener)
{
    QTcpServer server;
    // A machine without an IPv6 loopback lacks the precondition of this test, which is not a
    // failure.
    if (!server.listen(QHostAddress::LocalHostIPv6))
        GTEST_SKIP() << "no IPv6 loopback here";
    const QList<TcpTable::Socket> listeners = TcpTable::read().listenersOn(server.serverPort());
    ASSERT_EQ(listeners.size(), 1);
    EXPECT_TRUE(listeners.first().ipv6);
    EXPECT_EQ(listeners.first().localAddress, QHostAddress(QHostAddress::LocalHostIPv6));
    EXPECT_TRUE(TcpTable::socketInodesOf(QCoreApplication::applicationPid()).contains(listeners.first().inode));
}

TEST(TcpTable, NothingForAFreePortOrNoProcess)
{
    const TcpTable table = TcpTable::read();
    EXPECT_TRUE(table.listenersOn(testenv::freePort()).isEmpty());
    EXPECT_TRUE(TcpTable::socketInodesOf(0).isEmpty());
    EXPECT_TRUE(TcpTable::socketInodesOf(-1).isEmpty());
    // A default-constructed socket stands for no open connection, so no process may be named as
    // its owner.
    EXPECT_TRUE(table.ownersOf(TcpTable::Socket{}).isEmpty());
}

} // namespace
