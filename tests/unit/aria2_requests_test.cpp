// Requests to aria2 off the calling thread: answers come back on the calling thread in
// the order sent while its event loop keeps turning; a service that never answers fails
// at the short time limit with a clear reason, which a list command's notice gives; a
// request in flight ends with its owner.
#include "aria2/aria2client.h"
#include "aria2/aria2requests.h"
#include "common/util/prompts.h"
#include "common/settings/runtime.h"
#include "common/settings/settingkeys.h"
#include "downloads/commands/adddownloads.h"
#include "downloads/commands/downloadactions.h"
#include "downloads/store/downloadstore.h"
#include "downloads/refresh/servicestatustext.h"
#include "support/aria2_fixture.h"
#include "support/testenv.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using aria2test::CannedHttpServer;
using aria2test::httpResponse;
using aria2test::PortSquatter;

namespace {

// Ticks every millisecond on the calling thread and keeps the gaps between two ticks.
// A thread that waited for a request would show one gap as long as the request; the
// machine is shared, so the scheduler may now and then delay a tick on its own.
class LoopWatch
{
public:
    static constexpr qint64 LateMs = 20;

    LoopWatch()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 gap = m_sinceTick.restart();
            m_longest = std::max(m_longest, gap);
            m_late += gap > LateMs ? 1 : 0;
            ++m_ticks;
        });
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.start(1);
        m_sinceTick.start();
    }
    qint64 longestGapMs() const { return m_longest; }
    int ticks() const { return m_ticks; }
    // The loop kept turning: it ticked, and no gap came near `requestMs`, the time one
    // request takes (gaps over LateMs are the scheduler's doing on a busy machine).
    bool keptTurning(int minTicks, qint64 requestMs) const { return m_ticks >= minTicks && m_longest < requestMs; }
    int late() const { return m_late; }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    qint64 m_longest = 0;
    int m_late = 0;
    int m_ticks = 0;
};

class Aria2RequestsTest : public ::testing::Test
{
protected:
    // The canned servers run inside this process, which therefore owns their sockets.
    void pointAt(quint16 port)
    {
        rt.livePort = port;
        rt.livePid = quint32(QCoreApplication::applicationPid());
        rt.liveHost = QStringLiteral("127.0.0.1");
    }

    RuntimeState rt;
};

} // namespace

TEST_F(Aria2RequestsTest, AnswersComeBackOnTheCallingThreadInOrderWhileItsLoopTurns)
{
    CannedHttpServer server([](const QByteArray &, const QByteArray &body) {
        QThread::msleep(150);  // aria2 busy for a while
        const QByteArray version = body.contains("getVersion") ? "1.36.0" : "other";
        return httpResponse(200, R"({"id":"x","jsonrpc":"2.0","result":{"version":")" + version + R"("}})", true);
    });
    pointAt(server.port());
    Aria2Requests requests(rt);
    QList<QString> order;
    const auto send = [&](const char *tag, bool version) -> QCoro::Task<> {
        Aria2Client z(rt);
        if (version)
            z.getVersion();
        else
            z.getGlobalStat();
        const Aria2Reply reply = co_await requests.execList(z);
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        EXPECT_TRUE(reply.ok) << reply.failure.toStdString();
        EXPECT_FALSE(reply.sendFailed);
        order << QString::fromLatin1(tag) + u'=' + reply.results.text("version");
    };

    LoopWatch watch;
    QCoro::Task<> first = send("a", true);
    QCoro::Task<> second = send("b", false);
    EXPECT_EQ(requests.pending(), 2);  // both sent, neither answered: the caller went on
    ASSERT_TRUE(testenv::awaitTask(std::move(first), 10000));
    ASSERT_TRUE(testenv::awaitTask(std::move(second), 10000));
    EXPECT_EQ(order, (QList<QString>{"a=1.36.0", "b=other"}));
    EXPECT_EQ(requests.pending(), 0);
    EXPECT_TRUE(watch.keptTurning(30, 150))
        << watch.late() << " of " << watch.ticks() << " ticks late, longest gap " << watch.longestGapMs();
}

