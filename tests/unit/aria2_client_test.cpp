// The JSON-RPC client against a canned HTTP server: what goes on the wire, how
// answers and failures are read back.
#include "aria2/rpcenvelope.h"
#include "common/settings/settingkeys.h"
#include "aria2/aria2client.h"
#include "aria2/aria2requests.h"
#include "common/settings/runtime.h"
#include "common/settings/settings.h"
#include "downloads/commands/torrentselect.h"
#include "support/aria2_fixture.h"
#include "support/testenv.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

using aria2test::CannedHttpServer;
using aria2test::httpResponse;

namespace {

// A text that does not parse fails the test without stopping it, so the caller goes on with
// whatever node is left. The size is passed along because the view does not look for a terminating
// zero.
JsonNode parsed(const QByteArray &text)
{
    JsonNode n;
    EXPECT_TRUE(n.parse(std::string_view(text.constData(), size_t(text.size())))) << text.toStdString();
    return n;
}

// The fixture starts no service: a test sets the port, pid and host in `rt` and hands `rt` to its
// client. gtest builds a new fixture for each test, so no endpoint carries over from one to the
// next.
class Aria2ClientTest : public ::testing::Test
{
protected:
    // The canned servers run inside this process, which therefore owns their sockets.
    void pointAt(quint16 port, quint32 pid = quint32(QCoreApplication::applicationPid()))
    {
        rt.livePort = port;
        rt.livePid = pid;
        rt.liveHost = QStringLiteral("127.0.0.1");
    }
    // Built from the secret in `rt` at each call, so it matches what a client on the same `rt`
    // must send as first parameter.
    QString token() const { return QStringLiteral("token:") + rt.rpcSecret; }

    RuntimeState rt;
};

} // namespace

TEST_F(Aria2ClientTest, SingleCallSendsTheTokenAsOnlyParam)
{
    // The answer's id "x" cannot match the request's, which starts with Q, and Exec still
    // succeeds: a differing id does not make an answer fail.
    CannedHttpServer server([](const QByteArray &, const QByteArray &) {
        return httpResponse(200, R"({"id":"x","jsonrpc":"2.0","result":{"version":"1.36.0"}})");
    });
    pointAt(server.port());
    Aria2Client z(rt);
    z.getVersion();
    ASSERT_TRUE(z.Exec());
    // Even a single answer is filed under its method name, hence the path
    // "aria2.getVersion/version" rather than "version".
    EXPECT_EQ(z.results().text("aria2.getVersion/version"), "1.36.0");
    EXPECT_TRUE(z.lastError().isEmpty());
    EXPECT_TRUE(z.queuedCalls().isEmpty());

    ASSERT_EQ(server.bodies().size(), 1);
    JsonNode req = parsed(server.bodies().at(0));
    // Asserted, not expected, because the lines below read names at positions 0 to 3. They also
    // fix the member order on the wire.
    ASSERT_EQ(req.size(), 4);
    EXPECT_EQ(req.nameAt(0), "jsonrpc");
    EXPECT_EQ(req.nameAt(1), "id");
    EXPECT_EQ(req.nameAt(2), "method");
    EXPECT_EQ(req.nameAt(3), "params");
    EXPECT_EQ(req.text("jsonrpc"), "2.0");
    EXPECT_TRUE(req.text("id").startsWith('Q'));
    EXPECT_EQ(req.text("method"), "aria2.getVersion");
    ASSERT_EQ(req["params"].size(), 1);
    EXPECT_EQ(req["params"].at(0).toString(), token());

    const QByteArray head = server.heads().at(0);
    EXPECT_TRUE(head.startsWith("POST /jsonrpc HTTP/1.1")) << head.toStdString();
    EXPECT_TRUE(head.contains("Content-Type: application/json-rpc")) << head.toStdString();
    EXPECT_TRUE(head.contains(QByteArray(QByteArray("Host: 127.0.0.1:") + QByteArray::number(server.port()))));
}

