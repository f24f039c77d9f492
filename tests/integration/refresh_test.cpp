// The refresh loop end to end against the program's own aria2c service: a download
// from a throttled loopback server seen live, then finished and announced once, and
// files forwarded by a later program start handed to the add routine.
#include "aria2/aria2service.h"
#include "common/settings/settingkeys.h"
#include "common/util/appstate.h"
#include "common/process/jobpool.h"
#include "common/util/prompts.h"
#include "common/settings/runtime.h"
#include "common/settings/settings.h"
#include "downloads/commands/adddownloads.h"
#include "downloads/store/downloadstore.h"
#include "downloads/refresh/refreshloop.h"
#include "downloads/refresh/showstatus.h"
#include "support/aria2_fixture.h"
#include "support/testenv.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

using namespace aria2test;

namespace {

// Drives RefreshLoop one pass at a time against a real aria2c and checks what reaches the store,
// the disk, the hooks and the action log. The fixture starts the service and builds the store; a
// test adds a download or forwards files, creates the loop with its hooks and calls pass() itself.
// The showStatus hook notes a PassSeen for the pass before the normal display step runs, so a test
// can look back over the whole course. RpcListData and AddFile are accessed under the store's
// mutex, and work queued for the UI thread arrives only once processEvents is called.
struct PassSeen
{
    QString status;
    qint64 speed = 0;
    QString remaining;
    bool notified = false;
    QString noticeText;
};

class RefreshLoopLive : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Clears the closing state before the loop is used, in case an earlier test in this
        // process left it set.
        SetAppClosing(false);
        // Points the tracker list at a free local port, so that the tests do not depend on an
        // outside server.
        setting::TrackersUrl.set(QStringLiteral("http://127.0.0.1:%1/none.txt").arg(testenv::freePort()));
        rt = std::make_unique<Runtime>();
        Runtime::setInstance(rt.get());
        exe = rt->ExecExe();
        ASSERT_TRUE(Aria2Service(*rt).start().valueOr(false));
        ASSERT_TRUE(rt->IsRunning);

        // These nodes are put in place before the store is built on root.
        for (const char *name : {"RpcListData", "Datalist", "DataSourceList", "DataShowlist"})
            root.add(name, JsonNode::object());
        store = std::make_unique<DownloadStore>(root);
        adder = std::make_unique<DownloadAdder>(*rt, *store, options);
    }

    void TearDown() override
    {
        // The loop goes first because it works on the runtime, the store and hooks that capture
        // this fixture.
        loop.reset();
        if (server) {
            server->kill();
            server->waitForFinished();
        }
        // Looks processes up by program path instead of by one remembered pid, because a test may
        // have had the service restarted under a new pid.
        for (const qint64 pid : processesOf(exe))
            stopProcess(pid);
        // Must happen before rt is destroyed with the fixture, or the global instance would point
        // to a dead object.
        Runtime::setInstance(nullptr);
    }

    // Serves `bytes` of data as /file.bin at `rate` bytes per second.
    QString serve(qint64 bytes, int rate)
    {
        QString url;
        server = serveThrottledFile(bytes, rate, &url);
        // EXPECT instead of ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns a QString.
        EXPECT_TRUE(server);
        return url;
    }

    void makeLoop(RefreshLoop::Hooks hooks)
    {
        // Replaces a showStatus hook set by the test, so the tests only pass the other hooks.
        hooks.showStatus = [this](JsonNode &result, const MergeOutcome &outcome) {
            PassSeen pass;
            pass.notified = outcome.notify;
            pass.noticeText = outcome.noticeText;
            for (int i = 0; i < result.size(); ++i) {
                const JsonNode &item = result.at(i);
                // Entries without a gid are passed over. Were there several downloads, the last
                // would win, so the recorded fields suit tests with a single one.
                if (item.text("gid").isEmpty())
                    continue;
                pass.status = item.text("_status");
                pass.speed = item.integer("_downloadSpeed");
                pass.remaining = item.text("_time");
            }
            seen << pass;
            ShowContext ctx;
            ctx.version = rt->Version;
            // Runs after the recording, so PassSeen holds the values as the loop delivered them.
            ShowStatusPass(result, *store, *rt, ctx);
        };
        loop = std::make_unique<RefreshLoop>(*rt, *store, std::move(hooks));
    }

    QString record(const QString &gid, const QString &key) { return store->GetItemRecord(gid, key); }

    // Adds one link to an empty list; its gid, empty when the list did not get one entry.
    QString addOne(const QString &url)
    {
        JsonNode items = JsonNode::object();
        items.add("0", url);
        EXPECT_TRUE(testenv::awaitTask(adder->AddDownloads(items)));
        std::lock_guard lock(store->mutex());
        return store->RpcListData().size() == 1 ? store->RpcListData().nameAt(0) : QString();
    }

    // Declared before scoped, which is built on it, so that it also outlives it.
    ScriptedPrompts prompts;
    ScopedPrompts scoped{prompts};
    // Members are destroyed in reverse order, so the loop, adder and store go before the runtime
    // they refer to.
    std::unique_ptr<Runtime> rt;
    QString exe;
    JsonNode root = JsonNode::object();
    JsonNode options = JsonNode::object();
    std::unique_ptr<DownloadStore> store;
    std::unique_ptr<DownloadAdder> adder;
    std::unique_ptr<QProcess> server;
    std::unique_ptr<RefreshLoop> loop;
    QList<PassSeen> seen;
};

} // namespace

