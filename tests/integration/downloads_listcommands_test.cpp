// The download list's commands against a real aria2c on loopback: removal with the
// download's own files (HTTP and a multi-file torrent), pause and continue (menu, Enter,
// all), re-download with the saved options, the move to a redirected disk root, and the
// purge (while another tab shows, and with the service gone).
#include "downloads/adddownloads.h"
#include "downloads/downloadactions.h"
#include "downloads/downloadstore.h"
#include "downloads/refreshpass.h"
#include "downloads/showstatus.h"

#include "aria2/aria2client.h"
#include "common/prompts.h"
#include "common/runtime.h"
#include "common/settingkeys.h"
#include "platform/mountroot.h"
#include "support/aria2_fixture.h"
#include "support/testenv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace aria2test;

namespace {

bool writeFile(const QString &path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(QByteArray(int(size), 'z')) == size;
}

class ListCommandsLive : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (installedProgram("aria2c").isEmpty() || installedProgram("mktorrent").isEmpty())
            GTEST_SKIP() << "aria2c or mktorrent not installed";
        downDir = testenv::freshDir("downloads");
        pid = attachLoopbackAria2(rt, downDir);
        ASSERT_NE(pid, 0) << "aria2c did not come up";
        prompts.realWaits = false;

        adder = std::make_unique<DownloadAdder>(rt, store, downOptions);
        DownloadActions::Hooks hooks;
        hooks.infoDialog = [this](const QString &title, const QString &body) {
            dialogs << title + u'|' + body;
            return 1;
        };
        hooks.open = [this](const QString &target) {
            opened << target;
            return true;
        };
        hooks.downOptions = [this]() -> JsonNode & { return downOptions; };
        actions = std::make_unique<DownloadActions>(rt, store, *adder, std::move(hooks));
    }
    void TearDown() override
    {
        if (server) {
            server->kill();
            server->waitForFinished();
        }
        if (pid)
            stopProcess(pid);
        setting::DownloadFolder.set("");
        platform::overrideMountRootForTests({});
    }

    // Serves `bytes` as /name at `rate` bytes per second; returns its URL.
    QString serve(const QString &name, qint64 bytes, int rate)
    {
        const QString dir = testenv::freshDir("www");
        EXPECT_TRUE(writeFile(dir + u'/' + name, bytes));
        const quint16 port = testenv::freePort();
        server = startThrottledServer(dir, port, rate, 120);
        EXPECT_TRUE(server);
        return QStringLiteral("http://127.0.0.1:%1/").arg(port) + name;
    }

    // Adds one item; the new download's gid (the newest record).
    QString add(const QString &name, const QString &value)
    {
        JsonNode items = JsonNode::object();
        items.add(name.toStdString(), JsonNode(value));
        adder->AddDownloads(items);
        const auto lock = store.lock();
        return store.RpcListData().isEmpty() ? QString() : store.RpcListData().nameAt(0);
    }

    // One refresh pass: poll, merge, and the display pass (publishing only while the
    // download tab shows).
    void pass(bool downloadTabShows = true)
    {
        Aria2Client z(rt);
        ASSERT_TRUE(z.tellAll());
        JsonNode result = std::move(z.results());
        MergeStatus(result, store);
        ShowContext ctx;
        ctx.firstTabActive = downloadTabShows;
        ShowStatusPass(result, store, rt, ctx);
    }

    JsonNode status(const QString &gid)
    {
        Aria2Client z(rt);
        z.tellStatus(gid);
        return z.ExecList() ? z.results() : JsonNode();
    }

    // Waits up to 20 s until `done` holds, polling aria2 between tries.
    bool waitFor(const std::function<bool()> &done)
    {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > 20000)
                return false;
            QThread::msleep(100);
        }
        return true;
    }

    QString live(const QString &gid, const char *key) { return store.GetItemName(gid, QLatin1String(key)); }
    QString record(const QString &gid, const char *key) { return store.GetItemRecord(gid, QLatin1String(key)); }
    QStringList noticeTexts() const { return prompts.texts("notice"); }

    Runtime rt;
    DownloadStore store;
    JsonNode downOptions = JsonNode::object();
    ScriptedPrompts prompts;
    ScopedPrompts scope{prompts};
    std::unique_ptr<DownloadAdder> adder;
    std::unique_ptr<DownloadActions> actions;
    std::unique_ptr<QProcess> server;
    QStringList dialogs, opened;
    QString downDir;
    qint64 pid = 0;
};

} // namespace

