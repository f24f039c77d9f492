// The download list's commands against a real aria2c on loopback, run with the service's
// own file options: removal with the download's own files (HTTP and a multi-file torrent)
// and never with what it did not write, new downloads kept off existing files, pause and
// continue (menu, Enter, all), re-download with the saved options, the move to a
// redirected disk root, and the purge (while another tab shows, and with the service gone).
#include "downloads/commands/adddownloads.h"
#include "downloads/commands/downloadactions.h"
#include "downloads/store/downloadstore.h"
#include "downloads/refresh/refreshpass.h"
#include "downloads/refresh/showstatus.h"

#include "aria2/aria2client.h"
#include "common/util/prompts.h"
#include "common/settings/runtime.h"
#include "common/settings/settingkeys.h"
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
        // aria2c handles files as the service's own command line makes it.
        pid = attachLoopbackAria2(rt, downDir, true);
        ASSERT_NE(pid, 0) << "aria2c did not come up";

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

    // Copies the files of the folder `from` into `to`, as a finished download would have
    // written them.
    static void copyTree(const QString &from, const QString &to)
    {
        for (const QString &name : QDir(from).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QString source = from + u'/' + name;
            if (QFileInfo(source).isDir()) {
                copyTree(source, to + u'/' + name);
            } else {
                QDir().mkpath(to);
                QFile::copy(source, to + u'/' + name);
            }
        }
    }

    static QByteArray contentOf(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    // A torrent of a folder "pack" (a.bin, sub/b.bin) kept in `packSource`; its path, empty
    // when it could not be made.
    QString makePackTorrent()
    {
        const QString src = testenv::freshDir("pack-src");
        packSource = src + "/pack";
        const QString torrent = src + "/pack.torrent";
        const bool made = writeFile(packSource + "/a.bin", 300000) && writeFile(packSource + "/sub/b.bin", 200000)
                          && makeTorrent(packSource, "pack", torrent, 16);
        return made ? torrent : QString();
    }

    // "删除任务(包括文件)" on `gid`, answered yes.
    void removeWithFiles(const QString &gid, const QStringList &all)
    {
        prompts.clear();
        prompts.queueYesNo(true);
        ASSERT_TRUE(testenv::awaitTask(actions->run("itemRemove", {gid}, all)));
    }

    // Adds one item; the new download's gid (the newest record).
    QString add(const QString &name, const QString &value)
    {
        JsonNode items = JsonNode::object();
        items.add(name.toStdString(), JsonNode(value));
        EXPECT_TRUE(testenv::awaitTask(adder->AddDownloads(items)));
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
    QString packSource;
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
    ASSERT_TRUE(testenv::awaitTask(actions->run("itemRemove", {gid}, {gid})));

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
    const QString torrent = makePackTorrent();
    ASSERT_FALSE(torrent.isEmpty());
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
    ASSERT_TRUE(testenv::awaitTask(actions->run("ALLdel", {}, {gid})));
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

TEST_F(ListCommandsLive, ANewDownloadNeverWritesOverAnExistingFile)
{
    // What the user has in the download folder, and a file outside it reached by a link.
    const QByteArray users = "the user's own notes\n";
    const QString outside = testenv::freshDir("outside") + "/target.txt";
    ASSERT_TRUE(writeFile(outside, 7));
    const QByteArray outsideBefore = contentOf(outside);
    struct Case
    {
        const char *label;
        QString existing;     // what the download's name meets in the folder
        bool link;            // a link to the file outside
        QByteArray disposition;  // the server's name for the file, if any
        QString out;          // the name asked for ("out", as the video tab hands formats over)
    };
    const Case cases[] = {
        {"server names an existing file", "notes.txt", false, "notes.txt", {}},
        {"server names a link to a file outside", "link.txt", true, "link.txt", {}},
        {"the asked name exists (a merged video of the same title)", "movie.mp4", false, {}, "movie.mp4"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const QString existing = downDir + u'/' + c.existing;
        if (c.link) {
            ASSERT_TRUE(QFile::link(outside, existing));
        } else {
            QFile f(existing);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(users);
        }
        const QByteArray body(4096, 'R');
        const QByteArray disposition = c.disposition;
        CannedHttpServer http([body, disposition](const QByteArray &, const QByteArray &) -> QByteArray {
            QByteArray head = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
            if (!disposition.isEmpty())
                head += "Content-Disposition: attachment; filename=\"" + disposition + "\"\r\n";
            return head + "Connection: close\r\n\r\n" + body;
        });
        const QString url = QStringLiteral("http://127.0.0.1:%1/get").arg(http.port());
        downOptions = JsonNode::object();
        if (!c.out.isEmpty()) {
            JsonNode own = JsonNode::object();
            own.add("out", JsonNode(c.out));
            downOptions.add("x", std::move(own));
        }
        const QString gid = add("x", url);
        ASSERT_EQ(gid.size(), 16);
        ASSERT_TRUE(waitFor([&] { return status(gid).text("status") == "complete"; }))
            << status(gid).toText().toStdString();
        pass();
        const QString written = live(gid, "_DirPath");
        EXPECT_NE(QDir::cleanPath(written), QDir::cleanPath(existing));
        EXPECT_EQ(contentOf(written), body);
        if (c.link) {
            EXPECT_TRUE(QFileInfo(existing).isSymLink());
        } else {
            EXPECT_EQ(contentOf(existing), users);
        }
        EXPECT_EQ(contentOf(outside), outsideBefore);

        // Removed with its files, it takes only what it wrote.
        removeWithFiles(gid, {gid});
        EXPECT_FALSE(QFile::exists(written));
        EXPECT_TRUE(QFileInfo(existing).isSymLink() || contentOf(existing) == users);
        EXPECT_EQ(contentOf(outside), outsideBefore);
    }
}

TEST_F(ListCommandsLive, ATorrentOverTheUsersFilesGetsAFolderOfItsOwn)
{
    const QString torrent = makePackTorrent();
    ASSERT_FALSE(torrent.isEmpty());
    // The user's own files under the torrent's names: one of the same size.
    const QString users = downDir + "/pack";
    ASSERT_TRUE(writeFile(users + "/a.bin", 300000));
    ASSERT_TRUE(writeFile(users + "/notes.txt", 5));
    const QByteArray before = contentOf(users + "/a.bin");

    const QString gid = add("t", torrent);
    ASSERT_EQ(gid.size(), 16);
    EXPECT_EQ(status(gid).text("dir"), downDir + "/pack (2)");
    // Started, it finds nothing to seed unverified.
    Aria2Client z(rt);
    z.unpause(gid);
    ASSERT_TRUE(z.Exec());
    QThread::msleep(1500);
    pass();
    EXPECT_NE(live(gid, "_status"), "Done");

    removeWithFiles(gid, {gid});
    EXPECT_EQ(contentOf(users + "/a.bin"), before);
    EXPECT_TRUE(QFile::exists(users + "/notes.txt"));
    EXPECT_FALSE(QFileInfo::exists(downDir + "/pack (2)/pack/a.bin"));
}

TEST_F(ListCommandsLive, RemovingTheSameTorrentAddedAgainLeavesTheFinishedOne)
{
    const QString torrent = makePackTorrent();
    ASSERT_FALSE(torrent.isEmpty());

    // The first one finishes: its data arrives while it is paused, then it completes.
    const QString first = add("t", torrent);
    ASSERT_EQ(first.size(), 16);
    ASSERT_EQ(status(first).text("dir"), downDir);
    copyTree(packSource, downDir + "/pack");
    {
        Aria2Client z(rt);
        z.unpause(first);
        ASSERT_TRUE(z.Exec());
    }
    ASSERT_TRUE(waitFor([&] { return status(first).text("status") == "complete"; }));
    pass();
    ASSERT_EQ(live(first, "_status"), "Done");
    const QStringList firstFiles = {downDir + "/pack/a.bin", downDir + "/pack/sub/b.bin"};

    // The same torrent again: a paused entry of its own, removed with its files.
    const QString second = add("t2", torrent);
    ASSERT_EQ(second.size(), 16);
    ASSERT_NE(second, first);
    pass();
    removeWithFiles(second, {first, second});

    for (const QString &path : firstFiles)
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
    pass();
    EXPECT_EQ(live(first, "_status"), "Done");
    EXPECT_EQ(status(first).text("status"), "complete");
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

    ASSERT_TRUE(testenv::awaitTask(actions->run("itemStop", {gid}, {gid})));
    EXPECT_TRUE(reaches("paused"));
    ASSERT_TRUE(testenv::awaitTask(actions->run("itemStart", {gid}, {gid})));
    EXPECT_TRUE(reaches("active"));

    // Enter: a running row pauses, a paused row continues.
    pass();
    ASSERT_EQ(live(gid, "status"), "Live");
    ASSERT_TRUE(testenv::awaitTask(actions->enterKey({gid})));
    EXPECT_TRUE(reaches("paused"));
    pass();
    ASSERT_EQ(live(gid, "status"), "Stop");
    ASSERT_TRUE(testenv::awaitTask(actions->enterKey({gid})));
    EXPECT_TRUE(reaches("active"));

    ASSERT_TRUE(testenv::awaitTask(actions->run("ALLStop", {}, {gid})));
    EXPECT_TRUE(reaches("paused"));
    ASSERT_TRUE(testenv::awaitTask(actions->run("ALLStart", {}, {gid})));
    EXPECT_TRUE(reaches("active"));
    EXPECT_TRUE(noticeTexts().isEmpty()) << noticeTexts().join('|').toStdString();
}

TEST_F(ListCommandsLive, AListCommandIsAnsweredWhileTheEventLoopKeepsTurning)
{
    const QString gid = add("0", serve("turning.bin", 32 * 1024 * 1024, 128 * 1024));
    ASSERT_EQ(gid.size(), 16);
    ASSERT_TRUE(waitFor([&] { return status(gid).text("status") == "active"; }));
    prompts.clear();

    // A tick every millisecond; a gap between two is how long the loop stood. The machine
    // is shared: a tick may come late by the scheduler's doing, never for long.
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QElapsedTimer sinceTick;
    qint64 longest = 0;
    int ticks = 0, late = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 gap = sinceTick.restart();
        longest = std::max(longest, gap);
        late += gap > 20 ? 1 : 0;
        ++ticks;
    });
    sinceTick.start();
    tick.start(1);
    QCoro::Task<> pause = actions->run("itemStop", {gid}, {gid});
    EXPECT_FALSE(pause.isReady());  // the command went back to the loop before aria2 answered
    ASSERT_TRUE(testenv::awaitTask(std::move(pause), 10000));
    ASSERT_TRUE(testenv::pumpUntil([&] { return ticks >= 200; }, 10000));
    tick.stop();

    EXPECT_LT(longest, 500) << late << " of " << ticks << " ticks over 20 ms";
    EXPECT_TRUE(waitFor([&] { return status(gid).text("status") == "paused"; }));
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
    ASSERT_TRUE(testenv::awaitTask(actions->run("itemAddfile", {gid}, {gid})));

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
    // Saved as "continue=true", but a new download never continues into a file that is
    // there: the old one's own file went with it, and what is left is not its to extend.
    EXPECT_EQ(z.results().text("continue"), "false");
    EXPECT_EQ(z.results().text("allow-overwrite"), "false");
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

    const QString source = downDir + "/small.bin";
    const QString target = root + "/small.bin";
    const QString moved = "\r\n" + source + "\r\nMoveTo\r\n" + target;
    ASSERT_TRUE(QFile::exists(source + ".aria2"));  // kept by the service's force-save

    // The user is asked first, with the target shown; "no" leaves everything.
    prompts.clear();
    prompts.queueYesNo(false);
    ASSERT_TRUE(testenv::awaitTask(actions->run("itemfmove", {gid}, {gid})));
    EXPECT_EQ(prompts.texts("ask"), QStringList{"确认要转存吗?" + moved});
    EXPECT_TRUE(QFile::exists(source));
    EXPECT_FALSE(QFile::exists(target));

    prompts.clear();
    prompts.queueYesNo(true);
    ASSERT_TRUE(testenv::awaitTask(actions->run("itemfmove", {gid}, {gid})));
    EXPECT_EQ(noticeTexts(), QStringList{"转存文件成功:" + moved});
    EXPECT_TRUE(QFile::exists(target));
    EXPECT_FALSE(QFile::exists(source));
    // Its control file goes along; the record and the history name the new place.
    EXPECT_TRUE(QFile::exists(target + ".aria2"));
    EXPECT_FALSE(QFile::exists(source + ".aria2"));
    EXPECT_EQ(record(gid, "Xpath"), target);
    EXPECT_EQ(record(gid, "DirPath"), target);

    // Later commands find it where it went.
    pass();
    ASSERT_TRUE(testenv::awaitTask(actions->run("itemOpen", {gid}, {gid})));
    actions->doubleClick({gid});
    EXPECT_EQ(opened, (QStringList{target, target}));

    // Moving again: the source is gone.
    prompts.clear();
    ASSERT_TRUE(testenv::awaitTask(actions->run("itemfmove", {gid}, {gid})));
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

    // The loop's next pass runs while the purge waits, and ends the wait.
    prompts.clear();
    prompts.queueYesNo(true);
    QElapsedTimer clock;
    clock.start();
    QCoro::Task<> purge = actions->PurgeInactive();
    ASSERT_TRUE(testenv::pumpUntil([this] { return store.PurgePending.load(); }, 15000));
    pass(false);
    ASSERT_TRUE(testenv::awaitTask(std::move(purge)));

    EXPECT_EQ(prompts.texts("ask"), QStringList{"操作将完全删除未活动及以往历史下载, 请确认是否继续?"});
    EXPECT_FALSE(store.PurgePending);
    EXPECT_FALSE(record(running, "uri").isEmpty());
    EXPECT_TRUE(record(done, "uri").isEmpty());
    EXPECT_LT(clock.elapsed(), DownloadActions::PurgeWaitMs);
}

TEST_F(ListCommandsLive, APurgeWithoutTheServiceNeverWaitsLongerThanItsLimit)
{
    // aria2 takes the batch but no pass comes: the wait ends at its limit.
    prompts.clear();
    prompts.queueYesNo(true);
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(testenv::awaitTask(actions->PurgeInactive(), DownloadActions::PurgeWaitMs + 10000));
    EXPECT_GE(clock.elapsed(), DownloadActions::PurgeWaitMs);
    EXPECT_LT(clock.elapsed(), DownloadActions::PurgeWaitMs + 3000);
    EXPECT_FALSE(store.PurgePending);

    // The service died under the window: the batch fails and nothing waits.
    stopProcess(pid);
    pid = 0;
    prompts.clear();
    prompts.queueYesNo(true);
    clock.restart();
    ASSERT_TRUE(testenv::awaitTask(actions->PurgeInactive()));
    ASSERT_EQ(noticeTexts().size(), 1);
    EXPECT_TRUE(noticeTexts().at(0).startsWith("批量操作失败:\r\n")) << noticeTexts().at(0).toStdString();
    EXPECT_LT(clock.elapsed(), DownloadActions::PurgeStepMs * 10);
    EXPECT_FALSE(store.PurgePending);

    // Known to be stopped: it says so and asks nothing.
    rt.IsRunning = false;
    prompts.clear();
    ASSERT_TRUE(testenv::awaitTask(actions->PurgeInactive()));
    EXPECT_EQ(noticeTexts(), QStringList{"请先启动服务!!!"});
    EXPECT_TRUE(prompts.texts("ask").isEmpty());
}
