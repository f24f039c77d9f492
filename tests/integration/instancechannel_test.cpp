#include "platform/instancechannel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QtConcurrent>
#include <QtEndian>

#include <gtest/gtest.h>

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
    QObject::connect(&server, &InstanceServer::messageReceived, [&](const QString &t) { received << t; });
    ASSERT_TRUE(server.listen());
    // The socket sits in the private runtime folder and only its owner may open it.
    const QFileInfo info(InstanceServer::socketPath());
    EXPECT_EQ(info.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther), 0);

    EXPECT_TRUE(whileServing<bool>([] { return SendToRunningInstance(QString::fromUtf8("{\"0\":\"/tmp/中文\"}")); }));
    QCoreApplication::processEvents();
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received[0], QString::fromUtf8("{\"0\":\"/tmp/中文\"}"));
}

TEST(InstanceChannel, RefusesOversizedMessagesWithoutReadingThem)
{
    InstanceServer server;
    int received = 0;
    QObject::connect(&server, &InstanceServer::messageReceived, [&] { ++received; });
    ASSERT_TRUE(server.listen());
    const char answer = whileServing<char>(
        [] { return sendRaw(lengthHead(InstanceServer::MaxMessageBytes + 1), QByteArray(1024, 'x')); });
    EXPECT_EQ(answer, 'R');
    EXPECT_EQ(whileServing<char>([] { return sendRaw(lengthHead(-5), {}); }), 'R');
    EXPECT_EQ(received, 0);
    // The sender side refuses to send such a message at all.
    EXPECT_FALSE(SendToRunningInstance(QString(InstanceServer::MaxMessageBytes + 1, QLatin1Char('x'))));
}

TEST(InstanceChannel, NoServerMeansNotSent)
{
    EXPECT_FALSE(SendToRunningInstance("{}", 500));
}
