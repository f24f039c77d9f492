// Adding downloads and choosing a torrent's files against a real aria2c on loopback.
#include "aria2/aria2requests.h"
#include "downloads/commands/adddownloads.h"
#include "common/settings/settingkeys.h"
#include "downloads/store/downloadstore.h"
#include "downloads/store/pendingadds.h"
#include "downloads/commands/torrentselect.h"

#include "aria2/aria2client.h"
#include "common/util/hashutil.h"
#include "common/util/prompts.h"
#include "common/settings/runtime.h"
#include "common/settings/settings.h"
#include "support/aria2_fixture.h"
#include "support/bencode.h"
#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <vector>

// Readable QString values in failure messages.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

using namespace aria2test;

namespace {

constexpr qint64 MiB = 1024 * 1024;

// Gives the file its length with resize() and writes no data, so hundreds of MiB take next to no
// time. WriteOnly truncates what was there. A folder that could not be made shows up as the failed
// open, so the result covers every step.
bool sparseFile(const QString &path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.resize(size);
}

// Keeps the members in the order written. Tests rely on that, since the adder queues from the last
// item to the first and fills its room from the end of the list.
JsonNode object(std::initializer_list<std::pair<const char *, JsonNode>> members)
{
    JsonNode o = JsonNode::object();
    for (const auto &[name, value] : members)
        o.add(name, value);
    return o;
}

// Filters the scripted dialogs down to notices of one kind. In these tests kind 0 carries the add
// report and kind 2 the refusals and errors, so an empty kind 2 list means nothing was refused
// aloud.
QStringList notices(const ScriptedPrompts &p, int kind)
{
    QStringList out;
    for (const ScriptedPrompts::Shown &s : p.shown)
        if (s.call == u"notice" && s.kind == kind)
            out << s.text;
    return out;
}

// Options in aria2's own form, where even a boolean is a string. A paused download is never
// started, so the links to port 9 need no server and stay in aria2's queue for the checks.
const JsonNode paused = object({{"pause", "true"}});

// Gives each test its own aria2c, store and scripted prompts. A test fills downOptions by item
// name, runs a DownloadAdder to its end with awaitTask, then compares three views of the result:
// the notices shown, the store's records, and what aria2 itself answers.
class AddLive : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (installedProgram("aria2c").isEmpty() || installedProgram("mktorrent").isEmpty())
            GTEST_SKIP() << "aria2c or mktorrent not installed";
        downDir = testenv::freshDir("downloads");
        pid = attachLoopbackAria2(rt, downDir);
        // A fatal failure in SetUp keeps the test body from running, so no test talks to a service
        // that is not there.
        ASSERT_NE(pid, 0) << "aria2c did not come up";
    }
    void TearDown() override
    {
        stopProcess(pid);
        // The settings live outside the fixture. Without these resets a folder or proxy from one
        // test would hold for the next.
        setting::DownloadFolder.set("");
        setting::DownloadProxy.set("");
    }

    // Uses a client of its own for each question, so the answer is not mixed with another batch. A
    // failed call gives a default JsonNode.
    JsonNode status(const QString &gid)
    {
        Aria2Client z(rt);
        z.tellStatus(gid);
        return z.ExecList() ? z.results() : JsonNode();
    }
    JsonNode option(const QString &gid)
    {
        Aria2Client z(rt);
        z.getOption(gid);
        return z.ExecList() ? z.results() : JsonNode();
    }
    JsonNode records()
    {
        // The returned node is built before the lock is released, so callers read a snapshot and
        // need no lock themselves.
        auto lock = store.lock();
        return store.RpcListData();
    }

    // Declaration order matters: requests is built from rt and scope from prompts, and destruction
    // runs the other way round, so scope is gone before the prompts it refers to.
    Runtime rt;
    Aria2Requests requests{rt};
    DownloadStore store;
    JsonNode downOptions = JsonNode::object();
    ScriptedPrompts prompts;
    ScopedPrompts scope{prompts};
    QString downDir;
    qint64 pid = 0;
};

} // namespace