TEST_F(ListCommandsLive, RemovingAnHttpDownloadDeletesItsFileAndControlFileOnly)
{
    const QString url = serve("movie.bin", 8 * 1024 * 1024, 256 * 1024);
    const QString gid = add("0", url);
    ASSERT_EQ(gid.size(), 16);
    const QString file = downDir + "/movie.bin";
    ASSERT_TRUE(waitFor([&] { return QFile::exists(file) && QFile::exists(file + ".aria2"); }));
    pass();
    ASSERT_EQ(live(gid, "_DirPath"), file);
    ASSERT_TRUE(writeFile(downDir + "/unrelated.bin", 10));

    prompts.clear();
    prompts.queueYesNo(true);
    actions->run("itemRemove", {gid}, {gid});

    ASSERT_EQ(prompts.texts("ask").size(), 1);
    EXPECT_TRUE(prompts.texts("ask").at(0).startsWith("确认要完全删除此项下载(包括文件) Gid:\r\n{\"" + gid + "\":\"movie/"));
    EXPECT_TRUE(noticeTexts().isEmpty()) << noticeTexts().join('|').toStdString();
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_FALSE(QFile::exists(file + ".aria2"));
    EXPECT_TRUE(QFile::exists(downDir + "/unrelated.bin"));
    EXPECT_TRUE(QFileInfo(downDir).isDir());
    EXPECT_TRUE(status(gid).isNull());  // aria2 forgot it
    EXPECT_EQ(record(gid, "status"), "Dele");
    EXPECT_EQ(record(gid, "isDone"), "1");
}

TEST_F(ListCommandsLive, RemovingATorrentLeavesWhatIsNotItsOwn)
{
    const QString src = testenv::freshDir("pack-src");
    ASSERT_TRUE(writeFile(src + "/pack/a.bin", 300000));
    ASSERT_TRUE(writeFile(src + "/pack/sub/b.bin", 200000));
    const QString torrent = src + "/pack.torrent";
    ASSERT_TRUE(makeTorrent(src + "/pack", "pack", torrent, 16));
    const QString gid = add("t", torrent);
    ASSERT_EQ(gid.size(), 16);
    pass();
    ASSERT_EQ(live(gid, "_DirPath"), downDir + "/pack");
    const QString copy = rt.BaseDir + "/Torrent/pack.torrent";
    ASSERT_TRUE(QFile::exists(copy));

    // What a partial download leaves, and what the user put beside it.
    const QString content = downDir + "/pack";
    const QStringList own = {content + "/a.bin", content + "/sub/b.bin", downDir + "/pack.aria2",
                             downDir + u'/' + live(gid, "_infoHash") + ".torrent",
                             downDir + u'/' + record(gid, "SHA1") + ".torrent"};
    for (const QString &path : own)
        ASSERT_TRUE(writeFile(path, 100));
    const QString userFile = content + "/notes.txt";
    ASSERT_TRUE(writeFile(userFile, 5));
    ASSERT_TRUE(writeFile(downDir + "/unrelated.bin", 5));

    prompts.clear();
    prompts.queueYesNo(true);
    actions->run("ALLdel", {}, {gid});
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown.at(0).caption, "严重警告！！！");

    for (const QString &path : own)
        EXPECT_FALSE(QFile::exists(path)) << path.toStdString();
    EXPECT_FALSE(QFileInfo::exists(content + "/sub"));  // left empty
    EXPECT_TRUE(QFile::exists(userFile));
    EXPECT_TRUE(QFileInfo(content).isDir());
    EXPECT_TRUE(QFile::exists(downDir + "/unrelated.bin"));
    EXPECT_TRUE(QFile::exists(copy));
    EXPECT_EQ(record(gid, "status"), "Dele");
}

TEST_F(ListCommandsLive, PauseAndContinueFromTheMenuTheEnterKeyAndForAll)
{
    const QString url = serve("slow.bin", 32 * 1024 * 1024, 128 * 1024);
    const QString gid = add("0", url);
    ASSERT_EQ(gid.size(), 16);
    const auto reaches = [&](const char *want) {
        return waitFor([&] { return status(gid).text("status") == QLatin1String(want); });
    };
    ASSERT_TRUE(reaches("active"));
    prompts.clear();

    actions->run("itemStop", {gid}, {gid});
    EXPECT_TRUE(reaches("paused"));
    actions->run("itemStart", {gid}, {gid});
    EXPECT_TRUE(reaches("active"));

    // Enter: a running row pauses, a paused row continues.
    pass();
    ASSERT_EQ(live(gid, "status"), "Live");
    actions->enterKey({gid});
    EXPECT_TRUE(reaches("paused"));
    pass();
    ASSERT_EQ(live(gid, "status"), "Stop");
    actions->enterKey({gid});
    EXPECT_TRUE(reaches("active"));

    actions->run("ALLStop", {}, {gid});
    EXPECT_TRUE(reaches("paused"));
    actions->run("ALLStart", {}, {gid});
    EXPECT_TRUE(reaches("active"));
    EXPECT_TRUE(noticeTexts().isEmpty()) << noticeTexts().join('|').toStdString();
}