TEST_F(Aria2ClientTest, SeveralCallsGoAsOneMulticallWithTheTokenInEverySubCall)
{
    // A successful answer sits in an array of one, so addUri's list ["1","2"] arrives as
    // [["1","2"]]. Taking off one layer leaves "2" at index 1, which the last check reads.
    CannedHttpServer server([](const QByteArray &, const QByteArray &) {
        // A failed sub-call answers with its fault object, the others wrapped in arrays.
        return httpResponse(200, R"({"id":"x","jsonrpc":"2.0","result":[[{"gid":"a"}],)"
                                 R"({"code":1,"message":"GID b is not found"},[["1","2"]]]})");
    });
    pointAt(server.port());
    Aria2Client z(rt);
    // A reference into the client's own options: what is set here is what the addUri below passes
    // on, so it has to be filled before that call is queued.
    JsonNode &opt = z.addOptions();
    opt["dir"] = "/down";
    z.tellStatus("a");
    z.tellStatus("b");
    z.addUri("http://h/f", z.addOptions(), 3);
    // Exec succeeds although the second sub-call failed. A caller that needs each call to have
    // worked must look at the single answers.
    ASSERT_TRUE(z.Exec());
    // Exec empties the options too, so "dir" does not leak into the client's next request.
    EXPECT_TRUE(z.addOptions().isEmpty());

    JsonNode req = parsed(server.bodies().at(0));
    EXPECT_EQ(req.text("method"), "system.multicall");
    // The multicall takes one parameter, the array of calls, and no token of its own; each
    // sub-call carries it instead.
    ASSERT_EQ(req["params"].size(), 1);
    const JsonNode &calls = req["params"].at(0);
    ASSERT_EQ(calls.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(calls.at(i).nameAt(0), "methodName");
        EXPECT_EQ(calls.at(i).find("params")->at(0).toString(), token()) << i;
    }
    // The token holds index 0, so a call's own arguments start at 1. For addUri that gives the URI
    // list at 1, the options at 2 and the position 3 at index 3.
    EXPECT_EQ(calls.at(0).text("params/1"), "a");
    EXPECT_EQ(calls.at(2).text("methodName"), "aria2.addUri");
    EXPECT_EQ(calls.at(2).text("params/1/0"), "http://h/f");
    EXPECT_EQ(calls.at(2).text("params/2/dir"), "/down");
    EXPECT_TRUE(calls.at(2).find("params")->at(3).isNumber());
    EXPECT_EQ(calls.at(2).integer("params/3"), 3);

    // Answers named by method name, duplicates kept, the fault read as its code.
    const JsonNode &res = z.results();
    ASSERT_EQ(res.size(), 3);
    EXPECT_EQ(res.nameAt(0), "aria2.tellStatus");
    EXPECT_EQ(res.nameAt(1), "aria2.tellStatus");
    EXPECT_EQ(res.at(0).text("gid"), "a");
    EXPECT_EQ(res.at(1).toInt(), 1);
    EXPECT_EQ(res.text("aria2.addUri/1"), "2");
}

TEST_F(Aria2ClientTest, WithoutSecretParamsCarryNoToken)
{
    JsonNode queue = JsonNode::object();
    // The queued call has no "params" at all, so the array checked below is made by Build. With
    // one entry the request is a plain call, with two it becomes a multicall.
    queue.add("1", parsed(R"({"methodName":"aria2.getVersion"})"));
    JsonNode env = rpcenvelope::Build(queue, {}, "Q1");
    EXPECT_TRUE(env["params"].isArray());
    EXPECT_EQ(env["params"].size(), 0);

    queue.add("2", parsed(R"({"methodName":"aria2.tellActive"})"));
    // The queue that went through the first Build is used again: each call must come out with
    // exactly one token, and the outer params with none.
    env = rpcenvelope::Build(queue, "S", "Q2");
    EXPECT_EQ(env.toJson(),
              R"({"jsonrpc":"2.0","id":"Q2","method":"system.multicall","params":[[)"
              R"({"methodName":"aria2.getVersion","params":["token:S"]},)"
              R"({"methodName":"aria2.tellActive","params":["token:S"]}]]})");
}