TEST_F(AddLive, BareInfoHashBecomesAMagnetLinkAriaAccepts)
{
    const QString hash = QStringLiteral("c12fe1c06bba254a9dc9f519b335aa7c1367a88a");
    // Options are looked up by item name: this entry belongs to the item "h" added below.
    downOptions.add("h", paused);
    DownloadAdder adder(rt, store, downOptions);
    ASSERT_TRUE(testenv::awaitTask(adder.AddDownloads(object({{"h", JsonNode(hash.toUpper())}}))));

    EXPECT_TRUE(notices(prompts, 2).isEmpty());
    EXPECT_EQ(notices(prompts, 0), QStringList{QStringLiteral("计划添加:1条下载项, 成功1条.")});
    const JsonNode recs = records();
    ASSERT_EQ(recs.size(), 1);
    const QString gid = recs.nameAt(0);
    const QString uri = QStringLiteral("magnet:?xt=urn:btih:") + hash.toUpper();
    EXPECT_EQ(recs.at(0).text("uri"), uri);
    // No proxy was asked for: the record says "0" with an empty address, and further down aria2
    // reports no-proxy as "*".
    EXPECT_EQ(recs.at(0).text("ProxyEnable"), "0");
    EXPECT_EQ(recs.at(0).text("all-proxy"), "");
    // For a link the field SHA1 holds the lowercase MD5 of the stored uri, upper-case hash
    // included. For a torrent file it is the SHA-1 of the file's bytes, as the torrent test
    // checks.
    EXPECT_EQ(recs.at(0).text("SHA1"), Md5Hex(uri).toLower());
    EXPECT_FALSE(recs.at(0).text("addtime").isEmpty());

    const JsonNode st = status(gid);
    // aria2 reports the hash in lower case although the magnet link carried it in upper case, so
    // the two are compared with different spellings.
    EXPECT_EQ(st.text("infoHash"), hash);
    EXPECT_EQ(st.text("status"), "paused");  // the item's own options were applied
    const JsonNode opt = option(gid);
    EXPECT_EQ(opt.text("no-proxy"), "*");
    EXPECT_EQ(opt.text("dir"), downDir);

    // The outcome is also kept as JSON text in a setting. InsertCount has to be its first member,
    // and the new gid stands under the name of the aria2 method that returned it.
    const JsonNode result = JsonNode::fromJson(setting::LastAddResult.value().toStdString());
    EXPECT_EQ(result.nameAt(0), "InsertCount");
    EXPECT_EQ(result.integer("InsertCount"), 1);
    EXPECT_EQ(result.text("DownDir"), downDir);
    EXPECT_EQ(result.text("aria2.addUri"), gid);
    EXPECT_FALSE(adder.AddingDownloads());

    // A 17-character word stays a word, which aria2 refuses: the whole call fails.
    prompts.clear();
    // "w" has no entry in downOptions, so this also shows that an item needs no options of its
    // own.
    ASSERT_TRUE(testenv::awaitTask(adder.AddDownloads(object({{"w", "abcdefghij1234567"}}))));
    const QStringList shown = notices(prompts, 0);
    ASSERT_EQ(shown.size(), 1);
    ASSERT_TRUE(shown[0].startsWith(QStringLiteral("ADD增加下载项失败:"))) << shown[0].toStdString();
    // When nothing could be added the notice is a fixed prefix followed by JSON, so the prefix is
    // cut off by its length and the rest parsed. The refused links stand in the array "Uri".
    const JsonNode err = JsonNode::fromJson(shown[0].mid(QStringLiteral("ADD增加下载项失败:").size()).toStdString());
    ASSERT_TRUE(err.contains("Uri"));
    EXPECT_EQ(err.find("Uri")->at(0).toString(), "abcdefghij1234567");
    EXPECT_EQ(records().size(), 1);  // no record for what aria2 refused
}

