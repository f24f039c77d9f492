// The refresh driven by aria2's notifications against a real aria2c: after every step of
// a scripted session the event-driven loop's view of aria2's lists, its records and its
// published items equal those of a full poll of the same aria2c, taken right after.
// Steps cover adds of every kind, pause and unpause, queue moves, completion, an error,
// removal, purge, changes made by another RPC client, and a lost notification socket.
#include "aria2/aria2client.h"
#include "aria2/aria2eventlistener.h"
#include "aria2/aria2service.h"
#include "common/util/appstate.h"
#include "common/settings/runtime.h"
#include "common/settings/settingkeys.h"
#include "downloads/store/downloadstore.h"
#include "downloads/refresh/refreshloop.h"
#include "downloads/refresh/showstatus.h"
#include "support/aria2_fixture.h"
#include "support/bencode.h"
#include "support/testenv.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <set>

#include <gtest/gtest.h>

using namespace aria2test;

namespace {

// Numbers that move while a download runs: two polls a moment apart differ in them.
bool isMoving(std::string_view key)
{
    static const std::set<std::string_view> moving{"completedLength", "downloadSpeed", "uploadSpeed",
                                                  "uploadLength",    "connections",   "numSeeders",
                                                  "bitfield",        "verifiedLength"};
    return moving.count(key) > 0;
}

JsonNode steady(const JsonNode &node)
{
    if (!node.isContainer())
        return node;
    JsonNode out = node.isObject() ? JsonNode::object() : JsonNode::array();
    for (int i = 0; i < node.size(); ++i) {
        if (node.isObject() && isMoving(node.keyAt(i)))
            continue;
        if (node.isObject())
            out.add(node.keyAt(i), steady(node.at(i)));
        else
            out.append(steady(node.at(i)));
    }
    return out;
}

// The published items in order, each as gid and status.
QStringList publishedItems(DownloadStore &store)
{
    std::lock_guard lock(store.mutex());
    QStringList out;
    const JsonNode &live = store.DatalistJson();
    for (int i = 0; i < live.size(); ++i)
        out << live.nameAt(i) + u'=' + live.at(i).text("_status");
    return out;
}

std::string recordsOf(DownloadStore &store)
{
    std::lock_guard lock(store.mutex());
    return steady(store.RpcListData()).toJson(true);
}

class EventRefresh : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (installedProgram("aria2c").isEmpty())
            GTEST_SKIP() << "aria2c not installed";
        SetAppClosing(false);
        setting::TrackersUrl.set(QStringLiteral("http://127.0.0.1:%1/none.txt").arg(testenv::freePort()));
        // The periodic full read must not hide a fault of the event-driven passes.
        setting::FullRefreshSeconds.set(3600);
        rt = std::make_unique<Runtime>();
        Runtime::setInstance(rt.get());
        exe = rt->ExecExe();
        ASSERT_TRUE(Aria2Service(*rt).start().valueOr(false));
        for (JsonNode *root : {&eventsRoot, &fullRoot})
            for (const char *name : {"RpcListData", "Datalist", "DataSourceList", "DataShowlist"})
                root->add(name, JsonNode::object());
        eventsStore = std::make_unique<DownloadStore>(eventsRoot);
        fullStore = std::make_unique<DownloadStore>(fullRoot);

        RefreshLoop::Hooks hooks;
        hooks.showStatus = [this](JsonNode &result, const MergeOutcome &) {
            ++publishes;
            lastShown = ShowStatusPass(result, *eventsStore, *rt, ShowContext{});
        };
        loop = std::make_unique<RefreshLoop>(*rt, *eventsStore, std::move(hooks));
        loop->setEventListener(&listener);

        const QString www = testenv::freshDir("www");
        QFile big(www + "/big.bin");
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        big.write(QByteArray(4 << 20, 'b'));
        big.close();
        QFile small(www + "/small.bin");
        ASSERT_TRUE(small.open(QIODevice::WriteOnly));
        small.write(QByteArray(1000, 's'));
        small.close();
        const quint16 port = testenv::freePort();
        server = startThrottledServer(www, port, 20000, 120);
        ASSERT_TRUE(server);
        base = QStringLiteral("http://127.0.0.1:%1").arg(port);
        downloads = testenv::freshDir("downloads");

