// Reads over a WebSocket to the service: against a real aria2c they answer as HTTP does
// and changes still go over HTTP; a port another process holds hears nothing; a socket
// that drops hands the read to HTTP; answers are told apart from notifications and from
// answers to earlier requests by their id.
#include "aria2/aria2client.h"
#include "aria2/rpcsocket.h"
#include "common/settings/runtime.h"
#include "support/aria2_fixture.h"
#include "support/testenv.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>
#include <QWebSocketServer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace aria2test;

namespace {

class RpcOverSocket : public LoopbackAria2Test
{
protected:
    // Adds, over HTTP, a link that fails at once; waits until aria2 stopped it.
    QString addStoppedFailing()
    {
        const QString gid = addFailing();
        EXPECT_TRUE(testenv::pumpUntil([&] {
            Aria2Client s(rt);
            s.tellStatus(gid);
            return s.ExecList() && s.results().text("status") == u"error";
        }));
        return gid;
    }
};

// The request id of a JSON-RPC request text.
QString requestId(const QByteArray &body)
{
    return QJsonDocument::fromJson(body).object().value(QStringLiteral("id")).toString();
}

} // namespace

TEST_F(RpcOverSocket, ReadsAnswerAsOverHttpAndChangesGoOverHttp)
{
    const QString first = addStoppedFailing();
    Aria2Client overSocket(rt);
    overSocket.setReadsOverWebSocket(true);
    Aria2Client overHttp(rt);
    const auto sameAnswers = [&](const char *step, const std::function<void(Aria2Client &)> &queue) {
        SCOPED_TRACE(step);
        queue(overSocket);
        queue(overHttp);
        ASSERT_TRUE(overSocket.Exec()) << overSocket.failureText().toStdString();
        ASSERT_TRUE(overHttp.Exec()) << overHttp.failureText().toStdString();
        EXPECT_TRUE(overSocket.lastAnsweredOverWebSocket());
        EXPECT_FALSE(overHttp.lastAnsweredOverWebSocket());
        EXPECT_EQ(overSocket.results().toJson(), overHttp.results().toJson());
    };
    sameAnswers("one call", [](Aria2Client &z) { z.getVersion(); });
    sameAnswers("a multicall", [&](Aria2Client &z) {
        z.tellStatus(first);
        z.tellStopped(0, 10);
    });

    // Meanwhile aria2 tells every socket of the new download; the next answer is still
    // the one asked for.
    const QString second = addStoppedFailing();
    sameAnswers("after notifications", [&](Aria2Client &z) {
        z.tellStatus(second);
        z.tellStopped(0, 10);
    });

    JsonNode conf = JsonNode::object();
    conf.add("max-overall-download-limit", "0");
    overSocket.changeGlobalOption(conf);
    ASSERT_TRUE(overSocket.Exec()) << overSocket.failureText().toStdString();
    EXPECT_FALSE(overSocket.lastAnsweredOverWebSocket());
}

TEST_F(RpcOverSocket, APortHeldByAnotherProcessHearsNothing)
{
    const quint16 port = testenv::freePort();
    PortSquatter squatter(port);
    ASSERT_TRUE(squatter.ok());
    RuntimeState squatted;
    squatted.rpcSecret = rt.rpcSecret;
    squatted.livePid = quint32(pid);  // our service's pid, another process's port
    squatted.livePort = port;
    squatted.IsRunning = true;
    Aria2Client z(squatted);
    z.setReadsOverWebSocket(true);
    z.getVersion();
    EXPECT_FALSE(z.Exec());
    EXPECT_TRUE(z.sendFailed());
    EXPECT_EQ(squatter.acceptArrived(), 0);
}

TEST(RpcSocketFallback, ASocketThatDropsHandsTheReadToHttp)
{
    // Accepts the upgrade and ends the connection; answers POSTed requests.
    CannedHttpServer server([](const QByteArray &head, const QByteArray &body) -> QByteArray {
        if (head.startsWith("GET")) {
            QByteArray key;
            for (const QByteArray &line : head.split('\n'))
                if (line.toLower().startsWith("sec-websocket-key:"))
                    key = line.mid(18).trimmed();
            const QByteArray accept =
                QCryptographicHash::hash(QByteArray(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"),
                                         QCryptographicHash::Sha1)
                    .toBase64();
            return QByteArray("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Accept: ")
                   + accept + "\r\n\r\n";
        }
        const QByteArray answer =
            QByteArray(R"({"id":")") + requestId(body).toUtf8() + R"(","jsonrpc":"2.0","result":{"version":"9.9.9"}})";
        return httpResponse(200, answer);
    });
    server.closeAfterEachAnswer();
    RuntimeState own;  // this process serves the port, as the service would
    own.rpcSecret = QStringLiteral("s");
    own.livePid = quint32(QCoreApplication::applicationPid());
    own.livePort = server.port();
    own.IsRunning = true;

    Aria2Client z(own);
    z.setReadsOverWebSocket(true);
    for (int i = 0; i < 2; ++i) {
        z.getVersion();
        ASSERT_TRUE(z.ExecList()) << z.failureText().toStdString();
        EXPECT_EQ(z.results().text("version"), u"9.9.9");
        EXPECT_FALSE(z.lastAnsweredOverWebSocket());
    }
    // The second read did not try the socket again so soon.
    int upgrades = 0, posts = 0;
    for (const QByteArray &head : server.heads()) {
        upgrades += head.startsWith("GET");
        posts += head.startsWith("POST");
    }
    EXPECT_EQ(upgrades, 1);
    EXPECT_EQ(posts, 2);
}

TEST(RpcSocketAnswers, TheAnswerIsTheOneWithTheRequestsId)
{
    QWebSocketServer server(QStringLiteral("double"), QWebSocketServer::NonSecureMode);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    int connections = 0;
    std::vector<std::unique_ptr<QWebSocket>> peers;
    QObject::connect(&server, &QWebSocketServer::newConnection, &server, [&] {
        ++connections;
        peers.emplace_back(server.nextPendingConnection());
        QWebSocket *peer = peers.back().get();
        QObject::connect(peer, &QWebSocket::textMessageReceived, peer, [peer](const QString &text) {
            const QString id = requestId(text.toUtf8());
            // A notification, a late answer to an earlier request, then the answer.
            peer->sendTextMessage(R"({"jsonrpc":"2.0","method":"aria2.onDownloadStart","params":[{"gid":"1"}]})");
            peer->sendTextMessage(R"({"id":"earlier","jsonrpc":"2.0","result":"stale"})");
            peer->sendTextMessage(R"({"id":")" + id + R"(","jsonrpc":"2.0","result":")" + id + R"("})");
        });
    });

    RpcSocket socket;
    for (const QString &id : {QStringLiteral("Q1"), QStringLiteral("Q2")}) {
        const QByteArray body = R"({"jsonrpc":"2.0","id":")" + id.toUtf8() + R"(","method":"aria2.getVersion"})";
        const Result<JsonNode> answer = socket.call(server.serverPort(), QStringLiteral("127.0.0.1"), body, id);
        ASSERT_TRUE(answer) << answer.error().toStdString();
        EXPECT_EQ(answer.value().text("result"), id);
    }
    EXPECT_EQ(connections, 1);  // the connection is kept between calls
}