// With one good item among the two, the report turns from raw JSON into a readable list: planned
// 2, failed 1, then each failed item numbered with its reason. Comparing the whole list of notices
// also proves that there was exactly one.
TEST_F(AddLive, APartlyFailedAddListsEachFailedItemWithAriasReason)
{
    downOptions.add("ok", paused);
    DownloadAdder adder(rt, store, downOptions);
    ASSERT_TRUE(testenv::awaitTask(
        adder.AddDownloads(object({{"w", JsonNode("abcdefghij1234567")}, {"ok", JsonNode("http://127.0.0.1:9/file.bin")}}))));

    EXPECT_EQ(notices(prompts, 0), QStringList{QStringLiteral("计划添加:2条下载项, 失败1条.\r\n"
                                                              "失败的项:\r\n"
                                                              "1. abcdefghij1234567\r\n"
                                                              "   原因: 不是可下载的链接 (aria2: No URI to download.)")});
    EXPECT_EQ(records().size(), 1);
    // The stored outcome keeps aria2's answers.
    const JsonNode result = JsonNode::fromJson(setting::LastAddResult.value().toStdString());
    EXPECT_EQ(result.text("Err"), QStringLiteral("无法下载:abcdefghij1234567"));
}

TEST_F(AddLive, OnlyTheRoomLeftUnder3000IsQueuedInTheOrderGiven)
{
    {
        Aria2Client z(rt);
        // Queued straight through the client, not the adder, so aria2 holds 2998 downloads while
        // the store stays empty. That leaves room for 3000 - 2998 = 2, and the store will hold
        // only what the adder put there.
        for (int i = 0; i < 2998; ++i)
            z.addUri("http://127.0.0.1:9/x", paused, 1000000);
        ASSERT_TRUE(z.Exec()) << z.lastError().toStdString();
    }
    JsonNode items = JsonNode::object();
    for (int i = 1; i <= 5; ++i) {
        const std::string name = "n" + std::to_string(i);
        items.add(name, JsonNode(QStringLiteral("http://127.0.0.1:9/u%1").arg(i)));
        downOptions.add(name, paused);
    }
    DownloadAdder adder(rt, store, downOptions);
    ASSERT_TRUE(testenv::awaitTask(adder.AddDownloads(items)));
    // Five items meet room for two: the report plans 2, succeeds with 2, and names the other 3 as
    // not added.
    EXPECT_EQ(notices(prompts, 0), QStringList{QStringLiteral("计划添加:2条下载项, 成功2条.\r\n3 条未添加")});

    const JsonNode recs = records();
    ASSERT_EQ(recs.size(), 2);
    Aria2Client z(rt);
    // Paused downloads count as waiting in aria2, so this reads the first two places of its queue.
    // The adder works from the end and puts each download in front: u5 goes first, then u4 before
    // it, which leaves u4, u5 at the head.
    z.tellWaiting(0, 2);
    ASSERT_TRUE(z.ExecList());
    const JsonNode &front = z.results();
    ASSERT_EQ(front.size(), 2);
    // The last two items given, at the front of aria2's queue in the order given.
    EXPECT_EQ(front.at(0).text("files/0/uris/0/uri"), "http://127.0.0.1:9/u4");
    EXPECT_EQ(front.at(1).text("files/0/uris/0/uri"), "http://127.0.0.1:9/u5");
    // Records are written in queueing order (u5, then u4) and go to the front of the store.
    EXPECT_EQ(front.at(0).text("gid"), recs.nameAt(0));
    EXPECT_EQ(recs.at(0).text("uri"), "http://127.0.0.1:9/u4");
    EXPECT_EQ(recs.at(1).text("uri"), "http://127.0.0.1:9/u5");
    // InsertCount is the number of items given, 5, not the 2 that found room.
    EXPECT_EQ(JsonNode::fromJson(setting::LastAddResult.value().toStdString()).integer("InsertCount"), 5);

    prompts.clear();
    // The queue now holds 2998 + 2 = 3000, so there is no room at all: the add is refused with a
    // notice of kind 2 and the records stay as they were.
    ASSERT_TRUE(testenv::awaitTask(adder.AddDownloads(object({{"n6", "http://127.0.0.1:9/u6"}}))));
    EXPECT_EQ(notices(prompts, 2), QStringList{QStringLiteral("仅支持3000条处理下载, 请先清理旧的数据!")});
    EXPECT_EQ(records().size(), 2);
}