        // Someone else with the service's address and secret, whose requests the
        // program does not see.
        other.rpcSecret = rt->rpcSecret;
        other.livePort = rt->livePort.load();
        other.livePid = rt->livePid.load();
        other.IsRunning = true;
        // Room for every download of the session to run at once.
        call(other, [](Aria2Client &z) {
            JsonNode conf = JsonNode::object();
            conf.add("max-concurrent-downloads", "20");
            conf.add("optimize-concurrent-downloads", "false");
            z.changeGlobalOption(conf);
        });
    }

    void TearDown() override
    {
        loop.reset();
        if (server) {
            server->kill();
            server->waitForFinished();
        }
        for (const qint64 pid : processesOf(exe))
            stopProcess(pid);
        Runtime::setInstance(nullptr);
    }

    JsonNode options(bool paused = false) const
    {
        JsonNode o = JsonNode::object();
        o.add("dir", downloads);
        if (paused)
            o.add("pause", "true");
        return o;
    }

    // Sends one request as `who`; the answer (a gid for adds).
    QString call(RuntimeState &who, const std::function<void(Aria2Client &)> &queue)
    {
        Aria2Client z(who);
        queue(z);
        EXPECT_TRUE(z.Exec()) << z.lastError().toText().toStdString();
        return z.results().size() == 1 ? z.results().at(0).toString() : QString();
    }
    QString addUri(RuntimeState &who, const QString &url, bool paused = false)
    {
        return call(who, [&](Aria2Client &z) { z.addUri(url, options(paused), 100000); });
    }

    std::string fullPollLists(JsonNode *keep = nullptr)
    {
        Aria2Client z(*rt);
        EXPECT_TRUE(z.tellAll());
        const std::string text = steady(z.results()).toJson(true);
        if (keep)
            *keep = std::move(z.results());
        return text;
    }

    // Lets notifications arrive, then runs one event-driven pass between two full polls.
    // When the two polls agree, aria2 stood still meanwhile and the pass's view must
    // equal them; when they differ (a download finished just then), it is tried again.
    void expectSameAsFullPoll(const char *step)
    {
        SCOPED_TRACE(step);
        testenv::pumpUntil([] { return false; }, 400);
        for (int attempt = 0; attempt < 5; ++attempt) {
            QCoreApplication::processEvents();
            const std::string before = fullPollLists();
            ASSERT_TRUE(loop->pass());
            kinds << loop->lastPassKind();
            JsonNode result;
            const std::string after = fullPollLists(&result);
            if (before != after) {
                testenv::pumpUntil([] { return false; }, 300);
                continue;
            }
            EXPECT_EQ(steady(loop->eventPoll().mirror().results()).toJson(true), after);
            MergeStatus(result, *fullStore);
            ShowStatusPass(result, *fullStore, *rt, ShowContext{});
            EXPECT_EQ(publishedItems(*eventsStore), publishedItems(*fullStore));
            EXPECT_EQ(recordsOf(*eventsStore), recordsOf(*fullStore));
            return;
        }
        ADD_FAILURE() << "aria2 never stood still";
    }

    bool sawEventPass() const
    {
        return kinds.contains(RefreshLoop::PassKind::Events) || kinds.contains(RefreshLoop::PassKind::Unchanged);
    }

    std::unique_ptr<Runtime> rt;
    RuntimeState other;
    QString exe, base, downloads;
    JsonNode eventsRoot = JsonNode::object();
    JsonNode fullRoot = JsonNode::object();
    std::unique_ptr<DownloadStore> eventsStore, fullStore;
    Aria2EventListener listener;
    std::unique_ptr<RefreshLoop> loop;
    std::unique_ptr<QProcess> server;
    QList<RefreshLoop::PassKind> kinds;
    int publishes = 0;
    ShowOutcome lastShown;
};

} // namespace