TEST_F(RefreshLoopLive, ADownloadIsSeenLiveThenDoneAndAnnouncedOnce)
{
    // 6 MiB at 2 MiB per second take about three seconds; with 700 ms between passes, several of
    // them see the download under way.
    const QString url = serve(6 * 1024 * 1024, 2 * 1024 * 1024);
    const QString gid = addOne(url);
    ASSERT_FALSE(gid.isEmpty());
    EXPECT_EQ(record(gid, "uri"), url);
    makeLoop({});

    QElapsedTimer clock;
    clock.start();
    // The time bound ends the loop if the download never finishes; the status check after it then
    // fails.
    while (record(gid, "isDone") != "1" && clock.elapsed() < 30000) {
        ASSERT_TRUE(loop->pass());
        QThread::msleep(700);
    }
    ASSERT_EQ(record(gid, "status"), "Done");

    // Seen moving: an averaged speed and a remaining time while it was live.
    bool live = false;
    for (const PassSeen &p : seen)
        if (p.status == "Live" && p.speed > 0 && !p.remaining.isEmpty())
            live = true;
    EXPECT_TRUE(live);

    // Later passes keep the finished record as it was and announce nothing more.
    const QString frozen = record(gid, "completedLength");
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(loop->pass());
    EXPECT_EQ(record(gid, "completedLength"), frozen);
    EXPECT_EQ(record(gid, "DirPath"), rt->InitialDir() + "/file.bin");
    // Counts over all recorded passes, the two after the finish included, so a repeated
    // announcement would give more than 1.
    int notices = 0;
    for (const PassSeen &p : seen)
        if (p.notified) {
            ++notices;
            EXPECT_EQ(p.noticeText, " 文件下载成功!");
        }
    EXPECT_EQ(notices, 1);
    // The store on disk holds the finished record.
    JsonNode saved;
    ASSERT_TRUE(saved.loadFile(rt->RpcListDataPath));
    EXPECT_EQ(saved.text(gid.toStdString() + "/isDone"), "1");
}

