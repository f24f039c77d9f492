// What must never bring the aria2c service down for good, against the real aria2c:
// a torrent given as a link (fetched as a plain file, checked by us, added as a torrent
// or refused with the reason), and a download in the session that kills aria2c at every
// start (taken out after the second death, the other downloads going on).
#include "aria2/aria2client.h"
#include "aria2/aria2service.h"
#include "aria2/sessionquarantine.h"
#include "common/util/appstate.h"
#include "common/util/prompts.h"
#include "common/settings/runtime.h"
#include "common/settings/settingkeys.h"
#include "downloads/commands/adddownloads.h"
#include "downloads/store/downloadstore.h"
#include "downloads/commands/fetchedtorrents.h"
#include "downloads/refresh/refreshloop.h"
#include "downloads/refresh/showstatus.h"
#include "support/aria2_fixture.h"
#include "support/bencode.h"
#include "support/testenv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <csignal>

#include <gtest/gtest.h>

using namespace aria2test;

namespace {

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A service of the program's own (the real launcher), with scripted prompts.
class ServiceCrash : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (installedProgram("aria2c").isEmpty())
            GTEST_SKIP() << "aria2c not installed";
        SetAppClosing(false);
        setting::TrackersUrl.set(QStringLiteral("http://127.0.0.1:%1/none.txt").arg(testenv::freePort()));
        downloads = testenv::freshDir("downloads");
        setting::DownloadFolder.set(downloads);
        rt = std::make_unique<Runtime>();
        Runtime::setInstance(rt.get());
        exe = rt->ExecExe();
        QFile::remove(rt->SessionPath);
        QFile::remove(SessionQuarantine(*rt).quarantinePath());
        QFile::remove(SessionQuarantine(*rt).suspectsPath());
        for (const char *name : {"RpcListData", "Datalist", "DataSourceList", "DataShowlist"})
            root.add(name, JsonNode::object());
        store = std::make_unique<DownloadStore>(root);

        www = testenv::freshDir("www");
        QFile big(www + "/big.bin");
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        big.write(QByteArray(4 << 20, 'b'));
        big.close();
        port = testenv::freePort();
    }

    void TearDown() override
    {
        if (server) {
            server->kill();
            server->waitForFinished();
        }
        for (const qint64 pid : processesOf(exe))
            stopProcess(pid);
        Runtime::setInstance(nullptr);
        setting::DownloadFolder.set("");
    }

    // Serves www/ (Range, `rate` bytes a second per request); call after writing the files.
    void serve(qint64 rate)
    {
        server = startThrottledServer(www, port, rate, 120);
        ASSERT_TRUE(server);
    }
    QString link(const QString &name) const { return QStringLiteral("http://127.0.0.1:%1/").arg(port) + name; }

    JsonNode status(const QString &gid)
    {
        Aria2Client z(*rt);
        z.tellStatus(gid);
        return z.ExecList() ? z.results() : JsonNode();
    }

    QStringList errorNotices() const
    {
        QStringList out;
        for (const ScriptedPrompts::Shown &s : prompts.shown)
            if (s.call == u"notice" && s.kind == 2)
                out << s.text;
        return out;
    }

    std::unique_ptr<Runtime> rt;
    QString exe, downloads, www;
    quint16 port = 0;
    JsonNode root = JsonNode::object();
    std::unique_ptr<DownloadStore> store;
    std::unique_ptr<QProcess> server;
    ScriptedPrompts prompts;
    ScopedPrompts scope{prompts};
};

} // namespace