TEST_F(ListCommandsLive, ReDownloadAddsTheSameLinkWithItsOptions)
{
    const QString url = serve("again.bin", 16 * 1024 * 1024, 128 * 1024);
    JsonNode own = JsonNode::object();
    own.add("header", "X-Zorvik: saved");
    downOptions.add("h", std::move(own));
    const QString gid = add("h", url);
    ASSERT_EQ(gid.size(), 16);
    ASSERT_TRUE(waitFor([&] { return QFile::exists(downDir + "/again.bin.aria2"); }));
    pass();

    prompts.clear();
    prompts.queueYesNo(true);
    actions->run("itemAddfile", {gid}, {gid});

    EXPECT_EQ(prompts.texts("ask"), QStringList{"请确认是否继续重新下载?\r\n注意, 功能将完全删除旧文件!"});
    const QString fresh = [&] {
        const auto lock = store.lock();
        return store.RpcListData().nameAt(0);
    }();
    ASSERT_EQ(fresh.size(), 16);
    ASSERT_NE(fresh, gid);
    EXPECT_EQ(record(gid, "status"), "Dele");
    EXPECT_EQ(record(fresh, "uri"), url);
    EXPECT_TRUE(status(gid).isNull());

    Aria2Client z(rt);
    z.getOption(fresh);
    ASSERT_TRUE(z.ExecList());
    EXPECT_EQ(z.results().text("header"), "X-Zorvik: saved\n");
    EXPECT_EQ(z.results().text("continue"), "true");
    EXPECT_EQ(z.results().text("dir"), downDir);
}

TEST_F(ListCommandsLive, AFinishedFileMovesToTheRootAndIsOpenedThere)
{
    const QString url = serve("small.bin", 64 * 1024, 8 * 1024 * 1024);
    const QString gid = add("0", url);
    ASSERT_EQ(gid.size(), 16);
    ASSERT_TRUE(waitFor([&] { return status(gid).text("status") == "complete"; }));
    pass();
    ASSERT_EQ(live(gid, "_status"), "Done");
    const QString root = testenv::freshDir("disk-root");
    platform::overrideMountRootForTests(root);

    prompts.clear();
    const QString source = downDir + "/small.bin";
    const QString target = root + "/small.bin";
    actions->run("itemfmove", {gid}, {gid});
    EXPECT_EQ(noticeTexts(), QStringList{"转存文件成功:\r\n" + source + "\r\nMoveTo\r\n" + target});
    EXPECT_TRUE(QFile::exists(target));
    EXPECT_FALSE(QFile::exists(source));
    EXPECT_EQ(record(gid, "Xpath"), target);

    // Later commands find it where it went.
    pass();
    actions->run("itemOpen", {gid}, {gid});
    actions->doubleClick({gid});
    EXPECT_EQ(opened, (QStringList{target, target}));

    // Moving again: the source is gone.
    prompts.clear();
    actions->run("itemfmove", {gid}, {gid});
    EXPECT_EQ(noticeTexts(), QStringList{"源路径不存在:" + source});
}

TEST_F(ListCommandsLive, APurgeWhileAnotherTabShowsKeepsTheRunningDownload)
{
    const QString done = add("0", serve("done.bin", 64 * 1024, 8 * 1024 * 1024));
    ASSERT_TRUE(waitFor([&] { return status(done).text("status") == "complete"; }));
    pass();  // the download tab shows the finished download
    server->kill();
    server->waitForFinished();
    const QString running = add("1", serve("run.bin", 32 * 1024 * 1024, 128 * 1024));
    ASSERT_EQ(running.size(), 16);
    pass(false);  // another tab shows: the published list does not know the new download
    ASSERT_TRUE(live(running, "status").isEmpty());

    // The loop's next pass runs while the purge waits.
    QTimer::singleShot(0, [this] { pass(false); });
    prompts.clear();
    prompts.queueYesNo(true);
    actions->PurgeInactive();

    EXPECT_EQ(prompts.texts("ask"), QStringList{"操作将完全删除未活动及以往历史下载, 请确认是否继续?"});
    EXPECT_FALSE(store.PurgePending);
    EXPECT_FALSE(record(running, "uri").isEmpty());
    EXPECT_TRUE(record(done, "uri").isEmpty());
    EXPECT_LT(prompts.waits.size(), 100);
}

TEST_F(ListCommandsLive, APurgeWithoutTheServiceNeverWaitsLongerThanItsLimit)
{
    // aria2 takes the batch but no pass comes: the wait ends at its limit.
    prompts.clear();
    prompts.queueYesNo(true);
    actions->PurgeInactive();
    int waited = 0;
    for (const int ms : std::as_const(prompts.waits))
        waited += ms;
    EXPECT_EQ(waited, DownloadActions::PurgeWaitMs);
    EXPECT_FALSE(store.PurgePending);

    // The service died under the window: the batch fails and nothing waits.
    stopProcess(pid);
    pid = 0;
    prompts.clear();
    prompts.queueYesNo(true);
    actions->PurgeInactive();
    ASSERT_EQ(noticeTexts().size(), 1);
    EXPECT_TRUE(noticeTexts().at(0).startsWith("批量操作失败:\r\n")) << noticeTexts().at(0).toStdString();
    EXPECT_TRUE(prompts.waits.isEmpty());
    EXPECT_FALSE(store.PurgePending);

    // Known to be stopped: it says so and asks nothing.
    rt.IsRunning = false;
    prompts.clear();
    actions->PurgeInactive();
    EXPECT_EQ(noticeTexts(), QStringList{"请先启动服务!!!"});
    EXPECT_TRUE(prompts.texts("ask").isEmpty());
}