TEST_F(EventRefresh, EveryStepEqualsAFullPoll)
{
    // The listener connects; the first pass reads everything.
    ASSERT_TRUE(loop->pass());
    ASSERT_TRUE(testenv::pumpUntil([&] { return listener.isConnected(); }));
    expectSameAsFullPoll("start");

    const QString slow = addUri(*rt, base + "/big.bin?1");
    expectSameAsFullPoll("add a throttled download");

    const QString torrentPath = downloads + "/one.torrent";
    ASSERT_TRUE(bencode::writeFile(torrentPath, bencode::singleFileTorrent("one.bin")));
    call(*rt, [&](Aria2Client &z) { z.addTorrent(torrentPath, options()); });
    call(*rt, [&](Aria2Client &z) {
        z.addUri(QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567"), options(), 100000);
    });
    expectSameAsFullPoll("add a torrent and a magnet");

    call(*rt, [&](Aria2Client &z) { z.forcePause(slow); });
    expectSameAsFullPoll("pause");
    call(*rt, [&](Aria2Client &z) { z.unpause(slow); });
    expectSameAsFullPoll("unpause");

    const QString q1 = addUri(*rt, base + "/big.bin?q1", true);
    const QString q2 = addUri(*rt, base + "/big.bin?q2", true);
    const QString q3 = addUri(*rt, base + "/big.bin?q3", true);
    expectSameAsFullPoll("queue three paused downloads");
    call(*rt, [&](Aria2Client &z) { z.changePosition(q3, 0, QStringLiteral("POS_SET")); });
    expectSameAsFullPoll("move in the queue");

    // From here on the steps are aria2's own doing or another client's: only
    // notifications and counts tell the loop.
    kinds.clear();
    const QString done = addUri(other, base + "/small.bin?done");
    expectSameAsFullPoll("a download completes (added by another client)");
    addUri(other, QStringLiteral("http://127.0.0.1:%1/fails").arg(testenv::freePort()));
    expectSameAsFullPoll("a download fails (added by another client)");
    addUri(other, base + "/big.bin?theirs", true);
    expectSameAsFullPoll("another client queues a paused download");
    call(other, [&](Aria2Client &z) { z.forceRemove(q2); });
    expectSameAsFullPoll("another client removes a waiting download");
    EXPECT_TRUE(sawEventPass()) << "every step read the lists in full";
    for (RefreshLoop::PassKind kind : std::as_const(kinds))
        EXPECT_NE(kind, RefreshLoop::PassKind::Full) << "another client's change needed a full read";

    call(other, [&](Aria2Client &z) { z.removeDownloadResult(done); });
    expectSameAsFullPoll("another client removes a result");

    // Our own removal and purge.
    call(*rt, [&](Aria2Client &z) { z.forceRemove(slow); });
    expectSameAsFullPoll("remove");
    call(*rt, [&](Aria2Client &z) { z.purgeDownloadResult(); });
    expectSameAsFullPoll("purge");

    // The notification socket goes away; what happens meanwhile is found by the full
    // read that follows its return.
    listener.follow(0, 0);
    addUri(other, QStringLiteral("http://127.0.0.1:%1/fails-too").arg(testenv::freePort()));
    call(other, [&](Aria2Client &z) { z.forceRemove(q1); });
    testenv::pumpUntil([] { return false; }, 500);
    kinds.clear();
    listener.follow(quint32(rt->livePid.load()), quint16(rt->livePort.load()));
    ASSERT_TRUE(testenv::pumpUntil([&] { return listener.isConnected(); }));
    expectSameAsFullPoll("after the socket came back");
    EXPECT_EQ(kinds.value(0), RefreshLoop::PassKind::Full);
}

TEST_F(EventRefresh, APassThatLearnedNothingPublishesNothing)
{
    addUri(*rt, base + "/big.bin?idle", true);
    ASSERT_TRUE(loop->pass());
    ASSERT_TRUE(testenv::pumpUntil([&] { return listener.isConnected(); }));
    testenv::pumpUntil([] { return false; }, 300);
    ASSERT_TRUE(loop->pass());  // the first complete take: still a full read
    const int before = publishes;
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        ASSERT_TRUE(loop->pass());
        EXPECT_EQ(loop->lastPassKind(), RefreshLoop::PassKind::Unchanged);
    }
    EXPECT_EQ(publishes, before);

    // A running download's numbers are news every pass.
    addUri(other, base + "/big.bin?moving");
    testenv::pumpUntil([] { return false; }, 1200);
    ASSERT_TRUE(loop->pass());
    EXPECT_EQ(loop->lastPassKind(), RefreshLoop::PassKind::Events);
    EXPECT_EQ(publishes, before + 1);
}