TEST_F(ServiceCrash, ATorrentGivenAsALinkIsCheckedAndAddedOrRefusedNeverParsedByAria2)
{
    // A piece length of 0 makes aria2c 1.36 divide by zero when it parses the torrent.
    ASSERT_TRUE(bencode::writeFile(www + "/crash.torrent", bencode::singleFileTorrent("c.bin", 5, 0)));
    ASSERT_TRUE(bencode::writeFile(www + "/nul-name.torrent", bencode::singleFileTorrent(std::string(4, '\0'))));
    ASSERT_TRUE(bencode::writeFile(www + "/good.torrent", bencode::singleFileTorrent("good.bin")));
    ASSERT_TRUE(bencode::writeFile(www + "/fetch", bencode::singleFileTorrent("nameless.bin")));
    ASSERT_TRUE(bencode::writeFile(www + "/notes.txt", "dear sir, d4:info"));
    serve(10 << 20);
    ASSERT_TRUE(Aria2Service(*rt).start().valueOr(false));
    const quint32 servicePid = rt->livePid;

    const QString into = testenv::freshDir("links");
    const JsonNode noOptions = JsonNode::object();
    DownloadAdder adder(*rt, *store, noOptions);
    QStringList opened;
    adder.selectTorrentFiles = [&](QString gid) -> QCoro::Task<> {
        opened << gid;
        co_return;
    };
    FetchedTorrents fetched(adder);
    RefreshLoop::Hooks hooks;
    hooks.fetchedTorrents = [&](const QList<FinishedFile> &torrents) { fetched.follow(torrents); };
    hooks.showStatus = [&](JsonNode &result, const MergeOutcome &) {
        ShowStatusPass(result, *store, *rt, ShowContext{});
    };
    RefreshLoop loop(*rt, *store, std::move(hooks));

    JsonNode items = JsonNode::object();
    items.add("n", JsonNode(link("nul-name.torrent")));
    items.add("g", JsonNode(link("good.torrent")));
    items.add("f", JsonNode(link("fetch")));
    items.add("t", JsonNode(link("notes.txt")));
    items.add(into.toStdString(), JsonNode(link("crash.torrent")));  // added first: its folder holds for all
    ASSERT_TRUE(testenv::awaitTask(adder.AddDownloads(items)));
    ASSERT_TRUE(errorNotices().isEmpty()) << errorNotices().join(u'\n').toStdString();

    const auto settled = [&] { return opened.size() >= 2 && !errorNotices().isEmpty(); };
    for (int i = 0; i < 30 && !settled(); ++i) {
        ASSERT_TRUE(loop.pass());
        testenv::pumpUntil(settled, 500);
    }
    ASSERT_EQ(errorNotices().size(), 1) << errorNotices().join(u'\n').toStdString();
    const QString refused = errorNotices().first();
    EXPECT_TRUE(refused.startsWith(QStringLiteral("链接下载的种子文件无效"))) << refused.toStdString();
    for (const QString &named : {link("crash.torrent"), link("nul-name.torrent"), QStringLiteral("piece length"),
                                 QStringLiteral("控制字符")})
        EXPECT_TRUE(refused.contains(named)) << named.toStdString() << " in " << refused.toStdString();

    // The good ones are torrent downloads now, paused for the choice of files, in the
    // links' folder; the ordinary file stays a file.
    ASSERT_EQ(opened.size(), 2);
    QStringList names;
    for (const QString &gid : std::as_const(opened)) {
        const JsonNode st = status(gid);
        names << st.text("bittorrent/info/name");
        EXPECT_EQ(st.text("status"), "paused");
        EXPECT_EQ(st.text("dir"), into);
    }
    names.sort();
    EXPECT_EQ(names, (QStringList{"good.bin", "nameless.bin"}));
    QStringList uris;
    {
        auto lock = store->lock();
        for (const QString &gid : std::as_const(opened))
            uris << store->RpcListData().text(QString(gid + QStringLiteral("/uri")).toStdString());
    }
    QStringList expected{into + "/fetch", rt->BaseDir + "/Torrent/good.torrent"};
    uris.sort();
    expected.sort();
    EXPECT_EQ(uris, expected);

    // aria2 followed nothing itself, and the same service still runs.
    {
        Aria2Client z(*rt);
        z.tellStopped(0, 100);
        ASSERT_TRUE(z.ExecList());
        const JsonNode &stopped = z.results();
        EXPECT_EQ(stopped.size(), 5);
        for (int i = 0; i < stopped.size(); ++i) {
            EXPECT_FALSE(stopped.at(i).contains("followedBy")) << stopped.at(i).toStdString();
            EXPECT_EQ(stopped.at(i).text("status"), "complete") << stopped.at(i).toStdString();
        }
    }
    EXPECT_TRUE(processAlive(servicePid));
    EXPECT_EQ(rt->livePid.load(), servicePid);

    // Each fetched torrent is taken once.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(loop.pass());
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(opened.size(), 2);
    EXPECT_EQ(errorNotices().size(), 1);
}

TEST_F(ServiceCrash, ADownloadThatKillsEveryStartLeavesTheSessionAtTheSecond)
{
    serve(20000);
    const QString bad = rt->BaseDir + "/Torrent/bad.torrent";
    QDir().mkpath(rt->BaseDir + "/Torrent");
    ASSERT_TRUE(bencode::writeFile(bad, bencode::singleFileTorrent("c.bin", 5, 0)));
    const QByteArray badEntry = bad.toUtf8() + "\n gid=00000000000000b1\n dir=" + downloads.toUtf8() + "\n";
    QFile session(rt->SessionPath);
    ASSERT_TRUE(session.open(QIODevice::WriteOnly));
    session.write(link("big.bin").toUtf8() + "\t\n gid=00000000000000b2\n dir=" + downloads.toUtf8()
                  + "\n follow-torrent=false\n" + badEntry + "http://127.0.0.1:9/paused.bin\n gid=00000000000000b3\n dir="
                  + downloads.toUtf8() + "\n pause=true\n");
    session.close();

    // The first start dies: noted, nothing taken yet. (Started as the window does, off
    // its thread.)
    Aria2Service service(*rt);
    const std::optional<Result<bool>> first = testenv::awaitTask(service.startAsync(), 60000);
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(first->ok());
    EXPECT_TRUE(first->error().startsWith("1001:")) << first->error().toStdString();
    EXPECT_FALSE(rt->IsRunning);
    EXPECT_TRUE(readFile(rt->SessionPath).contains(badEntry));

    // The second dies too: the torrent our checker refuses leaves, and the start goes on.
    const std::optional<Result<bool>> second = testenv::awaitTask(service.startAsync(), 60000);
    ASSERT_TRUE(second.has_value());
    ASSERT_TRUE(second->ok() && second->value()) << second->error().toStdString();
    EXPECT_TRUE(rt->IsRunning);
    EXPECT_FALSE(readFile(rt->SessionPath).contains("00000000000000b1"));
    EXPECT_TRUE(readFile(SessionQuarantine(*rt).quarantinePath()).contains(badEntry));
    ASSERT_TRUE(testenv::pumpUntil([&] { return !errorNotices().isEmpty(); }, 5000));
    EXPECT_TRUE(errorNotices().first().contains("00000000000000b1"));
    EXPECT_TRUE(errorNotices().first().contains(bad));

    // The other downloads go on.
    EXPECT_EQ(status("00000000000000b2").text("status"), "active");
    EXPECT_EQ(status("00000000000000b3").text("status"), "paused");
}