TEST_F(Aria2ClientTest, FailuresEndInQErrorAndAreKeptAsExecMsg)
{
    struct Case {
        const char *name;
        QByteArray reply;
        QString msg;  // expected "msg"; empty: aria2's error answer itself
    } cases[] = {
        {"status 500", httpResponse(500, "boom"), "StatusCode:500"},
        {"status 404", httpResponse(404, ""), "StatusCode:404"},
        {"empty body", httpResponse(200, ""), "ResponseSize = 0"},
        {"error answer on 400",
         httpResponse(400, R"({"id":"q","jsonrpc":"2.0","error":{"code":1,"message":"Unauthorized"}})"), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The handler holds `c` by reference, which works because the server is gone before the
        // loop moves to the next case.
        CannedHttpServer server([&](const QByteArray &, const QByteArray &) { return c.reply; });
        pointAt(server.port());
        // Set again for each case, so a text kept by the case before cannot pass for this one's.
        setting::LastRpcError.set("before");
        Aria2Client z(rt);
        // Two calls are queued to show that one failed request drops the whole queue, not just its
        // first entry.
        z.getVersion();
        z.tellActive();
        EXPECT_FALSE(z.Exec());
        EXPECT_TRUE(z.results().isEmpty());
        EXPECT_TRUE(z.queuedCalls().isEmpty());
        // The client only reports; the caller keeps the text.
        EXPECT_EQ(setting::LastRpcError.value(), "before");
        // Stores the text if the request failed to get through, as with "StatusCode:500". After an
        // error answer from aria2 itself it leaves the setting at "before".
        KeepRpcFailure(z);
        if (!c.msg.isEmpty()) {
            JsonNode expected = JsonNode::object();
            expected.add("msg", c.msg);
            EXPECT_EQ(z.lastError().toJson(), expected.toJson());
            EXPECT_TRUE(z.sendFailed());
            EXPECT_EQ(z.failureText(), c.msg);
            EXPECT_EQ(setting::LastRpcError.value(), c.msg);
        } else {
            // The body counts here although the status is 400: lastError holds aria2's entire
            // answer, not a "StatusCode:400" message.
            EXPECT_EQ(z.lastError().text("error/message"), "Unauthorized");
            EXPECT_EQ(z.lastError().text("jsonrpc"), "2.0");
            EXPECT_FALSE(z.sendFailed());
            EXPECT_EQ(setting::LastRpcError.value(), "before");
        }
    }
}

TEST_F(Aria2ClientTest, ConnectionRefusedIsReportedNotThrown)
{
    const quint16 port = testenv::freePort();
    pointAt(port);
    Aria2Client z(rt);
    z.getVersion();
    EXPECT_FALSE(z.Exec());
    // The wording is left open; what matters is that lastError, failureText and the kept setting
    // all give the same text.
    const QString msg = z.lastError().text("msg");
    EXPECT_FALSE(msg.isEmpty());
    EXPECT_EQ(z.failureText(), msg);
    KeepRpcFailure(z);
    EXPECT_EQ(setting::LastRpcError.value(), msg);
}

TEST_F(Aria2ClientTest, CallersKeepTheTextOfARequestThatCouldNotBeSent)
{
    pointAt(testenv::freePort());
    setting::LastRpcError.set("before");
    Aria2Requests requests(rt);
    // Two layers: the outer optional is empty if the task did not finish in time, the inner one if
    // it finished without a status. The test wants the first filled and the second empty.
    const std::optional<std::optional<JsonNode>> status =
        testenv::awaitTask(LoadTorrentStatus(requests, "2089b05ecca3d829"));
    ASSERT_TRUE(status);
    EXPECT_FALSE(*status);
    // Both checks are needed: a setting that was merely cleared would also differ from "before".
    EXPECT_NE(setting::LastRpcError.value(), "before");
    EXPECT_FALSE(setting::LastRpcError.value().isEmpty());
}

TEST_F(Aria2ClientTest, ShortOrUnreadableAnswersFail)
{
    // Each body comes with status 200, so the failure has to be found while reading the answer.
    struct Case {
        const char *name;
        QByteArray body;
    } cases[] = {
        {"fewer answers than calls", R"({"id":"q","jsonrpc":"2.0","result":[["OK"]]})"},
        {"not JSON", "hello"},
        {"no result", R"({"id":"q","jsonrpc":"2.0"})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CannedHttpServer server([&](const QByteArray &, const QByteArray &) { return httpResponse(200, c.body); });
        pointAt(server.port());
        Aria2Client z(rt);
        // Two calls make the one-element result of the first case too short. Its usable "OK" is
        // not kept either: results stay empty.
        z.saveSession();
        z.purgeDownloadResult();
        EXPECT_FALSE(z.Exec());
        EXPECT_TRUE(z.results().isEmpty());
    }
}

TEST_F(Aria2ClientTest, NothingIsSentWithoutServiceOrQueue)
{
    CannedHttpServer server([](const QByteArray &, const QByteArray &) {
        return httpResponse(200, R"({"id":"q","jsonrpc":"2.0","result":"OK"})");
    });
    Aria2Client z(rt);
    // A pid of 0 stands for no running service, even with a port that would answer. The client was
    // built before this line and still sees it, so it reads `rt` when used, not when constructed.
    pointAt(server.port(), 0);
    EXPECT_FALSE(z.serviceRuns());
    z.saveSession();
    EXPECT_FALSE(z.Exec());
    EXPECT_TRUE(z.queuedCalls().isEmpty());  // the queue is dropped even so

    pointAt(server.port());
    EXPECT_FALSE(z.Exec());  // empty queue
    EXPECT_EQ(server.bodies().size(), 0);

    z.saveSession();
    // The same client works again once the pid is set and a call is queued; the earlier refusals
    // leave nothing behind.
    EXPECT_TRUE(z.Exec());
    EXPECT_EQ(z.results().text("aria2.saveSession"), "OK");
    // The successful Exec used up the queue, so a repeat sends nothing and the server's count
    // stays at 1.
    EXPECT_FALSE(z.Exec());
    EXPECT_EQ(server.bodies().size(), 1);
}

TEST_F(Aria2ClientTest, OneConnectionServesEveryRequestOfAClient)
{
    CannedHttpServer server([](const QByteArray &, const QByteArray &) {
        return httpResponse(200, R"({"id":"q","jsonrpc":"2.0","result":"OK"})", true);
    });
    pointAt(server.port());
    // Built once, outside the loop, since the connection to be shared belongs to one client.
    Aria2Client z(rt);
    for (int i = 0; i < 3; ++i) {
        z.saveSession();
        ASSERT_TRUE(z.Exec());
    }
    EXPECT_EQ(server.bodies().size(), 3);
    EXPECT_EQ(server.connections(), 1);
}

// ExecList drops the method names that Exec files answers under. One answer becomes the result
// itself; several are joined by their form, so lists of 1, 2 and 0 entries give one list of 3, and
// objects pool their members.
TEST_F(Aria2ClientTest, ExecListLeavesTheAnswerItselfOrAllAnswersMerged)
{
    struct Case {
        const char *name;
        int calls;
        QByteArray body;
        std::string expected;
    } cases[] = {
        {"one object", 1, R"({"result":{"dir":"/d","max-concurrent-downloads":"5"}})",
         R"({"dir":"/d","max-concurrent-downloads":"5"})"},
        {"arrays in one list", 3, R"({"result":[[[{"gid":"1"}]],[[{"gid":"2"},{"gid":"3"}]],[[]]]})",
         R"([{"gid":"1"},{"gid":"2"},{"gid":"3"}])"},
        {"objects in one object", 2, R"({"result":[[{"a":"1"}],[{"b":"2","c":"3"}]]})",
         R"({"a":"1","b":"2","c":"3"})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CannedHttpServer server([&](const QByteArray &, const QByteArray &) { return httpResponse(200, c.body); });
        pointAt(server.port());
        Aria2Client z(rt);
        // The same method serves for all cases, even those answered with lists: the merge goes by
        // the number of calls and the form of the answers, not by the method.
        for (int i = 0; i < c.calls; ++i)
            z.getGlobalOption();
        ASSERT_TRUE(z.ExecList());
        EXPECT_EQ(z.results().toJson(), c.expected);
    }
}

TEST_F(Aria2ClientTest, TellAllAsksForEverythingInOneMulticall)
{
    CannedHttpServer server([](const QByteArray &, const QByteArray &) {
        return httpResponse(200, R"({"result":[[[]],[[]],[[]]]})");
    });
    pointAt(server.port());
    Aria2Client z(rt);
    // tellAll queues its three calls and sends them itself, so no Exec follows.
    ASSERT_TRUE(z.tellAll());
    JsonNode req = parsed(server.bodies().at(0));
    const JsonNode &calls = req["params"].at(0);
    ASSERT_EQ(calls.size(), 3);
    EXPECT_EQ(calls.at(0).text("methodName"), "aria2.tellActive");
    EXPECT_EQ(calls.at(1).text("methodName"), "aria2.tellWaiting");
    EXPECT_EQ(calls.at(1).integer("params/1"), 0);
    // Everything the service keeps (its max-download-result), not the first 2000.
    EXPECT_EQ(calls.at(1).integer("params/2"), 10000);
    EXPECT_EQ(calls.at(2).text("methodName"), "aria2.tellStopped");
    EXPECT_EQ(calls.at(2).integer("params/2"), 10000);
    const JsonNode &res = z.results();
    // Unlike ExecList, this keeps the answers apart under their method names, and an empty list
    // stays as an entry, so a caller can still tell the three groups from each other.
    ASSERT_EQ(res.size(), 3);
    EXPECT_EQ(res.nameAt(0), "aria2.tellActive");
    EXPECT_EQ(res.nameAt(1), "aria2.tellWaiting");
    EXPECT_EQ(res.nameAt(2), "aria2.tellStopped");
    EXPECT_TRUE(res.at(2).isArray());
}

TEST_F(Aria2ClientTest, APortServedByAnotherProcessGetsNoConnection)
{
    CannedHttpServer server([](const QByteArray &, const QByteArray &) {
        return httpResponse(200, R"({"id":"x","jsonrpc":"2.0","result":{"version":"1.36.0"}})");
    });
    // The service is another process; whoever listens on its port now is not it.
    QProcess service;
    // A live process that does not listen on the port: its pid is real, but the socket belongs to
    // this test. Its id can be read only once it has started.
    service.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(service.waitForStarted());
    pointAt(server.port(), quint32(service.processId()));

    Aria2Client z(rt);
    z.getVersion();
    EXPECT_FALSE(z.Exec());
    EXPECT_TRUE(z.lastError().text("msg").contains(QStringLiteral("not served by the aria2c service")))
        << z.lastError().toText().toStdString();
    // Stricter than having no bodies: the owner is checked before connecting, so the token never
    // reaches a foreign process.
    EXPECT_EQ(server.connections(), 0);
    EXPECT_TRUE(server.bodies().isEmpty());

    // The same port, served by the service's own socket, answers.
    pointAt(server.port());
    Aria2Client owned(rt);
    owned.getVersion();
    EXPECT_TRUE(owned.ExecList()) << owned.lastError().toText().toStdString();
    // Ended and waited for here, because QProcess warns when it is destroyed while its process
    // still runs.
    service.kill();
    service.waitForFinished();
}

TEST(Aria2ClientEndpoint, LoopbackIsPlainAnyOtherHostIsTls)
{
    EXPECT_EQ(rpcenvelope::Endpoint("127.0.0.1", 16800), "ws://127.0.0.1:16800/jsonrpc");
    EXPECT_EQ(rpcenvelope::Endpoint("rpc.example.org", 7929), "wss://rpc.example.org:7929/jsonrpc");
}

TEST(Aria2ClientRuntime, WithoutRuntimeObjectNothingIsSent)
{
    // A precondition on the other tests in this program: one that left its Runtime set would give
    // the default-built client a service to talk to.
    ASSERT_EQ(Runtime::instance(), nullptr);
    Aria2Client z;
    EXPECT_EQ(z.livePid(), 0u);
    z.getVersion();
    EXPECT_FALSE(z.Exec());
    // With no service to ask, Exec returns false and leaves no error, so an empty lastError does
    // not mean that the request went out.
    EXPECT_TRUE(z.lastError().isEmpty());
}