TEST_F(EventRefresh, WithoutTheSocketEveryPassReadsEverything)
{
    ASSERT_TRUE(loop->pass());  // points the listener at the service
    ASSERT_TRUE(testenv::pumpUntil([&] { return listener.isConnected(); }));
    listener.follow(0, 0);  // the socket is gone and stays gone
    const QString gid = addUri(other, base + "/small.bin?alone");
    for (int i = 0; i < 3; ++i) {
        testenv::pumpUntil([] { return false; }, 200);
        ASSERT_TRUE(loop->pass());
        EXPECT_EQ(loop->lastPassKind(), RefreshLoop::PassKind::Full);
    }
    // (The service keeps the earlier tests' downloads in its session.)
    EXPECT_TRUE(publishedItems(*eventsStore).contains(gid + QStringLiteral("=Done")));
}

TEST_F(EventRefresh, EveryDownloadAriaHoldsIsListedAndCounted)
{
    // More waiting and more stopped downloads than a list read used to take (2000 each):
    // paused ones, and ones that fail at once (nothing listens there). (The service also
    // holds what the earlier tests left in its session.)
    const QString closed = QStringLiteral("http://127.0.0.1:%1/").arg(testenv::freePort());
    constexpr int perList = 2100;
    call(*rt, [&](Aria2Client &z) {
        for (int i = 0; i < perList; ++i)
            z.addUri(closed + QStringLiteral("p%1").arg(i), options(true), 1000000);
    });
    call(*rt, [&](Aria2Client &z) {
        for (int i = 0; i < perList; ++i)
            z.addUri(closed + QStringLiteral("f%1").arg(i), options(), 1000000);
    });
    // What aria2 holds, by its own counts.
    const auto held = [&] {
        Aria2Client z(*rt);
        z.getGlobalStat();
        if (!z.ExecList())
            return JsonNode();
        return z.results();
    };
    ASSERT_TRUE(testenv::pumpUntil([&] { return held().integer("numStopped") >= perList; }, 120000));
    const auto total = [&] {
        const JsonNode stat = held();
        return int(stat.integer("numActive") + stat.integer("numWaiting") + stat.integer("numStopped"));
    };

    ASSERT_TRUE(loop->pass());
    ASSERT_TRUE(testenv::pumpUntil([&] { return listener.isConnected(); }));
    const int all = total();
    EXPECT_GE(all, 2 * perList);
    EXPECT_EQ(lastShown.allCount, all);
    EXPECT_GE(lastShown.othCount, perList);
    EXPECT_GE(lastShown.doneCount, perList);
    EXPECT_TRUE(lastShown.statusLine.contains(QStringLiteral(" 任务:%1进行:").arg(all)))
        << lastShown.statusLine.toStdString();
    EXPECT_EQ(publishedItems(*eventsStore).size(), all);

    // One more, learned from aria2's notification: still every one.
    addUri(*rt, closed + QStringLiteral("more"), true);
    testenv::pumpUntil([] { return false; }, 400);
    QCoreApplication::processEvents();
    ASSERT_TRUE(loop->pass());
    EXPECT_EQ(lastShown.allCount, all + 1);
    EXPECT_TRUE(lastShown.statusLine.contains(QStringLiteral(" 任务:%1进行:").arg(all + 1)))
        << lastShown.statusLine.toStdString();
}