TEST_F(Aria2RequestsTest, AServiceThatNeverAnswersFailsAtTheShortLimitWithItsReason)
{
    // Connections are taken (the kernel accepts them) and never answered.
    const quint16 port = testenv::freePort();
    PortSquatter silent(port);
    ASSERT_TRUE(silent.ok());
    pointAt(port);
    Aria2Requests requests(rt);
    Aria2Client z(rt);
    z.forcePause(QStringLiteral("0123456789abcdef"));

    LoopWatch watch;
    QElapsedTimer clock;
    clock.start();
    const std::optional<Aria2Reply> reply = testenv::awaitTask(requests.exec(z), 30000);
    const qint64 took = clock.elapsed();
    ASSERT_TRUE(reply.has_value());
    EXPECT_FALSE(reply->ok);
    EXPECT_TRUE(reply->sendFailed);
    EXPECT_TRUE(reply->failure.startsWith("aria2 did not answer within 10 s")) << reply->failure.toStdString();
    EXPECT_EQ(reply->error.text("msg"), reply->failure);
    EXPECT_GE(took, Aria2Requests::ShortTimeoutMs - 500);
    EXPECT_LT(took, Aria2Requests::ShortTimeoutMs + 3000);
    EXPECT_TRUE(watch.keptTurning(500, 500))
        << watch.late() << " of " << watch.ticks() << " ticks late, longest gap " << watch.longestGapMs();
}

TEST_F(Aria2RequestsTest, ARequestInFlightEndsWithItsOwnerAndNeverAnswers)
{
    const quint16 port = testenv::freePort();
    PortSquatter silent(port);
    ASSERT_TRUE(silent.ok());
    pointAt(port);
    auto requests = std::make_unique<Aria2Requests>(rt);
    Aria2Client z(rt);
    z.getVersion();
    bool answered = false;
    QCoro::Task<> waiting = [](Aria2Requests &r, Aria2Client &calls, bool &done) -> QCoro::Task<> {
        co_await r.exec(calls);
        done = true;
    }(*requests, z, answered);
    QThread::msleep(200);  // the request is out

    QElapsedTimer clock;
    clock.start();
    requests.reset();
    EXPECT_LT(clock.elapsed(), 3000);
    // The reply that would have come is dropped: the awaiting coroutine stays suspended.
    EXPECT_FALSE(testenv::awaitTask(std::move(waiting), 300));
    EXPECT_FALSE(answered);
}

TEST_F(Aria2RequestsTest, AListCommandToAServiceThatNeverAnswersSaysWhyInItsNotice)
{
    const quint16 port = testenv::freePort();
    PortSquatter silent(port);
    ASSERT_TRUE(silent.ok());
    Runtime runtime;
    runtime.livePort = port;
    runtime.livePid = quint32(QCoreApplication::applicationPid());
    runtime.liveHost = QStringLiteral("127.0.0.1");
    runtime.IsRunning = true;
    DownloadStore store;
    JsonNode downOptions = JsonNode::object();
    DownloadAdder adder(runtime, store, downOptions);
    DownloadActions actions(runtime, store, adder, {});
    ScriptedPrompts prompts;
    ScopedPrompts scope(prompts);
    setting::LastRpcError.set("before");

    const QString gid = QStringLiteral("0123456789abcdef");
    LoopWatch watch;
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(testenv::awaitTask(actions.run("itemStop", {gid}, {gid}), 30000));
    EXPECT_LT(clock.elapsed(), Aria2Requests::ShortTimeoutMs + 3000);
    EXPECT_TRUE(watch.keptTurning(500, 500))
        << watch.late() << " of " << watch.ticks() << " ticks late, longest gap " << watch.longestGapMs();

    const QStringList notices = prompts.texts("notice");
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].startsWith(gid + QStringLiteral("下载停止失败:\r\n"))) << notices[0].toStdString();
    EXPECT_TRUE(notices[0].contains("aria2 did not answer within 10 s")) << notices[0].toStdString();
    EXPECT_TRUE(setting::LastRpcError.value().startsWith("aria2 did not answer within 10 s"));
}

TEST_F(Aria2RequestsTest, TheServiceStatusPanelReadsTheSameOffTheThread)
{
    CannedHttpServer server([](const QByteArray &, const QByteArray &) {
        return httpResponse(
            200, R"({"id":"x","jsonrpc":"2.0","result":[[{"version":"1.36.0","enabledFeatures":["BitTorrent"]}],)"
                 R"([{"sessionId":"0a1b2c"}]]})", true);
    });
    Runtime runtime;
    runtime.livePort = server.port();
    runtime.livePid = quint32(QCoreApplication::applicationPid());
    runtime.liveHost = QStringLiteral("127.0.0.1");
    Aria2Requests requests(runtime);
    runtime.IsRunning = true;
    const QString blocking = ServiceStatusText::compose(runtime, QStringLiteral("Zorvik"));
    const std::optional<QString> awaited =
        testenv::awaitTask(ServiceStatusText::composeAsync(requests, runtime, QStringLiteral("Zorvik")));
    ASSERT_TRUE(awaited);
    EXPECT_EQ(awaited->toStdString(), blocking.toStdString());
    EXPECT_TRUE(blocking.contains("1.36.0")) << blocking.toStdString();
}
