#include "platform/instancechannel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QtConcurrent>
#include <QtEndian>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Runs `work` on another thread while this one services the server's events.
template <typename T>
T whileServing(std::function<T()> work)
{
    QFuture<T> future = QtConcurrent::run(work);
    QElapsedTimer clock;
    clock.start();
    while (!future.isFinished() && clock.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return future.result();
}

// Serves events for `ms`, checking `check` after each round.
template <typename Check>
void serveFor(int ms, Check check)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        check();
        QThread::msleep(5);
    }
}

char sendRaw(const QByteArray &head, const QByteArray &body)
{
    QLocalSocket socket;
    socket.connectToServer(InstanceServer::socketPath());
    if (!socket.waitForConnected(3000))
        return '?';
    socket.write(head);
    socket.write(body);
    socket.waitForBytesWritten(3000);
    if (!socket.waitForReadyRead(5000))
        return '-';
    char answer = 0;
    socket.read(&answer, 1);
    return answer;
}

QByteArray lengthHead(qint32 n)
{
    char head[4];
    qToBigEndian<qint32>(n, head);
    return QByteArray(head, 4);
}

} // namespace

TEST(InstanceChannel, DeliversAMessageToThisUsersSocketOnly)
{
    InstanceServer server;
    QStringList received;
    server.setMessageHandler([&](const QString &t) {
        received << t;
        return InstanceAnswer::takenWhole(1);
    });
    ASSERT_TRUE(server.listen());
    // The socket sits in the private runtime folder and only its owner may open it.
    const QFileInfo info(InstanceServer::socketPath());
    EXPECT_EQ(info.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther), 0);

    EXPECT_TRUE(whileServing<bool>([] { return SendToRunningInstance(QString::fromUtf8("{\"0\":\"/tmp/中文\"}")); }));
    QCoreApplication::processEvents();
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received[0], QString::fromUtf8("{\"0\":\"/tmp/中文\"}"));
}

TEST(InstanceChannel, TheAnswerSaysWhatTheWindowKept)
{
    InstanceServer server;
    ASSERT_TRUE(server.listen());
    // Without a handler (a window still coming up) nothing is taken.
    EXPECT_EQ(whileServing<InstanceAnswer>([] { return DeliverToRunningInstance("{}"); }).outcome,
              InstanceAnswer::Outcome::Refused);

    server.setMessageHandler([](const QString &) { return InstanceAnswer::refused(2, QString::fromUtf8("没有空间")); });
    const InstanceAnswer part = whileServing<InstanceAnswer>([] { return DeliverToRunningInstance("{}"); });
    EXPECT_EQ(part.outcome, InstanceAnswer::Outcome::Refused);
    EXPECT_EQ(part.taken, 2);
    EXPECT_EQ(part.reason, QString::fromUtf8("没有空间"));

    server.setMessageHandler([](const QString &) { return InstanceAnswer::takenWhole(3); });
    const InstanceAnswer whole = whileServing<InstanceAnswer>([] { return DeliverToRunningInstance("{}"); });
    EXPECT_EQ(whole.outcome, InstanceAnswer::Outcome::Taken);
    EXPECT_EQ(whole.taken, 3);

}

TEST(InstanceChannel, AMessageReadButNotAnsweredIsUnconfirmed)
{
    // A window that reads the whole message and ends before it answers.
    QLocalServer::removeServer(InstanceServer::socketPath());
    QLocalServer window;
    ASSERT_TRUE(window.listen(InstanceServer::socketPath()));
    QObject::connect(&window, &QLocalServer::newConnection, [&] {
        QLocalSocket *socket = window.nextPendingConnection();
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] {
            if (socket->bytesAvailable() >= 4 + 2)
                socket->abort();
        });
    });
    EXPECT_EQ(whileServing<InstanceAnswer>([] { return DeliverToRunningInstance("{}", 3000); }).outcome,
              InstanceAnswer::Outcome::Unconfirmed);
}

TEST(InstanceChannel, RefusesOversizedMessagesWithoutReadingThem)
{
    InstanceServer server;
    int received = 0;
    server.setMessageHandler([&](const QString &) {
        ++received;
        return InstanceAnswer::takenWhole(0);
    });
    ASSERT_TRUE(server.listen());
    const char answer = whileServing<char>(
        [] { return sendRaw(lengthHead(InstanceServer::MaxMessageBytes + 1), QByteArray(1024, 'x')); });
    EXPECT_EQ(answer, 'R');
    EXPECT_EQ(whileServing<char>([] { return sendRaw(lengthHead(-5), {}); }), 'R');
    EXPECT_EQ(received, 0);
    // The sender side refuses to send such a message at all.
    EXPECT_FALSE(SendToRunningInstance(QString(InstanceServer::MaxMessageBytes + 1, QLatin1Char('x'))));
}

TEST(InstanceChannel, AFloodOfHalfSentMessagesIsBoundedAndAForwardGetsThroughAfterIt)
{
    InstanceServer server;
    int received = 0;
    server.setMessageHandler([&](const QString &) {
        ++received;
        return InstanceAnswer::takenWhole(1);
    });
    ASSERT_TRUE(server.listen());

    // Many senders announce the largest message and stop after a part of it, and stay.
    constexpr int kSenders = 40;
    const QByteArray part(64 * 1024, 'x');
    std::vector<std::unique_ptr<QLocalSocket>> flood;
    for (int i = 0; i < kSenders; ++i) {
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(InstanceServer::socketPath());
        ASSERT_TRUE(socket->waitForConnected(3000));
        socket->write(lengthHead(InstanceServer::MaxMessageBytes));
        socket->write(part);
        flood.push_back(std::move(socket));
    }
    const auto stillOpen = [&] {
        int open = 0;
        for (const auto &socket : flood)
            open += socket->state() == QLocalSocket::ConnectedState ? 1 : 0;
        return open;
    };
    // The window keeps a bounded number of them and what they hold is bounded.
    serveFor(1000, [&] {
        ASSERT_LE(server.openConnections(), InstanceServer::MaxOpenConnections);
        ASSERT_LE(server.heldBytes(), InstanceServer::MaxHeldBytes);
    });
    EXPECT_LE(stillOpen(), InstanceServer::MaxOpenConnections);

    // The senders that stopped are dropped once idle, though they keep their end open
    // (sooner than a whole message may take), and a proper forward gets through.
    QElapsedTimer clock;
    clock.start();
    while (stillOpen() > 0 && clock.elapsed() < InstanceServer::MessageTimeoutMs - 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(stillOpen(), 0);
    EXPECT_EQ(server.openConnections(), 0);
    EXPECT_EQ(server.heldBytes(), 0);
    EXPECT_TRUE(whileServing<bool>([] { return SendToRunningInstance("{\"0\":\"/tmp/after\"}"); }));
    EXPECT_EQ(received, 1);
}

TEST(InstanceChannel, NoServerMeansNotSent)
{
    EXPECT_FALSE(SendToRunningInstance("{}", 500));
    EXPECT_EQ(DeliverToRunningInstance("{}", 500).outcome, InstanceAnswer::Outcome::NoAnswer);
}