TEST_F(AddLive, RepeatedUrlsProxyAndVideoFields)
{
    setting::DownloadProxy.set("127.0.0.1:3128");
    const QString u1 = "http://127.0.0.1:9/v/137.mp4", u2 = "http://127.0.0.1:9/v/140.m4a";
    // Items are told apart by name, not by link: "137" and "dup" share u1 and must still become
    // two downloads.
    JsonNode items = object({{"137", JsonNode(u1)}, {"140", JsonNode(u2)}, {"dup", JsonNode(u1)}});
    for (const char *n : {"137", "140", "dup"})
        downOptions.add(n, paused);
    // Changes only the entry for "140" in place. The loop below checks that the other two keep
    // aria2's "0", so the options of one item must not leak into its neighbours.
    downOptions.find("140")->add("max-download-limit", "1K");
    const JsonNode extra = object({{"videoChekd", object({{"137", "137"}, {"140", "140"}, {"dup", "dup"}})},
                                   {"videoUrl", "http://page/v"}});
    DownloadAdder adder(rt, store, downOptions);
    // The proxy switch holds for one call: the add turns it off again, so a later add that wants
    // the proxy has to set it anew.
    adder.DownProxyEnable = true;
    ASSERT_TRUE(testenv::awaitTask(adder.AddDownloads(items, extra)));
    EXPECT_FALSE(adder.DownProxyEnable);
    EXPECT_EQ(notices(prompts, 0), QStringList{QStringLiteral("计划添加:3条下载项, 成功3条.")});

    const JsonNode recs = records();
    ASSERT_EQ(recs.size(), 3);
    QStringList formats;
    // Finds each record's format from the record itself, so the loop does not depend on the order
    // in which the downloads were queued.
    for (int i = 0; i < recs.size(); ++i) {
        const JsonNode &r = recs.at(i);
        const QString gid = recs.nameAt(i);
        EXPECT_EQ(r.text("ProxyEnable"), "1");
        EXPECT_EQ(r.text("all-proxy"), "127.0.0.1:3128");
        EXPECT_EQ(r.text("videoUrl"), "http://page/v");
        // Every record keeps the whole map of chosen formats, while VideoItemChekd names the one
        // format that this download fetches.
        EXPECT_EQ(*r.find("videoChekd"), *extra.find("videoChekd"));
        const QString format = r.text("VideoItemChekd");
        formats << format;
        // Each download names the format it fetches, whatever the queueing order.
        EXPECT_EQ(r.text("uri"), format == u"140" ? u2 : u1);
        const JsonNode opt = option(gid);
        // Only the address has to appear, since aria2 may report the proxy in a form of its own.
        EXPECT_TRUE(opt.text("all-proxy").contains("127.0.0.1:3128")) << opt.toStdString();
        // aria2 expands the suffix: "1K" comes back as 1024 bytes per second, and "0" means no
        // limit.
        EXPECT_EQ(opt.text("max-download-limit"), format == u"140" ? "1024" : "0");
    }
    formats.sort();
    // Sorted first, this shows that each of the three formats got exactly one record.
    EXPECT_EQ(formats, (QStringList{"137", "140", "dup"}));
    EXPECT_NE(recs.nameAt(0), recs.nameAt(2));  // the same URL twice: two downloads
}