TEST_F(ServiceCrash, AServiceThatDiesUnderTheLoopIsBackWithoutTheDownloadThatEndsIt)
{
    serve(20000);
    ASSERT_TRUE(Aria2Service(*rt).start().valueOr(false));
    QString slow;
    {
        JsonNode options = JsonNode::object();
        options.add("follow-torrent", "false");
        Aria2Client z(*rt);
        z.addUri(link("big.bin"), options, 0);
        ASSERT_TRUE(z.ExecList());
        slow = z.results().toString();
    }
    RefreshLoop::Hooks hooks;
    hooks.restartService = [&]() -> QCoro::Task<Result<bool>> { co_return Aria2Service(*rt).startOnFreePort(); };
    RefreshLoop loop(*rt, *store, std::move(hooks));
    ASSERT_TRUE(testenv::pumpUntil([&] { return status(slow).text("status") == "active"; }));
    ASSERT_TRUE(loop.pass());  // sees it running

    // It dies, with a download in its session that kills it again at the next start.
    {
        Aria2Client z(*rt);
        z.saveSession();
        ASSERT_TRUE(z.ExecList());
    }
    const quint32 first = rt->livePid;
    ::kill(pid_t(first), SIGKILL);
    ASSERT_TRUE(testprocess::waitGone(first));
    const QString bad = testenv::freshDir("old") + "/bad.torrent";
    ASSERT_TRUE(bencode::writeFile(bad, bencode::singleFileTorrent("c.bin", 5, 0)));
    QFile session(rt->SessionPath);
    ASSERT_TRUE(session.open(QIODevice::Append));
    session.write(bad.toUtf8() + "\n gid=00000000000000c1\n");
    session.close();

    // One pass: the death is noted, the restart dies on the torrent, which then leaves,
    // and the service runs again with the other download.
    ASSERT_TRUE(loop.pass());
    EXPECT_TRUE(rt->IsRunning);
    EXPECT_NE(rt->livePid.load(), first);
    ASSERT_TRUE(testenv::pumpUntil([&] { return !errorNotices().isEmpty(); }, 5000));
    EXPECT_TRUE(errorNotices().first().contains("00000000000000c1"));
    EXPECT_FALSE(readFile(rt->SessionPath).contains("00000000000000c1"));
    EXPECT_EQ(status(slow).text("status"), "active");
}

TEST_F(ServiceCrash, NoLinkIsAddedWithTorrentFollowingOnNotEvenARedownload)
{
    ASSERT_TRUE(Aria2Service(*rt).start().valueOr(false));
    // A re-download carries the old download's options, aria2's default among them.
    JsonNode own = JsonNode::object();
    own.add("follow-torrent", "true");
    own.add("pause", "true");
    JsonNode downOptions = JsonNode::object();
    downOptions.add("NewDown", own);
    downOptions.add("m", own);
    DownloadAdder adder(*rt, *store, downOptions);
    JsonNode items = JsonNode::object();
    items.add("NewDown", JsonNode(link("x.torrent")));
    items.add("m", "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567");
    ASSERT_TRUE(testenv::awaitTask(adder.AddDownloads(items)));

    QStringList gids, uris;
    {
        auto lock = store->lock();
        for (int i = 0; i < store->RpcListData().size(); ++i) {
            gids << store->RpcListData().nameAt(i);
            uris << store->RpcListData().at(i).text("uri");
        }
    }
    ASSERT_EQ(gids.size(), 2);
    for (int i = 0; i < gids.size(); ++i) {
        Aria2Client z(*rt);
        z.getOption(gids[i]);
        ASSERT_TRUE(z.ExecList());
        // Magnets are left as they come: the option is about torrent files behind links.
        const bool magnet = uris[i].startsWith(u"magnet:");
        EXPECT_EQ(z.results().text("follow-torrent"), magnet ? "true" : "false") << uris[i].toStdString();
    }
}