TEST_F(RefreshLoopLive, ForwardedFilesAreHandedToTheAddRoutine)
{
    JsonNode handed;
    RefreshLoop::Hooks hooks;
    hooks.addDownloads = [&](const JsonNode &files) { handed = files; };
    makeLoop(std::move(hooks));
    {
        std::lock_guard lock(store->mutex());
        rt->AddFile() = JsonNode::fromJson(R"({"0":"http://127.0.0.1:9/a","1":"/tmp/b.torrent"})");
    }
    ASSERT_TRUE(loop->pass());
    QCoreApplication::processEvents();  // the add runs on the UI thread
    EXPECT_EQ(handed.toJson(), R"({"0":"http://127.0.0.1:9/a","1":"/tmp/b.torrent"})");
    std::lock_guard lock(store->mutex());
    // The list is emptied by the hand-over, so a later pass does not add the same files again.
    EXPECT_EQ(rt->AddFile().size(), 0);
}

TEST_F(RefreshLoopLive, ForwardedFilesWaitWhileAFileChoiceIsOpen)
{
    int handed = 0;
    // Atomic because the closer thread writes it while the pass reads it.
    std::atomic<bool> choosing{true};
    RefreshLoop::Hooks hooks;
    hooks.addDownloads = [&](const JsonNode &) { ++handed; };
    hooks.fileChoiceOpen = [&] { return choosing.load(); };
    makeLoop(std::move(hooks));
    {
        std::lock_guard lock(store->mutex());
        rt->AddFile() = JsonNode::fromJson(R"({"0":"http://127.0.0.1:9/a"})");
    }
    // The dialog closes a little later; the pass waits for it, then hands the files over.
    std::thread closer([&] {
        QThread::msleep(600);
        choosing = false;
    });
    // The pass blocks this thread while it waits, which is why the choice has to be closed from
    // another one.
    ASSERT_TRUE(loop->pass());
    closer.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(handed, 1);
}

TEST_F(RefreshLoopLive, AFailedSaveIsReportedOnceAndRetriedUntilItSucceeds)
{
    QStringList reported;
    // The pool is shared by the whole process and the handler captures a local list, so it is
    // cleared at the end of the test.
    JobPool::instance().setErrorHandler([&](const QString &message) { reported << message; });
    makeLoop({});
    ASSERT_TRUE(testenv::awaitTask(adder->AddDownloads(JsonNode::fromJson(R"({"0":"http://127.0.0.1:9/never.bin"})"))));
    std::string gid;
    {
        std::lock_guard lock(store->mutex());
        ASSERT_GE(store->RpcListData().size(), 1);
        gid = store->RpcListData().keyAt(0);
    }

    // A folder where the store file belongs: every save fails.
    QFile::remove(rt->RpcListDataPath);
    ASSERT_TRUE(QDir().mkpath(rt->RpcListDataPath));
    // Three failing passes with one report expected: the first failure is announced and the
    // repeats stay silent.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(loop->pass());
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(reported.size(), 1);
    EXPECT_TRUE(reported[0].contains(rt->RpcListDataPath)) << reported[0].toStdString();
    EXPECT_TRUE(rt->Action().text("RecordSave").startsWith("failed: "));

    // The way clears: the next pass writes the records and the log says so.
    ASSERT_TRUE(QDir().rmdir(rt->RpcListDataPath));
    ASSERT_TRUE(loop->pass());
    QCoreApplication::processEvents();
    JsonNode saved;
    ASSERT_TRUE(saved.loadFile(rt->RpcListDataPath));
    EXPECT_EQ(saved.text(gid + "/uri"), "http://127.0.0.1:9/never.bin");
    EXPECT_EQ(rt->Action().text("RecordSave"), "recovered");
    // The recovery goes to the action log only and must not reach the error handler.
    EXPECT_EQ(reported.size(), 1);
    JobPool::instance().setErrorHandler({});
}

TEST_F(RefreshLoopLive, AServiceKilledMidDownloadIsRestartedAndTheDownloadResumesUnderItsGid)
{
    const qint64 size = 4 * 1024 * 1024;
    // 4 MiB at 1 MiB per second last about four seconds, which leaves time to kill the service in
    // the middle.
    const QString url = serve(size, 1024 * 1024);
    const QString gid = addOne(url);
    ASSERT_FALSE(gid.isEmpty());
    JsonNode handed;
    RefreshLoop::Hooks hooks;
    hooks.restartService = [&]() -> QCoro::Task<Result<bool>> { co_return Aria2Service(*rt).startOnFreePort(); };
    hooks.addDownloads = [&](const JsonNode &files) { handed = files; };
    makeLoop(std::move(hooks));

    // Under way, then the service dies as in a crash (no chance to save anything).
    QElapsedTimer clock;
    clock.start();
    // Looks at the latest pass only, so it tells whether data is flowing now and not whether it
    // ever did.
    const auto moving = [&] { return !seen.isEmpty() && seen.last().status == "Live" && seen.last().speed > 0; };
    while (!moving() && clock.elapsed() < 10000) {
        ASSERT_TRUE(loop->pass());
        QThread::msleep(300);
    }
    ASSERT_TRUE(moving());
    ASSERT_NE(record(gid, "isDone"), "1");
    const qint64 crashed = rt->livePid;
    ASSERT_NE(crashed, 0);
    ASSERT_EQ(::kill(pid_t(crashed), SIGKILL), 0);
    // The process must be gone before the next pass, or the loop might still find the old service
    // alive.
    ASSERT_TRUE(testprocess::waitGone(crashed));
    // A forward that arrives meanwhile waits for the service instead of being lost.
    {
        std::lock_guard lock(store->mutex());
        rt->AddFile() = JsonNode::fromJson(R"({"0":"http://127.0.0.1:9/later.bin"})");
    }

    // One pass has to do both: restart the service first, then hand over the waiting file.
    ASSERT_TRUE(loop->pass());
    QCoreApplication::processEvents();  // the log and the hand-over run on the UI thread
    ASSERT_TRUE(rt->IsRunning);
    EXPECT_NE(qint64(rt->livePid), crashed);
    EXPECT_TRUE(rt->Action().text("ServiceRestart1").contains("restarted as pid")) << rt->Action().toJson();
    EXPECT_EQ(handed.toJson(), R"({"0":"http://127.0.0.1:9/later.bin"})");

    // The same gid goes on to the end, and nothing else appeared in the list.
    while (record(gid, "isDone") != "1" && clock.elapsed() < 40000) {
        ASSERT_TRUE(loop->pass());
        QThread::msleep(500);
    }
    EXPECT_EQ(record(gid, "status"), "Done");
    EXPECT_EQ(QFileInfo(rt->InitialDir() + "/file.bin").size(), size);
    std::lock_guard lock(store->mutex());
    EXPECT_EQ(store->RpcListData().size(), 1);
}

TEST_F(RefreshLoopLive, AServiceThatCannotBeRestartedIsGivenUpAfterThreeTries)
{
    int tries = 0;
    RefreshLoop::Hooks hooks;
    hooks.restartService = [&]() -> QCoro::Task<Result<bool>> {
        ++tries;
        // The text of this error has to turn up in the log entry of the failed attempt.
        co_return fail(QStringLiteral("1001:no aria2c"));
    };
    makeLoop(std::move(hooks));
    // A pass with the service still running comes first, so the kill below is a loss seen by a
    // loop already at work.
    ASSERT_TRUE(loop->pass());
    const qint64 pid = rt->livePid;
    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
    ASSERT_TRUE(testprocess::waitGone(pid));
    // Six passes are more than the three permitted tries, so a loop that did not give up would
    // push the count past 3.
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(loop->pass());
    QCoreApplication::processEvents();
    EXPECT_EQ(tries, 3);
    // Giving up clears the wish for a service, the state that keeps later passes from trying
    // again.
    EXPECT_FALSE(rt->ServiceWanted);
    EXPECT_TRUE(rt->Action().text("ServiceRestart3").contains("restart failed: 1001:no aria2c"));
    EXPECT_TRUE(rt->Action().text("ServiceRestart").startsWith("gave up"));
}

TEST_F(RefreshLoopLive, AServiceStoppedOnPurposeIsNotRestarted)
{
    int tries = 0;
    RefreshLoop::Hooks hooks;
    // The comma expression counts the call and then returns true, so even a restart that succeeds
    // would show up in tries.
    hooks.restartService = [&]() -> QCoro::Task<Result<bool>> { co_return ++tries, true; };
    makeLoop(std::move(hooks));
    ASSERT_TRUE(loop->pass());
    // Ends the service through its own stop() and not by a signal, which is how the loop can tell
    // a wanted end from a crash.
    ASSERT_TRUE(Aria2Service(*rt).stop());
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(loop->pass());
    EXPECT_EQ(tries, 0);
    EXPECT_FALSE(rt->IsRunning);
}