// An item whose name is the path of a folder redirects the whole call. The name is passed below as
// a pointer into a temporary, which lives until the end of that full expression; awaitTask
// finishes inside it, so the expression must not be split up.
TEST_F(AddLive, AFolderNamedItemSetsTheDownloadFolder)
{
    const QString other = testenv::freshDir("other-dir");
    downOptions.add("a", paused);
    downOptions.add(other.toStdString(), paused);
    DownloadAdder adder(rt, store, downOptions);
    // Reversed: the folder item comes first and holds for the items given before it.
    ASSERT_TRUE(testenv::awaitTask(
        adder.AddDownloads(object({{"a", "http://127.0.0.1:9/a"}, {other.toUtf8().constData(), "http://127.0.0.1:9/b"}}))));
    const JsonNode recs = records();
    ASSERT_EQ(recs.size(), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(option(recs.nameAt(i)).text("dir"), other);
    // The stored outcome names the folder really used, not the one aria2c was started with.
    EXPECT_EQ(JsonNode::fromJson(setting::LastAddResult.value().toStdString()).text("DownDir"), other);
}

// Follows a torrent from the add through the file choice to the running download. The adder copies
// the file, queues it paused and calls selectTorrentFiles, which here plays the selection window:
// it loads the status, builds the rows and sends the choice.
TEST_F(AddLive, NewTorrentIsCopiedPausedAndStartsWithTheChosenFiles)
{
    const QString src = testenv::freshDir("show-src");
    ASSERT_TRUE(sparseFile(src + "/show/big.mkv", 700 * MiB));
    ASSERT_TRUE(sparseFile(src + "/show/small.mkv", 20 * MiB));
    ASSERT_TRUE(sparseFile(src + "/show/x.part.mp4", 1 * MiB));
    const QString torrent = src + "/show.torrent";
    ASSERT_TRUE(makeTorrent(src + "/show", "show", torrent));
    const QString tooBig = src + "/x.torrent";
    // Exactly the limit, which is the edge case: a file of this size is already too big.
    ASSERT_TRUE(sparseFile(tooBig, DownloadAdder::MaxLocalFileBytes));

    DownloadAdder adder(rt, store, downOptions);
    QStringList opened;
    // The hook is a coroutine, so gid is taken by value to stay valid across each co_await. The
    // captured locals are references and must outlive the add, which awaitTask sees to by running
    // it to its end.
    adder.selectTorrentFiles = [&](QString gid) -> QCoro::Task<> {
        opened << gid;
        const std::optional<JsonNode> loaded = co_await LoadTorrentStatus(requests, gid);
        if (!loaded) {
            // ASSERT macros leave with a plain return, which a coroutine may not contain, hence
            // ADD_FAILURE followed by co_return.
            ADD_FAILURE() << "no status";
            co_return;
        }
        const JsonNode &st = *loaded;
        EXPECT_EQ(st.text("status"), "paused");
        EXPECT_EQ(st.text("bittorrent/info/name"), "show");
        EXPECT_TRUE(adder.AddingDownloads());  // the new-torrent kind
        const TorrentSelection sel = TorrentSelection::fromFiles(*st.find("files"), adder.AddingDownloads());
        QStringList texts;
        for (const TorrentFileRow &r : sel.rows())
            texts << r.text.section(u' ', 0, 0).section(u'(', 0, 0) + u' ' + r.text.section(u' ', -1);
        EXPECT_EQ(texts, (QStringList{".mkv big", ".mkv small", ".mp4 x.part"}));
        // Of 700, 20 and 1 MiB only the big file is ticked beforehand. aria2 counts files from 1,
        // so "1" is the entry that the status calls files/0.
        EXPECT_EQ(sel.selectFile(), "1");
        // Sends the choice and sets the download going: the checks after the add find select-file
        // at "1" and the status no longer paused.
        EXPECT_TRUE(co_await SendTorrentSelection(requests, gid, sel.selectFile(), true));
    };
    ASSERT_TRUE(testenv::awaitTask(adder.AddDownloads(object({{"big", JsonNode(tooBig)}, {"t", JsonNode(torrent)}}))));

    // The selection stands for the report; the oversized file was left out silently.
    EXPECT_TRUE(notices(prompts, 0).isEmpty());
    EXPECT_TRUE(notices(prompts, 2).isEmpty());
    ASSERT_EQ(opened.size(), 1);
    const QString gid = opened[0];
    const QString copy = rt.BaseDir + "/Torrent/show.torrent";
    const JsonNode recs = records();
    ASSERT_EQ(recs.size(), 1);
    // The record points to the kept copy under BaseDir, so the download does not depend on the
    // user's own file staying where it is.
    EXPECT_EQ(recs.at(0).text("uri"), copy);
    EXPECT_EQ(recs.at(0).text("SHA1"), FileSha1Hex(torrent).toLower());
    EXPECT_TRUE(QFile::exists(torrent));  // the source stays until the user says otherwise
    // Two items were given but the count is 1: an oversized file is dropped before counting,
    // unlike the links that merely found no room under the limit of 3000.
    EXPECT_EQ(JsonNode::fromJson(setting::LastAddResult.value().toStdString()).integer("InsertCount"), 1);

    const JsonNode st = status(gid);
    // Only "not paused" is asked for, because which state aria2 has reached by now is a matter of
    // timing.
    EXPECT_NE(st.text("status"), "paused");
    EXPECT_EQ(st.text("files/0/selected"), "true");
    EXPECT_EQ(st.text("files/1/selected"), "false");
    EXPECT_EQ(st.text("files/2/selected"), "false");
    const JsonNode opt = option(gid);
    EXPECT_EQ(opt.text("select-file"), "1");
    EXPECT_EQ(opt.text("bt-remove-unselected-file"), "true");

    // Opened again from the menu: rows as aria2 now has them, nothing pre-ticked by size.
    const std::optional<std::optional<JsonNode>> again = testenv::awaitTask(LoadTorrentStatus(requests, gid));
    // Two layers of optional: the outer one comes from awaitTask and says the task finished, the
    // inner one is the loader's own answer.
    ASSERT_TRUE(again && *again);
    EXPECT_EQ(TorrentSelection::fromFiles(*(*again)->find("files"), false).selectFile(), "1");
}

TEST_F(AddLive, TorrentNamedWithASuffixIsCopiedAndAnEmptyChoiceKeepsItPaused)
{
    const QString src = testenv::freshDir("suffix-src");
    ASSERT_TRUE(sparseFile(src + "/pack/a.bin", 2 * MiB));
    ASSERT_TRUE(sparseFile(src + "/pack/b.bin", 2 * MiB));
    const QString torrent = src + "/a.torrent.txt";
    ASSERT_TRUE(makeTorrent(src + "/pack", "pack", torrent));

    DownloadAdder adder(rt, store, downOptions);
    adder.selectTorrentFiles = [&](QString gid) -> QCoro::Task<> {
        const std::optional<JsonNode> st = co_await LoadTorrentStatus(requests, gid);
        if (!st) {
            ADD_FAILURE() << "no status";
            co_return;
        }
        TorrentSelection sel = TorrentSelection::fromFiles(*st->find("files"), true);
        // Unticks every row, which leaves selectFile() empty. SendTorrentSelection then returns
        // false, and the checks below find the download still paused with no select-file set.
        sel.applyLink(".unall");
        EXPECT_FALSE(co_await SendTorrentSelection(requests, gid, sel.selectFile(), true));
    };
    ASSERT_TRUE(testenv::awaitTask(adder.AddDownloads(object({{"t", JsonNode(torrent)}}))));
    const JsonNode recs = records();
    ASSERT_EQ(recs.size(), 1);
    // The copy keeps the full name, so the file is known as a torrent although its last suffix is
    // .txt.
    EXPECT_EQ(recs.at(0).text("uri"), rt.BaseDir + "/Torrent/a.torrent.txt");
    EXPECT_EQ(status(recs.nameAt(0)).text("status"), "paused");
    EXPECT_EQ(option(recs.nameAt(0)).text("select-file"), "");

    // Adding the kept copy itself again: it is not copied over itself (nor lost).
    const QString copy = rt.BaseDir + "/Torrent/a.torrent.txt";
    const QString sha = FileSha1Hex(copy);
    // Without the hook the second add runs with no selection step, so the checks in the lambda
    // above are not repeated.
    adder.selectTorrentFiles = {};
    ASSERT_TRUE(testenv::awaitTask(adder.AddDownloads(object({{"t", JsonNode(copy)}}))));
    // Equal hashes show that the copy was neither emptied nor removed when source and target were
    // the same path.
    EXPECT_EQ(FileSha1Hex(copy), sha);
}

TEST_F(AddLive, SelectionErrorsAndNonTorrentDownloads)
{
    // Sixteen hex digits, so it is well formed as a gid and aria2 refuses it only because it knows
    // no such download.
    const QString unknown = QStringLiteral("00000000000000aa");
    // ASSERT_TRUE looks at the outer result of awaitTask, that the task finished. How the
    // selection itself went is judged from the notices below.
    ASSERT_TRUE(testenv::awaitTask(SendTorrentSelection(requests, unknown, "1", false)));
    ASSERT_TRUE(testenv::awaitTask(SendTorrentSelection(requests, unknown, "1", true)));
    const QStringList errors = notices(prompts, 2);
    ASSERT_EQ(errors.size(), 2);
    // The last argument decides the wording: false gives the 101 text followed by JSON, true the
    // 100 text. Only the beginnings are compared, as the rest depends on aria2's answer.
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("选择操作已经失败101,{"))) << errors[0].toStdString();
    EXPECT_TRUE(errors[1].startsWith(QStringLiteral("选择操作已经失败100:"))) << errors[1].toStdString();

    downOptions.add("u", paused);
    DownloadAdder adder(rt, store, downOptions);
    ASSERT_TRUE(testenv::awaitTask(adder.AddDownloads(object({{"u", "http://127.0.0.1:9/file.iso"}}))));
    const JsonNode recs = records();
    ASSERT_EQ(recs.size(), 1);
    // One gid is a plain link that aria2 knows, the other is unknown to it. Both must end with a
    // finished task and an empty status, so no file selection is offered for either.
    for (const QString &gid : {recs.nameAt(0), unknown}) {
        const std::optional<std::optional<JsonNode>> st = testenv::awaitTask(LoadTorrentStatus(requests, gid));
        ASSERT_TRUE(st);
        EXPECT_FALSE(*st) << gid.toStdString();
    }
}

TEST_F(AddLive, MalformedTorrentsAreRefusedAndTheServiceLivesOn)
{
    using bencode::num;
    using bencode::str;
    // One SHA-1 digest is 20 bytes. A 5-byte file with 16384-byte pieces has a single piece, so
    // this length is right and each fault below stands alone; the entry with 19 bytes breaks just
    // this rule.
    const std::string pieces = str(std::string(20, 'x'));
    // Wraps the given members as the info dictionary inside the outer dictionary; the two closing
    // "e" end the inner and then the outer one.
    const auto withInfo = [](const std::string &info) { return "d" + str("info") + "d" + info + "ee"; };
    // Each a fault that a service must never be handed; the first crashes aria2c 1.36.
    const std::vector<std::string> faults{
        bencode::singleFileTorrent(std::string(4, '\0')),
        bencode::singleFileTorrent(".."),
        bencode::singleFileTorrent("a", 5, 0),
        withInfo(str("files") + "l" + "d" + str("length") + num(5) + str("path") + "l" + str("..") + str("x") + "ee" + "e"
                 + str("name") + str("f") + str("piece length") + num(16384) + str("pieces") + pieces),
        withInfo(str("length") + num(5) + str("name") + str("a") + str("piece length") + num(16384) + str("pieces")
                 + str(std::string(19, 'x'))),
        "d" + str("info") + "dee",
        std::string(100, 'l') + std::string(100, 'e'),
    };
    const QString dir = testenv::freshDir("malformed-live");
    JsonNode items = JsonNode::object();
    for (std::size_t i = 0; i < faults.size(); ++i) {
        const QString path = dir + QStringLiteral("/fault-%1.torrent").arg(i);
        ASSERT_TRUE(bencode::writeFile(path, faults[i]));
        items.add(std::to_string(i), JsonNode(path));
    }
    DownloadAdder adder(rt, store, downOptions);
    ASSERT_TRUE(testenv::awaitTask(adder.AddDownloads(items)));

    const QStringList refused = notices(prompts, 2);
    ASSERT_EQ(refused.size(), 1);
    // All refusals come in one notice, with the phrase once for each of the seven files. A file
    // that slipped through would lower the count.
    EXPECT_EQ(refused[0].count(QStringLiteral("种子文件无效")), int(faults.size())) << refused[0].toStdString();
    EXPECT_TRUE(records().isEmpty());
    // The same service still answers.
    EXPECT_TRUE(processAlive(pid));
    Aria2Client z(rt);
    z.getVersion();
    EXPECT_TRUE(z.ExecList()) << z.lastError().toText().toStdString();
    // The runtime must still hold the pid from SetUp: a service that crashed and was started again
    // would answer too, but under another pid.
    EXPECT_EQ(rt.livePid.load(), quint32(pid));
}

// Checks the order of events around a report: the items are settled and recorded before the dialog
// opens, and an add started while it is open waits its turn. A crash with the report on screen
// therefore finds no settled item still pending.
TEST_F(AddLive, KeptItemsLeaveThePendingFileOnceAddedAndLaterOnesAreKeptWhileTheReportIsOpen)
{
    const QString path = testenv::freshDir("pending-live") + "/PendingAdd.json";
    // Sends the saved records to a folder of this test, so recordedLinks reads only what this test
    // wrote.
    rt.RpcListDataPath = testenv::freshDir("records-live") + "/RpcListData.json";
    // Reads the file on disk, not the store in memory, so it shows what was really saved. A
    // missing file gives an empty list, and sorting takes the queueing order out of the
    // comparison.
    const auto recordedLinks = [&] {
        QStringList links;
        JsonNode saved;
        if (saved.loadFile(rt.RpcListDataPath))
            for (int i = 0; i < saved.size(); ++i)
                links << saved.at(i).text("uri");
        links.sort();
        return links;
    };
    PendingAdds pending(rt, store, path);
    const QString big = downDir + "/big.torrent";
    ASSERT_TRUE(sparseFile(big, 11 * MiB));
    // The adder is given the node that keep() returns, not the list passed in, because its names
    // are the ones settle() uses to find the items in the file.
    const Result<JsonNode> kept = pending.keep(
        object({{"0", "http://127.0.0.1:9/one.bin"}, {"1", JsonNode(big)}, {"2", "http://127.0.0.1:9/two.bin"}}));
    ASSERT_TRUE(kept.ok());

    DownloadAdder adder(rt, store, downOptions);
    AddOutcome first;
    int told = 0;
    // Called once for each add. It notes the first outcome for the checks and hands every outcome
    // on, which is what takes the items out of the pending file.
    const AddDone settle = [&](const JsonNode &items, const AddOutcome &outcome) {
        if (told++ == 0)
            first = outcome;
        pending.settle(items, outcome);
    };
    // While the report "计划添加" is open, the call's items are settled and another list
    // is given (its add has to wait for this one).
    int reports = 0;
    bool fileDuringReport = true;
    QStringList recordedDuringReport;
    JsonNode keptDuringReport;
    prompts.whileNoticeOpen = [&] {
        // The second add brings up a report as well. Without this guard its notice would keep
        // another list and start yet another add.
        if (reports++ > 0)
            return;
        fileDuringReport = QFile::exists(path);
        recordedDuringReport = recordedLinks();
        const Result<JsonNode> more = pending.keep(object({{"0", "http://127.0.0.1:9/three.bin"}}));
        ASSERT_TRUE(more.ok());
        // The returned task is dropped, and a QCoro coroutine runs on without it. What settle
        // refers to must therefore live until the second outcome has arrived, which the pumpUntil
        // below waits for.
        adder.AddDownloads(more.value(), JsonNode(), settle);  // waits for the call below
        EXPECT_TRUE(keptDuringReport.loadFile(path));
    };
    ASSERT_TRUE(testenv::awaitTask(adder.AddDownloads(kept.value(), JsonNode(), settle)));

    // Only the first list has been settled when its add returns; the second has not got that far.
    ASSERT_EQ(told, 1);
    QList<int> taken = first.taken;
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(taken, (QList<int>{0, 2}));
    EXPECT_EQ(first.refused, QList<int>{1});  // 10 MiB or more: no torrent
    EXPECT_FALSE(fileDuringReport);
    EXPECT_EQ(recordedDuringReport, (QStringList{"http://127.0.0.1:9/one.bin", "http://127.0.0.1:9/two.bin"}));
    // Given as "0" but kept as "3": numbering goes on after 0 to 2, so a late outcome cannot
    // strike out an item of another list. The first three are gone from the file, the refused one
    // included.
    EXPECT_EQ(keptDuringReport.toJson(), R"({"3":"http://127.0.0.1:9/three.bin"})");

    // The list given meanwhile is added once the report is closed, and leaves the file.
    ASSERT_TRUE(testenv::pumpUntil([&] { return told == 2; }));
    // Once its last item is settled the file is removed, not left behind empty.
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(recordedLinks(), (QStringList{"http://127.0.0.1:9/one.bin", "http://127.0.0.1:9/three.bin",
                                            "http://127.0.0.1:9/two.bin"}));
}
