// The refresh pass without widgets: MergeStatus (records, live items, hand-over of
// metadata downloads, notices, hidden leftovers, purge) and the display pass (rows,
// counters, texts, publish decision, title cleaning, auto-shutdown countdown).
#include "downloads/list/downloadrows.h"
#include "common/settings/settingkeys.h"
#include "downloads/store/downloadstore.h"
#include "downloads/refresh/liveitem.h"
#include "downloads/refresh/refreshpass.h"
#include "downloads/refresh/showstatus.h"
#include "downloads/refresh/statusmirror.h"

#include "common/json/jsontree.h"
#include "common/settings/runtime.h"
#include "common/settings/settings.h"
#include "common/util/textutil.h"
#include "common/util/timeutil.h"

#include "support/testenv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>

#include <future>
#include <utility>

#include <string>
#include <vector>

namespace {

// The substitute stands in wherever the items below need an info hash and the download reports
// none. LiveItemSteps expects it in "_infoHash" and as the file name in "_PathList/torrent", and
// the hidden-leftovers test creates a torrent file of that name.
constexpr const char *kEmptySubstitute = "d41d8cd98f00b204e9800998ecf8427e98f00b20";

// Parsing uses EXPECT_TRUE because GoogleTest's ASSERT macros cannot be used in a function that
// returns a value. After a failed parse the test therefore runs on with whatever the node holds,
// and the offending text is in the message.
JsonNode json(const std::string &text)
{
    JsonNode n;
    EXPECT_TRUE(n.parse(std::string_view(text))) << text;
    return n;
}

// An aria2 status object ("extra" are further members, JSON text starting with a comma).
std::string download(const std::string &gid, const std::string &status, const std::string &extra = {})
{
    // The gid, status and extra text are pasted in without escaping, so callers must pass text
    // that is already valid inside JSON. The "dir" is fixed at "/d", and tests that need a real
    // folder write their object by hand.
    return R"({"gid":")" + gid + R"(","status":")" + status + R"(","dir":"/d")" + extra + "}";
}

// The result starts with a comma so that it can be appended straight after other extra members or
// be the whole "extra" argument of download(). It brings its own "files" member, so use it at most
// once per download.
std::string httpFile(const std::string &path)
{
    return R"(,"files":[{"index":"1","path":")" + path
           + R"(","selected":"true","uris":[{"status":"used","uri":"http://h/x"}]}])";
}

// The client's results of the batched status call.
JsonNode answer(const std::vector<std::string> &active, const std::vector<std::string> &waiting = {},
                const std::vector<std::string> &stopped = {})
{
    // The separator test relies on the opening bracket: at size 1 nothing has been appended yet,
    // so the first item gets no comma. An empty vector gives "[]".
    const auto list = [](const std::vector<std::string> &items) {
        std::string s = "[";
        for (const std::string &i : items)
            s += (s.size() > 1 ? "," : "") + i;
        return s + "]";
    };
    // The three lists stand in the order active, waiting, stopped, and the tests rely on it:
    // merged items and show rows come out in this order, whatever the gids are.
    return json(R"({"aria2.tellActive":)" + list(active) + R"(,"aria2.tellWaiting":)" + list(waiting)
                + R"(,"aria2.tellStopped":)" + list(stopped) + "}");
}

// Keys are returned in stored order, so comparing the result with a vector checks the order of
// downloads or records as well as which ones are present.
std::vector<std::string> names(const JsonNode &obj)
{
    std::vector<std::string> out;
    for (int i = 0; i < obj.size(); ++i)
        out.emplace_back(obj.keyAt(i));
    return out;
}

// A path that leads nowhere yields "<missing>", which lets a test tell an absent member from one
// that holds an empty text. An object comes back as its JSON text, as the "bittorrent" checks use
// it.
std::string text(const JsonNode &obj, const char *path)
{
    const JsonNode *n = obj.path(path);
    return n ? n->toStdString() : std::string("<missing>");
}

// The gids are 16 characters long, like aria2's own. Length matters: the counting test adds a
// download with the gid "short" and expects the display pass to leave it out of every sum.
const char *const A = "aaaaaaaaaaaaaaaa";
const char *const B = "bbbbbbbbbbbbbbbb";
const char *const C = "cccccccccccccccc";
const char *const D = "dddddddddddddddd";
const char *const E = "eeeeeeeeeeeeeeee";
const char *const F = "ffffffffffffffff";

// The fixture holds the state that lives on from one pass to the next: the store with its records
// and published lists, the runtime switches and the hooks. "current" carries one poll's answer:
// merge() fills it and MergeStatus rewrites it in place, then show() hands it to the display pass,
// which leaves it empty. So merge() must come before show(), and items must be inspected between
// the two or read from the store afterwards.
class RefreshPass : public ::testing::Test
{
protected:
    // Without IsRunning the display pass takes its Stopped branch even when "_info" says the
    // service is live, as the second case of StoppedService shows, and no rows would be produced.
    RefreshPass() { runtime.IsRunning = true; }

    MergeOutcome merge(JsonNode result)
    {
        current = std::move(result);
        return MergeStatus(current, store, hooks);
    }

    // A default version is filled in so that the stopped captions, which begin with it, can be
    // matched by a fixed pattern. A context that brings its own version keeps it.
    ShowOutcome show(ShowContext ctx = {})
    {
        if (ctx.version.isEmpty())
            ctx.version = QStringLiteral("1.2.3");
        return ShowStatusPass(current, store, runtime, ctx);
    }

    // One whole pass as the loop runs it: merge, "_info", display.
    ShowOutcome pass(JsonNode result, ShowContext ctx = {})
    {
        merge(std::move(result));
        // "_info" tells the display pass how the service is doing: with "Live" true, an empty
        // "Err" and IsRunning set it goes on to the Live branch. Tests that need other values call
        // merge() and show() themselves.
        current.add("_info", json(R"({"Live":true,"Err":{},"isexec":true})"));
        return show(std::move(ctx));
    }

    // The record must exist, because the result of find() is dereferenced unchecked and find()
    // gives a null pointer for an unknown gid. Where a record may be absent, the tests call find()
    // directly.
    JsonNode &record(const char *gid) { return *store.RpcListData().find(gid); }

    DownloadStore store;
    RuntimeState runtime;
    MergeHooks hooks;
    JsonNode current;
};

} // namespace

// --- MergeStatus ---------------------------------------------------------------------------

TEST(FlattenStatusResult, ClientAnswerAndRawMulticall)
{
    // Flattening turns the three named lists into one object keyed by gid, in list order. The
    // second half feeds the same kind of data as a bare array, where the failed sub-call is an
    // object instead of an array and adds no entry.
    JsonNode q = answer({download(A, "active")}, {download(B, "waiting"), download(C, "paused")},
                        {download(D, "complete")});
    FlattenStatusResult(q);
    EXPECT_EQ(names(q), (std::vector<std::string>{A, B, C, D}));

    // aria2's own multicall form wraps every list once more; a failed sub-call is skipped.
    JsonNode raw = json("[[[" + download(A, "active") + "]],[[" + download(B, "waiting") + "," + download(C, "paused")
                        + R"(]],{"code":1,"message":"Unauthorized"}])");
    FlattenStatusResult(raw);
    EXPECT_EQ(names(raw), (std::vector<std::string>{A, B, C}));
    EXPECT_EQ(text(raw, "bbbbbbbbbbbbbbbb/status"), "waiting");
}

// One merge of three downloads covers the members a live item gains. A and B have records made
// beforehand, so their "uri", proxy settings and "SHA1" can be carried into the items, while C is
// unknown to the store and gets its record during the merge.
TEST_F(RefreshPass, LiveItemSteps)
{
    for (const char *gid : {A, B}) {
        store.GetItemRecord(QString::fromLatin1(gid), QStringLiteral("uri"), QStringLiteral("http://h/f.iso"));
        store.GetItemRecord(QString::fromLatin1(gid), QStringLiteral("ProxyEnable"), QStringLiteral("1"));
        store.GetItemRecord(QString::fromLatin1(gid), QStringLiteral("all-proxy"), QStringLiteral("127.0.0.1:8"));
        store.GetItemRecord(QString::fromLatin1(gid), QStringLiteral("SHA1"), QStringLiteral("abc"));
    }
    // A: 89999 s left at one byte a second; B: 90000 s.
    const std::string files =
        R"(,"files":[{"index":"1","path":"/d/f.iso","selected":"true","uris":[]},
                     {"index":"2","path":"","selected":"false"},{"index":"3","path":"/d/g","selected":"true"}])";
    const MergeOutcome out = merge(answer(
        {download(A, "active",
                  R"(,"bitfield":"ff","completedLength":"1000","totalLength":"90999","downloadSpeed":"1",
                     "connections":"2")" + files + R"(,"uploadSpeed":"0")"),
         download(B, "active", R"(,"completedLength":"0","totalLength":"90000","downloadSpeed":"1")" + files),
         download(C, "active",
                  R"(,"infoHash":"ABCDEF","completedLength":"0","totalLength":"0","downloadSpeed":"0",
                     "bittorrent":{"announceList":[["udp://t"]]},"files":[{"index":"1","path":"[METADATA]x"}])")}));
    EXPECT_FALSE(out.notify);
    EXPECT_EQ(out.items, 3);
    ASSERT_EQ(names(current), (std::vector<std::string>{A, B, C}));

    const JsonNode &a = *current.find(A);
    EXPECT_FALSE(a.contains("bitfield"));
    EXPECT_EQ(text(a, "_uri"), "http://h/f.iso");
    // No "Xpath" was recorded for A, and the item still gets the member with an empty text.
    // Readers of an item can therefore expect it to be there.
    EXPECT_EQ(text(a, "_Xpath"), "");
    EXPECT_EQ(text(a, "_ProxyEnable"), "1");
    EXPECT_EQ(text(a, "_all-proxy"), "127.0.0.1:8");
    EXPECT_EQ(text(a, "status"), "Live");
    EXPECT_EQ(text(a, "downloadSpeed"), "1");
    EXPECT_TRUE(a.find("isActive")->isBool());
    EXPECT_EQ(text(a, "isActive"), "true");
    EXPECT_EQ(text(a, "isDone"), "false");
    EXPECT_EQ(text(a, "_Torrent"), "false");
    // The total ends in "+" for A, which lists three files. C below lists one and its total has no
    // such mark.
    EXPECT_EQ(text(a, "_totalLength"), FormatSize(90999, 2).toStdString() + "+");
    EXPECT_EQ(text(a, "_status"), "Live");
    // A reports no infoHash, so the substitute is stored here and also names the "torrent" path
    // below. The link in "magneturl" is then the recorded "uri" and not a magnet link.
    EXPECT_EQ(text(a, "_infoHash"), kEmptySubstitute);
    EXPECT_EQ(text(a, "_completedLength"), "1000 Byt");
    EXPECT_EQ(text(a, "magneturl"), "http://h/f.iso");
    EXPECT_EQ(a.find("_downloadSpeed")->type(), JsonNode::Type::Int);
    EXPECT_EQ(text(a, "_downloadSpeed"), "1");
    // The remaining time is (90999 - 1000) bytes at 1 byte a second, so 89999 s: 24 hours are
    // 86400 s and the other 3599 s are 59:59. B needs one second more, which is a full 25 hours,
    // and there the text changes to the fixed "24:00+".
    EXPECT_EQ(text(a, "_time"), "24:59:59");
    EXPECT_EQ(text(a, "_ico"), "0");
    // The extra entries are derived from the first file and the folder: "aria2" is the file's path
    // with ".aria2" added, "torrent" uses the item's info hash, and "torrent2" uses the recorded
    // "SHA1", here "abc". These are the leftovers that get hidden once a download is complete.
    EXPECT_EQ(a.find("_PathList")->toJson(),
              std::string(R"({"0":"/d/f.iso","2":"/d/g","dir":"/d/f.iso","aria2":"/d/f.iso.aria2","torrent":"/d/)")
                  + kEmptySubstitute + R"(.torrent","torrent2":"/d/abc.torrent"})");
    EXPECT_EQ(text(a, "_DirPath"), "/d/f.iso");
    EXPECT_EQ(text(a, "_SHA1"), "abc");
    EXPECT_EQ(text(a, "_title"), "f");
    EXPECT_EQ(a.find("selectefile")->toJson(), "[1,3]");
    // "Eline" stands where "files" was; "files" comes last.
    EXPECT_EQ(a.keyAt(a.size() - 1), "files");
    // With "bitfield" dropped the members count as gid 0, status 1, dir 2, completedLength 3,
    // totalLength 4, downloadSpeed 5 and connections 6, so the place that "files" held is 7 and
    // "uploadSpeed" follows at 8.
    EXPECT_EQ(a.indexOf("Eline"), 7);
    EXPECT_EQ(a.keyAt(8), "uploadSpeed");

    EXPECT_EQ(text(*current.find(B), "_time"), "24:00+");

    // C is a metadata download, with no real file and no name. Its title falls back to the info
    // hash in lower case, the link is built from that hash, the announce list is dropped, and the
    // placeholder path "[METADATA]x" leaves the folder as the path. Zero total and zero speed give
    // a time of 00:00:00.
    const JsonNode &c = *current.find(C);
    EXPECT_EQ(c.path("bittorrent")->toJson(), "{}");
    EXPECT_EQ(text(c, "_title"), "abcdef");
    EXPECT_EQ(text(c, "_DirPath"), "/d/");
    EXPECT_EQ(text(c, "magneturl"), "magnet:?xt=urn:btih:abcdef");
    EXPECT_FALSE(c.find("_PathList")->contains("dir"));  // the path is the folder itself
    EXPECT_EQ(text(c, "_totalLength"), "0 Byt");
    EXPECT_EQ(text(c, "_time"), "00:00:00");

    // The source list keeps aria2's objects as merged, before the display members.
    const JsonNode &src = store.DataSourceList();
    EXPECT_EQ(names(src), (std::vector<std::string>{A, B, C}));
    EXPECT_EQ(text(*src.find(A), "status"), "Live");
    EXPECT_EQ(text(*src.find(A), "_uri"), "http://h/f.iso");
    EXPECT_FALSE(src.find(A)->contains("_title"));
    EXPECT_FALSE(src.find(A)->contains("bitfield"));

    // Records: every field written; the new one (C) in front.
    EXPECT_EQ(names(store.RpcListData()), (std::vector<std::string>{C, B, A}));
    const JsonNode &ra = record(A);
    EXPECT_EQ(text(ra, "magneturl"), "http://h/f.iso");
    EXPECT_EQ(text(ra, "date"), NowText(QStringLiteral("yyyy-mm-dd")).toStdString());
    EXPECT_EQ(text(ra, "title"), "f");
    EXPECT_EQ(text(ra, "status"), "Live");
    EXPECT_EQ(text(ra, "DirPath"), "/d/f.iso");
    EXPECT_EQ(text(ra, "isDone"), "0");
    EXPECT_EQ(text(ra, "completedLength"), "1000 Byt");
    // A already had a record when the merge began, so it has an empty "qid" now. C's record was
    // created in this very merge and has no "qid" yet, as its full text below shows; it gets one
    // in the next pass.
    EXPECT_EQ(text(ra, "qid"), "");
    EXPECT_EQ(record(C).toJson(), std::string(R"({"magneturl":"magnet:?xt=urn:btih:abcdef","date":")")
                                      + NowText(QStringLiteral("yyyy-mm-dd")).toStdString()
                                      + R"(","title":"abcdef","status":"Live","DirPath":"/d/","isDone":"0",)"
                                        R"("completedLength":"0 Byt"})");
}

// The record of a download follows aria2 until the download ends. The pass that first sees it
// ended writes the final values with "isDone" set to "1", and later passes leave the record alone
// apart from its link.
TEST_F(RefreshPass, RecordFreezesOnceTheDownloadEnded)
{
    store.GetItemRecord(QString::fromLatin1(A), QStringLiteral("ntitle"), QStringLiteral("My Film"));
    EXPECT_FALSE(merge(answer({download(A, "active", httpFile("/d/a.mkv"))})).notify);
    EXPECT_EQ(text(record(A), "status"), "Live");

    const MergeOutcome done = merge(answer({}, {}, {download(A, "complete", httpFile("/d/a.mkv"))}));
    EXPECT_TRUE(done.notify);
    EXPECT_EQ(done.noticeTitle, QStringLiteral("Zorvik 下载完成"));
    // The notice uses the chosen title "ntitle". The record's own "title" stays the one taken from
    // the file name, "a", as checked further down.
    EXPECT_EQ(done.noticeText, QStringLiteral("My Film 文件下载成功!"));
    EXPECT_EQ(text(record(A), "isDone"), "1");
    EXPECT_EQ(text(record(A), "status"), "Done");
    EXPECT_EQ(text(*current.find(A), "_title"), "My Film");

    // Frozen: aria2's later view changes nothing but the link, and no second notice.
    store.GetItemRecord(QString::fromLatin1(A), QStringLiteral("uri"), QStringLiteral("http://new"));
    // Both the status and the file name differ now, so a record that was still followed would turn
    // to "removed" and to the title "b". The record's "uri" was changed as well, and that is the
    // one thing that gets through, into "magneturl".
    const MergeOutcome again = merge(answer({}, {}, {download(A, "removed", httpFile("/d/b.mkv"))}));
    EXPECT_FALSE(again.notify);
    EXPECT_EQ(text(record(A), "status"), "Done");
    EXPECT_EQ(text(record(A), "title"), "a");
    EXPECT_EQ(text(record(A), "magneturl"), "http://new");

    // Failed and removed downloads freeze silently.
    const MergeOutcome failed =
        merge(answer({}, {}, {download(B, "error", httpFile("/d/b")), download(C, "removed", httpFile("/d/c"))}));
    EXPECT_FALSE(failed.notify);
    EXPECT_EQ(text(record(B), "isDone"), "1");
    EXPECT_EQ(text(record(C), "isDone"), "1");
}

TEST_F(RefreshPass, DoneWhenFirstSeenNotifiesOnce)
{
    // No record exists before this merge, so there is no "ntitle" and the notice begins with the
    // space that normally follows the title. The first merge already marks the record done, which
    // is why the three repeats stay silent.
    const MergeOutcome first = merge(answer({}, {}, {download(A, "complete", httpFile("/d/a"))}));
    EXPECT_TRUE(first.notify);
    EXPECT_EQ(first.noticeText, QStringLiteral(" 文件下载成功!"));
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(merge(answer({}, {}, {download(A, "complete", httpFile("/d/a"))})).notify);
}

// A finished metadata download names its followers in "followedBy". The merge copies its record to
// them, asks for its removal through the hook, and drops it from the live items, the source list
// and the records.
TEST_F(RefreshPass, MetadataDownloadHandsOverToItsFollower)
{
    // M = A (the metadata download), its follower F = B with a record of its own; a second
    // follower C has none yet.
    store.GetItemRecord(QString::fromLatin1(A), QStringLiteral("uri"), QStringLiteral("magnet:?xt=urn:btih:XYZ"));
    store.GetItemRecord(QString::fromLatin1(A), QStringLiteral("videoUrl"), QStringLiteral("http://page"));
    store.GetItemRecord(QString::fromLatin1(A), QStringLiteral("ntitle"), QStringLiteral("Meta"));
    store.GetItemRecord(QString::fromLatin1(B), QStringLiteral("uri"), QStringLiteral("own"));
    std::vector<QString> removed;
    // The hook only notes the gid, so nothing is removed from aria2 here. That lets the second
    // half list A again, as if the removal had not worked.
    hooks.removeFinished = [&removed](const QString &gid) { removed.push_back(gid); };

    const std::string meta = R"(,"infoHash":"aa","bittorrent":{},"followedBy":["bbbbbbbbbbbbbbbb","cccccccccccccccc"],)"
                             R"("files":[{"index":"1","path":"[METADATA]x"}])";
    // B is in the active list and A in the stopped one, so the follower comes before the download
    // it follows. The hand-over must work in this order too. The second follower C is not in the
    // answer at all and only gets a record.
    const MergeOutcome out = merge(answer(
        {download(B, "active", R"(,"following":"aaaaaaaaaaaaaaaa","infoHash":"aa","bittorrent":{"info":{"name":"N"}})")},
        {}, {download(A, "complete", meta)}));

    EXPECT_EQ(removed, (std::vector<QString>{QString::fromLatin1(A)}));
    EXPECT_TRUE(out.notify);
    EXPECT_EQ(out.noticeText, QStringLiteral(" 文件下载成功!"));
    EXPECT_EQ(names(current), (std::vector<std::string>{B}));
    EXPECT_EQ(names(store.DataSourceList()), (std::vector<std::string>{B}));
    EXPECT_EQ(store.RpcListData().find(A), nullptr);
    // The follower keeps its own members and gains the ones it lacked.
    EXPECT_EQ(text(record(B), "uri"), "own");
    EXPECT_EQ(text(record(B), "videoUrl"), "http://page");
    EXPECT_EQ(text(record(B), "ntitle"), "Meta");
    // B's "qid" comes from its "following" member and points back to the metadata download, even
    // though the record of A is gone by now.
    EXPECT_EQ(text(record(B), "qid"), A);
    EXPECT_EQ(text(record(C), "uri"), "magnet:?xt=urn:btih:XYZ");
    EXPECT_EQ(store.RpcListData().keyAt(0), C);

    // aria2 still lists the metadata download a pass later (the removal was lost): the
    // follower's record takes its name, and the hand-over leaves it whole.
    const MergeOutcome later = merge(answer(
        {download(B, "active", R"(,"following":"aaaaaaaaaaaaaaaa","infoHash":"aa","bittorrent":{"info":{"name":"N"}})")},
        {}, {download(A, "complete", R"(,"infoHash":"aa","bittorrent":{},"followedBy":["bbbbbbbbbbbbbbbb"])")}));
    // The removal is asked for a second time because A was listed again. The record count below
    // must still be 2, for B and C: seeing A once more leaves no record of it behind.
    EXPECT_EQ(removed.size(), 2u);
    EXPECT_TRUE(later.notify);
    EXPECT_EQ(store.RpcListData().find(A), nullptr);
    EXPECT_EQ(text(record(B), "uri"), "own");
    EXPECT_EQ(text(record(B), "qid"), A);
    EXPECT_EQ(store.RpcListData().size(), 2);
}

TEST_F(RefreshPass, RemovalOfAHandedOverDownloadIsSentWithoutTheLock)
{
    store.GetItemRecord(QString::fromLatin1(A), QStringLiteral("uri"), QStringLiteral("magnet:?xt=urn:btih:XYZ"));
    bool lockFree = false;
    hooks.removeFinished = [&](const QString &) {
        // The lock is tried from another thread because a recursive mutex would let the thread
        // that holds it lock it again, and the test would pass wrongly. get() waits for the
        // answer, and the helper unlocks on the thread that locked.
        lockFree = std::async(std::launch::async, [&] {
                       const bool got = store.mutex().try_lock();
                       if (got)
                           store.mutex().unlock();
                       return got;
                   }).get();
    };
    const MergeOutcome out = merge(answer({}, {}, {download(A, "complete", R"(,"followedBy":["bbbbbbbbbbbbbbbb"])")}));
    EXPECT_EQ(out.handedOver, QStringList{QString::fromLatin1(A)});
    EXPECT_TRUE(lockFree);
}

TEST_F(RefreshPass, FinishedDownloadsLeftoversAreHiddenNotDeleted)
{
    // This test needs a real folder, because the merge writes a ".hidden" list next to the
    // finished file. The names in that list are the three the item's "_PathList" gives: the
    // control file, the torrent named by the substitute, and the one named by the recorded "SHA1".
    const QString dir = testenv::freshDir(QStringLiteral("done"));
    const std::string d = dir.toStdString();
    store.GetItemRecord(QString::fromLatin1(A), QStringLiteral("SHA1"), QStringLiteral("abc"));
    const QStringList leftovers{QStringLiteral("f.iso.aria2"), QString::fromLatin1(kEmptySubstitute) + ".torrent",
                                QStringLiteral("abc.torrent")};
    // Opening for writing creates each file empty, and the temporary QFile closes it at once. The
    // finished file itself is created as well, so the checks can show that it is neither listed as
    // hidden nor deleted.
    for (const QString &name : leftovers + QStringList{QStringLiteral("f.iso")})
        QFile(dir + u'/' + name).open(QIODevice::WriteOnly);

    JsonNode result = answer({}, {}, {R"({"gid":"aaaaaaaaaaaaaaaa","status":"complete","dir":")" + d
                                      + R"(","files":[{"index":"1","path":")" + d + R"(/f.iso"}]})"});
    merge(std::move(result));
    QFile hidden(dir + QStringLiteral("/.hidden"));
    ASSERT_TRUE(hidden.open(QIODevice::ReadOnly));
    const QStringList listed = QString::fromUtf8(hidden.readAll()).split(u'\n', Qt::SkipEmptyParts);
    EXPECT_EQ(listed, leftovers);
    for (const QString &name : leftovers + QStringList{QStringLiteral("f.iso")})
        EXPECT_TRUE(QFile::exists(dir + u'/' + name)) << name.toStdString();
}

// PurgePending asks the next merge to drop records. Without it the outcome says -1, which differs
// from a purge that found nothing to drop, and all three records survive an empty answer.
TEST_F(RefreshPass, PurgeDropsTheRecordsThisPollDidNotList)
{
    for (const char *gid : {A, B, C})
        store.GetItemRecord(QString::fromLatin1(gid), QStringLiteral("uri"), QStringLiteral("u"));
    // The list last published (another tab shows since) knows only B.
    store.DatalistJson().add(B, JsonNode::object());

    EXPECT_EQ(merge(answer({})).purged, -1);
    EXPECT_EQ(store.RpcListData().size(), 3);

    store.PurgePending = true;
    // Against this poll's answer, not the stale published list.
    EXPECT_EQ(merge(answer({download(A, "active")})).purged, 2);
    EXPECT_FALSE(store.PurgePending);
    EXPECT_EQ(names(store.RpcListData()), (std::vector<std::string>{A}));
}

TEST_F(RefreshPass, StopsEarlyAndTheUnfinishedItemsAreNotShown)
{
    int asked = 0;
    // The first question is answered with no and the second with yes, so exactly one item is
    // finished before the merge stops. B stays in the tree without "Eline", and the display pass
    // neither counts nor shows it.
    hooks.shouldStop = [&asked] { return ++asked > 1; };
    const MergeOutcome out = merge(answer({download(A, "active", httpFile("/d/a")), download(B, "active")}));
    EXPECT_TRUE(out.stoppedEarly);
    EXPECT_EQ(out.items, 1);
    EXPECT_FALSE(current.find(B)->contains("Eline"));
    const ShowOutcome shown = show();
    EXPECT_EQ(shown.allCount, 1);
    EXPECT_EQ(names(store.DataShowlist()), (std::vector<std::string>{A}));
}

// A save is decided by whether a record changed in something other than progress. The record's
// "completedLength" does change in memory in the third merge, which the EXPECT_NE confirms, yet
// saving reports Unchanged; the change from active to paused then causes a save.
TEST_F(RefreshPass, SaveTestFollowsMergedChangesButNotProgress)
{
    const QString path = testenv::freshDir(QStringLiteral("store")) + QStringLiteral("/RpcListData.json");
    // The second pass gives the new record its "qid".
    for (int i = 0; i < 2; ++i) {
        merge(answer({download(A, "active", R"(,"completedLength":"1000","totalLength":"99999")")}));
        EXPECT_EQ(store.saveIfChanged(path), DownloadStore::SaveResult::Saved);
    }
    merge(answer({download(A, "active", R"(,"completedLength":"55555","totalLength":"99999")")}));
    EXPECT_NE(text(record(A), "completedLength"), "1000 Byt");
    EXPECT_EQ(store.saveIfChanged(path), DownloadStore::SaveResult::Unchanged);
    merge(answer({}, {download(A, "paused", R"(,"completedLength":"55555","totalLength":"99999")")}));
    EXPECT_EQ(store.saveIfChanged(path), DownloadStore::SaveResult::Saved);
}

// --- carrying unchanged items over -------------------------------------------------------------

namespace {

// Everything a pass leaves behind, as text.
struct PassTrees
{
    std::string live, source, rows, records;
    bool operator==(const PassTrees &) const = default;
};

PassTrees treesOf(DownloadStore &store)
{
    return {store.DatalistJson().toJson(), store.DataSourceList().toJson(), store.DataShowlist().toJson(),
            store.RpcListData().toJson()};
}

// Where a live item keeps its files. A built item takes them from the poll's answer, made
// while the older lists were still there: the same place means the same item.
const JsonNode *filesOf(DownloadStore &store, const char *gid)
{
    const JsonNode *files = std::as_const(store.DatalistJson()).path(std::string(gid) + "/files");
    return files && files->size() > 0 ? &files->at(0) : nullptr;
}

} // namespace

// One download of each kind is polled unchanged seven times: running, waiting, complete and
// failed. The test first checks that the results are equal and then, by the address of the file
// entries, that the items really were reused.
TEST_F(RefreshPass, UnchangedItemsAreCarriedOverExactlyAsTheyWouldBeBuilt)
{
    store.GetItemRecord(QString::fromLatin1(C), QStringLiteral("SHA1"), QStringLiteral("abc"));
    const JsonNode poll = answer(
        {download(A, "active", R"(,"completedLength":"4000","totalLength":"10000","downloadSpeed":"2048")"
                                   + httpFile("/d/a.mkv"))},
        {download(B, "waiting", httpFile("/d/b"))},
        {download(C, "complete", R"(,"infoHash":"ABCDEF","bittorrent":{"announceList":[["udp://t"]],"info":{"name":"c"}},)"
                                 R"("bitfield":"ff","files":[{"index":"1","path":"/d/c/1","selected":"true"}])"),
         download(D, "error", httpFile("/d/d"))});

    // The records settle in the first passes; from then on every pass leaves the same trees,
    // whether an item is built or carried over.
    std::vector<PassTrees> trees;
    std::vector<ShowOutcome> shown;
    std::vector<std::vector<const JsonNode *>> members;
    // The poll is passed by value, so each pass works on a tree of its own. Pass 1 is the
    // reference, since in pass 0 the records are still being created; with listHasRows left off,
    // each pass publishes even when nothing changed.
    for (int p = 0; p < 7; ++p) {
        shown.push_back(pass(poll));
        trees.push_back(treesOf(store));
        members.push_back({filesOf(store, A), filesOf(store, B), filesOf(store, C), filesOf(store, D)});
    }
    for (int p = 2; p < 7; ++p) {
        EXPECT_EQ(trees[std::size_t(p)], trees[1]) << p;
        EXPECT_TRUE(shown[std::size_t(p)].publish);
        EXPECT_EQ(shown[std::size_t(p)].statusLine, shown[1].statusLine);
        EXPECT_EQ(shown[std::size_t(p)].caption, shown[1].caption);
        EXPECT_EQ(shown[std::size_t(p)].doneCount, 2);
        EXPECT_EQ(shown[std::size_t(p)].othCount, 1);
    }
    // The items of downloads that are not running come from the list two passes back; the
    // running one is built anew.
    for (std::size_t k = 1; k < 4; ++k) {
        // The store alternates between two lists, so pass 5 is compared with pass 3 and pass 6
        // with pass 4. Index 0 is the running download A, which is left out of this loop and must
        // differ below.
        EXPECT_EQ(members[5][k], members[3][k]) << k;
        EXPECT_EQ(members[6][k], members[4][k]) << k;
    }
    EXPECT_NE(members[5][0], members[3][0]);
    EXPECT_EQ(text(store.DatalistJson(), "cccccccccccccccc/_PathList/torrent2"), "/d/abc.torrent");
    EXPECT_EQ(text(store.DataSourceList(), "cccccccccccccccc/bittorrent"), R"({"info":{"name":"c"}})");
}

TEST_F(RefreshPass, ChangesMadeMeanwhileStopTheCarryingOver)
{
    const JsonNode poll = answer({}, {download(B, "waiting", httpFile("/d/b"))},
                                 {download(C, "complete", httpFile("/d/c")), download(D, "error", httpFile("/d/d"))});
    // Six passes are more than the records need to settle, and they fill both alternating lists
    // with items that could be carried over. Each change below is then tested against that state.
    for (int p = 0; p < 6; ++p)
        pass(poll);
    const PassTrees settled = treesOf(store);

    // A command wrote into a published item: that item is not carried over, the next
    // lists are built as before.
    store.GetItemName(QString::fromLatin1(B), QStringLiteral("_title"), QStringLiteral("x"));
    for (int p = 0; p < 3; ++p) {
        pass(poll);
        EXPECT_EQ(treesOf(store), settled) << p;
    }

    // The source list and a record changed behind the merge's back are repaired.
    store.DataSourceList().find(C)->set("dir", "/elsewhere");
    store.RpcListData().find(D)->set("magneturl", "x");
    pass(poll);
    EXPECT_EQ(treesOf(store), settled);
    pass(poll);
    EXPECT_EQ(treesOf(store), settled);

    // A title chosen for a download shows in its item from the next pass on.
    store.GetItemRecord(QString::fromLatin1(C), QStringLiteral("ntitle"), QStringLiteral("Chosen"));
    for (int p = 0; p < 3; ++p) {
        pass(poll);
        EXPECT_EQ(text(store.DatalistJson(), "cccccccccccccccc/_title"), "Chosen") << p;
        EXPECT_EQ(text(store.DataShowlist(), "cccccccccccccccc/name"), "Chosen") << p;
    }

    // A download whose status changed in anything is built from the new one.
    const JsonNode renamed = answer({}, {download(B, "waiting", httpFile("/d/b2"))},
                                    {download(C, "complete", httpFile("/d/c")), download(D, "error", httpFile("/d/d"))});
    for (int p = 0; p < 3; ++p) {
        pass(renamed);
        EXPECT_EQ(text(store.DatalistJson(), "bbbbbbbbbbbbbbbb/_DirPath"), "/d/b2") << p;
        EXPECT_EQ(text(store.DataSourceList(), "bbbbbbbbbbbbbbbb/files/0/path"), "/d/b2") << p;
    }

    // A download that starts running again is built from its new status.
    const JsonNode resumed = answer({download(B, "active", R"(,"downloadSpeed":"100")" + httpFile("/d/b"))}, {},
                                    {download(C, "complete", httpFile("/d/c")), download(D, "error", httpFile("/d/d"))});
    pass(resumed);
    EXPECT_EQ(text(store.DatalistJson(), "bbbbbbbbbbbbbbbb/_status"), "Live");
    EXPECT_EQ(text(store.DataShowlist(), "bbbbbbbbbbbbbbbb/status"), "Live");
    EXPECT_EQ(names(store.DataShowlist()), (std::vector<std::string>{B, C, D}));
}

// Passes that merge only the running downloads, with the waiting and stopped ones kept
// by a status mirror, leave exactly the trees of passes that merge aria2's whole answer,
// step after step; the tail's items are the last list's whenever nothing could have
// changed them.
TEST(KeptTail, EveryPassEqualsAWholeMerge)
{
    RuntimeState runtime;
    runtime.IsRunning = true;
    DownloadStore whole, kept;
    StatusMirror mirror;
    const auto lists = [](const JsonNode &answer, const char *name) { return *answer.find(name); };
    const auto counts = [](const JsonNode &answer) {
        StatusMirror::Counts c;
        c.waiting = answer.find("aria2.tellWaiting")->size();
        c.stopped = c.stoppedTotal = answer.find("aria2.tellStopped")->size();
        return c;
    };
    const auto show = [&runtime](DownloadStore &store, JsonNode &result) {
        result.add("_info", json(R"({"Live":true,"Err":{},"isexec":true})"));
        ShowContext ctx;
        ctx.version = QStringLiteral("1.2.3");
        return ShowStatusPass(result, store, runtime, ctx).statusLine;
    };
    JsonNode last;
    std::vector<bool> bySeal;  // passes whose tail the last merge's seal proved
    std::vector<bool> byChain;  // ... and whose retired list was built under the same seal
    const QString saves = testenv::freshDir("kept-tail");
    // One pass of each way over the same answer; the mirror learns the waiting and
    // stopped lists only when they changed, as the event-driven poll does.
    const auto step = [&](const JsonNode &answer, const std::string &what) {
        JsonNode result = answer;
        MergeStatus(result, whole);
        const QString wholeLine = show(whole, result);

        JsonNode returned = JsonNode::object();
        MergeHooks hooks;
        hooks.returned = &returned;
        JsonNode events;
        // The first step has no earlier answer, so the mirror is filled from the full one and the
        // merge gets no tail. That is why the first entry of the expected patterns below is false.
        if (last.isNull()) {
            events = answer;
            mirror.setAll(events, counts(answer));
        } else {
            // The running downloads and the counts go to the mirror in every step. The waiting and
            // stopped lists are set only when their text differs from the last answer, because
            // setting them again would count as a change and the tail could not be kept.
            mirror.applyPass(lists(answer, "aria2.tellActive"), JsonNode::object(), counts(answer));
            if (lists(answer, "aria2.tellWaiting").toJson() != lists(last, "aria2.tellWaiting").toJson())
                mirror.setWaiting(lists(answer, "aria2.tellWaiting"));
            if (lists(answer, "aria2.tellStopped").toJson() != lists(last, "aria2.tellStopped").toJson())
                mirror.setStopped(lists(answer, "aria2.tellStopped"));
            events = mirror.activeResults();
            mirror.stampTail();
            // The merge reads the waiting and stopped items through these pointers into the
            // mirror, and lendTail lets it take them over when it has to. What it hands back is
            // collected in "returned" and must go to giveBack() before the mirror is used again;
            // valid() then confirms that the mirror is whole.
            hooks.tail = {&mirror.waitingSection(), &mirror.stoppedSection()};
            hooks.lendTail = [&mirror] { return mirror.lendTail(); };
        }
        mirror.takeChanged();
        const MergeOutcome merged = MergeStatus(events, kept, hooks);
        const bool tailKept = merged.tailKept;
        bySeal.push_back(merged.tailKeptBySeal);
        byChain.push_back(merged.tailKeptByChain);
        mirror.giveBack(returned);
        EXPECT_TRUE(mirror.valid()) << what;
        EXPECT_EQ(show(kept, events), wholeLine) << what;
        EXPECT_EQ(treesOf(kept), treesOf(whole)) << what;
        // Both hold the same records: both save, or neither does.
        const DownloadStore::SaveResult wholeSaved = whole.saveIfChanged(saves + "/whole.json");
        EXPECT_EQ(kept.saveIfChanged(saves + "/kept.json"), wholeSaved) << what;
        last = answer;
        return tailKept;
    };
    // The completed length grows with every call, so the running item is different in each step
    // while the tail stays the same. A tail that is kept is therefore kept beside a changing head.
    const auto running = [](int done) {
        return download(A, "active", R"(,"completedLength":")" + std::to_string(done)
                                         + R"(","totalLength":"100000","downloadSpeed":"2048")" + httpFile("/d/a"));
    };
    const std::vector<std::string> waiting{download(B, "waiting", httpFile("/d/b")),
                                           download(C, "paused", httpFile("/d/c"))};
    const std::vector<std::string> stopped{download(D, "complete", httpFile("/d/d")),
                                           download(E, "error", httpFile("/d/e"))};
    // A changed record or item holds for two passes in the lists they alternate between.
    std::vector<bool> keptTails;
    int done = 0;
    for (int p = 0; p < 6; ++p)
        keptTails.push_back(step(answer({running(done += 1000)}, waiting, stopped), "progress"));
    EXPECT_EQ(keptTails, (std::vector<bool>{false, false, false, false, true, true}));
    // The second of two merges in a row that kept the tail relies on the first one's.
    EXPECT_EQ(bySeal, (std::vector<bool>{false, false, false, false, false, true}));

    // Commands write into a tail record and into a published tail item.
    for (DownloadStore *store : {&whole, &kept}) {
        store->GetItemRecord(QString::fromLatin1(D), QStringLiteral("ntitle"), QStringLiteral("Chosen"));
        store->GetItemName(QString::fromLatin1(B), QStringLiteral("_title"), QStringLiteral("x"));
    }
    keptTails.clear();
    bySeal.clear();
    for (int p = 0; p < 5; ++p)
        keptTails.push_back(step(answer({running(done += 1000)}, waiting, stopped), "after commands"));
    EXPECT_EQ(keptTails, (std::vector<bool>{false, false, false, true, true}));
    EXPECT_EQ(bySeal, (std::vector<bool>{false, false, false, false, true}));

    // A command between two such merges breaks the seal (at once for a record; for a
    // published tail item, when its list comes round again): the record of a waiting
    // download, then a published tail item.
    for (const auto &command : std::vector<std::function<void(DownloadStore &)>>{
             [](DownloadStore &store) {
                 store.GetItemRecord(QString::fromLatin1(C), QStringLiteral("ntitle"), QStringLiteral("Other"));
             },
             [](DownloadStore &store) {
                 store.GetItemName(QString::fromLatin1(E), QStringLiteral("_title"), QStringLiteral("y"));
             }}) {
        for (DownloadStore *store : {&whole, &kept})
            command(*store);
        bySeal.clear();
        byChain.clear();
        keptTails.clear();
        for (int p = 0; p < 6; ++p)
            keptTails.push_back(step(answer({running(done += 1000)}, waiting, stopped), "after a command"));
        // At least one of the first two passes must have lost the seal. Which one depends on the
        // command: a record breaks it at once, a published item only when its list is reused. By
        // the sixth pass the tail must be kept by both seal and chain again.
        EXPECT_NE(std::find(bySeal.begin(), bySeal.begin() + 2, false), bySeal.begin() + 2);
        EXPECT_TRUE(keptTails.back());
        EXPECT_TRUE(bySeal.back());
        // The third merge in a row takes back a list the second one's chain built.
        EXPECT_TRUE(byChain.back());
    }
    EXPECT_EQ(text(kept.DatalistJson(), "cccccccccccccccc/_title"), "Other");

    // The running download's record changes every pass (its file was named anew) while
    // the tail stays: the records are saved every pass all the same.
    keptTails.clear();
    for (int p = 0; p < 5; ++p) {
        const std::string renamed = download(A, "active", R"(,"completedLength":"1000","totalLength":"100000")"
                                                              + httpFile("/d/a" + std::to_string(p)));
        keptTails.push_back(step(answer({renamed}, waiting, stopped), "renamed while running"));
    }
    EXPECT_TRUE(keptTails.back());
    EXPECT_EQ(text(kept.DatalistJson(), "dddddddddddddddd/_title"), "Chosen");

    // A waiting download changes, one joins the queue, the running one finishes.
    std::vector<std::string> moved = waiting;
    // From here the tail itself changes: B gets another path, F joins the queue, and A moves from
    // the running to the stopped list. Each of these steps must refuse the old tail. The idle
    // steps at the end show that it can be kept again with no running download at all.
    moved[0] = download(B, "waiting", httpFile("/d/b2"));
    EXPECT_FALSE(step(answer({running(done += 1000)}, moved, stopped), "waiting changed"));
    moved.push_back(download(F, "waiting", httpFile("/d/f")));
    EXPECT_FALSE(step(answer({running(done += 1000)}, moved, stopped), "queued"));
    std::vector<std::string> finished = stopped;
    finished.push_back(download(A, "complete", httpFile("/d/a")));
    EXPECT_FALSE(step(answer({}, moved, finished), "finished"));
    keptTails.clear();
    for (int p = 0; p < 4; ++p)
        keptTails.push_back(step(answer({}, moved, finished), "idle"));
    EXPECT_TRUE(keptTails.back());
}

// --- the display pass -------------------------------------------------------------------------

TEST_F(RefreshPass, CountsSumsTextsAndPublishing)
{
    // The figures are chosen so that a wrong sum shows. D carries sizes of 7 and 9 that must not
    // enter the totals, "short" has a large speed that must not be added, and pieces and uploads
    // are spread over several downloads: 4 + 6 = 10 pieces and 10 + 90 = 100 bytes uploaded.
    const JsonNode poll = answer(
        {download(A, "active",
                  R"(,"completedLength":"4000","totalLength":"10000","downloadSpeed":"2048","connections":"3",
                     "numPieces":"4","uploadLength":"10","uploadSpeed":"5")" + httpFile("/d/a.mkv"))},
        {download(B, "waiting", httpFile("/d/b")), download(C, "paused", R"(,"numPieces":"6")" + httpFile("/d/c"))},
        {download(D, "error", R"(,"completedLength":"7","totalLength":"9")" + httpFile("/d/d")),
         download(E, "removed", httpFile("/d/e")),
         download(F, "complete", R"(,"uploadLength":"90")" + httpFile("/d/f")),
         download("short", "active", R"(,"downloadSpeed":"99999")")});
    ShowContext ctx;
    ctx.diskFree = QStringLiteral("12.34G");
    ctx.uptime = 77;
    const ShowOutcome out = pass(poll, ctx);

    EXPECT_EQ(out.branch, ShowOutcome::Branch::Live);
    EXPECT_EQ(out.allCount, 6);  // "short" is no gid: counted nowhere
    EXPECT_EQ(out.downCount, 1);
    // Waiting and paused downloads share "othCount". "doneCount" takes in failed, removed and
    // complete ones, 3 here, while "errorCount" covers the failed D alone and "finishedCount" the
    // complete F alone.
    EXPECT_EQ(out.othCount, 2);
    EXPECT_EQ(out.doneCount, 3);
    EXPECT_EQ(out.errorCount, 1);
    EXPECT_EQ(out.finishedCount, 1);
    EXPECT_EQ(out.connections, 3);
    EXPECT_EQ(out.numPieces, 10);
    EXPECT_EQ(out.uploadLength, 100);
    EXPECT_EQ(out.uploadSpeed, 5);
    EXPECT_EQ(out.speed, 2048);
    EXPECT_EQ(out.completed, 4000);
    EXPECT_EQ(out.total, 10000);
    EXPECT_TRUE(out.progressVisible);
    EXPECT_EQ(out.progressTotal, 10000);
    EXPECT_EQ(out.progressPosition, 4000);
    // Sizes are divided by 1024 and shown with two decimals: 4000 bytes are 3.906 and read 3.91
    // KB, 10000 bytes are 9.766 and read 9.77 KB. The completed and total values are those of the
    // running download A.
    EXPECT_EQ(out.statusLine, QStringLiteral("速度:2.00 KB 已下载:3.91 KB 总容量:9.77 KB 任务:6进行:1 等待:2 完成:3 磁盘:12.34G"));
    EXPECT_TRUE(out.captionSet);
    EXPECT_EQ(out.caption, QStringLiteral("Zorvik 2.00 KB UpTotal:100 Byt UpSpeed:5 Byt Connes:3 Pieces:10 T:77"));
    EXPECT_FALSE(out.shutdownNow);

    ASSERT_TRUE(out.publish);
    EXPECT_EQ(out.rowCount, 6);
    EXPECT_EQ(names(store.DataShowlist()), (std::vector<std::string>{A, B, C, D, E, F}));
    EXPECT_EQ(names(store.DatalistJson()), names(store.DataShowlist()));
    // The row keeps three decimals for the completed length and the speed, unlike the status line.
    // The time is (10000 - 4000) / 2048 = 2.9 s, cut down to 2 seconds.
    EXPECT_EQ(store.DataShowlist().find(A)->toJson(),
              R"({"connections":3,"totalLength":"9.77 KB","completedLength":"3.906 KB","downloadSpeed":"2.000 KB",)"
              R"("status":"Live","ico":0,"xtime":"00:00:02","name":"a"})");
    EXPECT_EQ(text(store.DataShowlist(), "eeeeeeeeeeeeeeee/ico"), "5");
    EXPECT_EQ(store.GetItemName(QString::fromLatin1(A), QStringLiteral("_status")), QStringLiteral("Live"));
    // The display pass takes the items out of the tree and into the store's published list.
    // Nothing may be read from "current" after it.
    EXPECT_TRUE(current.isEmpty());

    // The same rows again: nothing to publish while the list shows them ...
    ctx.listHasRows = true;
    EXPECT_FALSE(pass(poll, ctx).publish);
    // ... but an emptied list (F5) is filled again.
    ctx.listHasRows = false;
    EXPECT_TRUE(pass(poll, ctx).publish);
    // On another tab: counted, no caption, the published list stays.
    ctx.firstTabActive = false;
    // On another tab the counters describe the new answer, one download, while the store goes on
    // holding the six rows published before. The two can disagree until the first tab is shown
    // again.
    const ShowOutcome other = pass(answer({download(A, "active")}), ctx);
    EXPECT_FALSE(other.publish);
    EXPECT_FALSE(other.captionSet);
    EXPECT_EQ(other.allCount, 1);
    EXPECT_EQ(store.DataShowlist().size(), 6);
}

TEST_F(RefreshPass, TheStatusLineCountsWhatAriaHoldsBeyondTheListsRead)
{
    // pass() would add its own "_info", so the two steps are written out here to include
    // "Unlisted". The line shows the 2 listed downloads against 2 + 1200 = 1202 held by aria2,
    // while "allCount" stays at the listed ones.
    merge(answer({}, {download(B, "paused", httpFile("/d/b")), download(C, "waiting", httpFile("/d/c"))}));
    current.add("_info", json(R"({"Live":true,"Err":{},"isexec":true,"Unlisted":1200})"));
    ShowContext ctx;
    ctx.diskFree = QStringLiteral("1.00G");
    const ShowOutcome out = show(ctx);
    EXPECT_EQ(out.allCount, 2);
    EXPECT_EQ(out.unlisted, 1200);
    EXPECT_EQ(out.statusLine,
              QStringLiteral("速度:0 Byt 已下载:0 Byt 总容量:0 Byt 任务:2/1202进行:0 等待:2 完成:0 磁盘:1.00G"));
}

TEST_F(RefreshPass, RowsFollowTheListAndAnAbortedPassLeavesThemAlone)
{
    pass(answer({download(A, "active", httpFile("/d/a")), download(B, "waiting", httpFile("/d/b")),
                 download(C, "paused", httpFile("/d/c"))}));
    ASSERT_EQ(names(store.DataShowlist()), (std::vector<std::string>{A, B, C}));

    // A moved to the stopped list, B went away.
    ShowContext ctx;
    ctx.listHasRows = true;
    const ShowOutcome moved = pass(answer({}, {download(C, "paused", httpFile("/d/c"))},
                                          {download(A, "complete", httpFile("/d/a"))}),
                                   ctx);
    EXPECT_TRUE(moved.publish);
    EXPECT_EQ(moved.rowCount, 2);
    EXPECT_EQ(names(store.DataShowlist()), (std::vector<std::string>{C, A}));
    EXPECT_EQ(names(store.DatalistJson()), (std::vector<std::string>{C, A}));
    EXPECT_EQ(text(store.DataShowlist(), "aaaaaaaaaaaaaaaa/status"), "Done");
    EXPECT_EQ(text(store.DataShowlist(), "aaaaaaaaaaaaaaaa/ico"), "3");
    const std::string rows = store.DataShowlist().toJson();
    const std::string live = store.DatalistJson().toJson();

    int asked = 0;
    // This is the display pass's own stop question, separate from the one in the merge hooks, so
    // the merge before it runs to its end. Stopping at the second question must leave rows and
    // live items as published before, without D or E.
    ctx.shouldStop = [&asked] { return ++asked > 1; };
    const ShowOutcome aborted = pass(answer({download(D, "active", httpFile("/d/d"))}, {},
                                            {download(E, "complete", httpFile("/d/e"))}),
                                     ctx);
    EXPECT_EQ(aborted.branch, ShowOutcome::Branch::Aborted);
    EXPECT_FALSE(aborted.publish);
    EXPECT_FALSE(aborted.captionSet);
    EXPECT_EQ(store.DataShowlist().toJson(), rows);
    EXPECT_EQ(store.DatalistJson().toJson(), live);
}

TEST_F(RefreshPass, StoppedService)
{
    const struct
    {
        const char *info;
        bool running;
        // The first two cases end in the time of day, which only a pattern can match. The third
        // shows that a non-empty "Err" replaces the time with the error as indented JSON text.
        const char *caption;  // pattern
    } cases[] = {
        {R"({"Live":false,"Err":{},"isexec":false})", true, "^Zorvik 1\\.2\\.3 服务已经停止:\\d\\d:\\d\\d:\\d\\d$"},
        {R"({"Live":true,"Err":{},"isexec":true})", false, "^Zorvik 1\\.2\\.3 服务已经停止:\\d\\d:\\d\\d:\\d\\d$"},
        {R"({"Live":false,"Err":{"msg":"refused"},"isexec":false})", true,
         "^Zorvik 1\\.2\\.3 服务错误状态:\\{\\n  \"msg\": \"refused\"\\n\\}$"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.info);
        runtime.IsRunning = c.running;
        // The answer is not merged here, since the Stopped branch does not show the downloads. It
        // still has to leave the tree empty, as the Live branch does.
        current = answer({download(A, "active")});
        current.add("_info", json(c.info));
        const ShowOutcome out = show();
        EXPECT_EQ(out.branch, ShowOutcome::Branch::Stopped);
        EXPECT_TRUE(out.captionSet);
        EXPECT_TRUE(QRegularExpression(QString::fromUtf8(c.caption)).match(out.caption).hasMatch())
            << out.caption.toStdString();
        EXPECT_FALSE(out.publish);
        EXPECT_FALSE(out.progressVisible);
        EXPECT_TRUE(current.isEmpty());
    }
    ShowContext otherTab;
    otherTab.firstTabActive = false;
    current = json(R"({"_info":{"Live":false,"Err":{},"isexec":false}})");
    EXPECT_FALSE(show(otherTab).captionSet);
}

// A closed 【】 pair is removed, and an unclosed one stays. Square brackets go only if they hold two
// dots, as in "[abc.def.ghi]"; "[x]" and "[a.b]" stay. In "[a] [b.c.d] x" the removal starts at
// the first "[", so "[a]" goes too. Blanks left behind are not trimmed here.
TEST(CleanTitle, Cases)
{
    const struct
    {
        const char *title, *cleaned;
    } cases[] = {
        {"【tag】Movie", "Movie"},
        {"[abc.def.ghi] Movie", " Movie"},
        {"[a] [b.c.d] x", " x"},
        {"【a】【b】c【d", "c【d"},
        {"Plain [x] title", "Plain [x] title"},
        {"[a.b] c", "[a.b] c"},
        {"[A.B.C]x[d.e.f]y", "xy"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CleanTitle(QString::fromUtf8(c.title)), QString::fromUtf8(c.cleaned)) << c.title;
}

TEST_F(RefreshPass, TitlesAreCleanedIntoNtitle)
{
    const JsonNode poll = answer({download(A, "active", httpFile("/d/【tag】Movie.mkv")),
                                  download(B, "active", httpFile("/d/[abc.def.ghi] Movie.mkv")),
                                  download(C, "active", httpFile("/d/[a] [b.c.d] x.mkv")),
                                  download(D, "active", httpFile("/d/[x] plain.mkv"))});
    // The cleaned title is trimmed before it is stored: CleanTitle gives " Movie" for B, and the
    // record gets "Movie". D's title is not changed by the cleaning, so no "ntitle" is written for
    // it.
    pass(poll);
    EXPECT_EQ(text(record(A), "ntitle"), "Movie");
    EXPECT_EQ(text(record(B), "ntitle"), "Movie");
    EXPECT_EQ(text(record(C), "ntitle"), "x");
    EXPECT_EQ(text(record(D), "ntitle"), "<missing>");
    // Shown cleaned from the next pass on; the record keeps aria2's own title.
    EXPECT_EQ(text(store.DataShowlist(), "aaaaaaaaaaaaaaaa/name"), "【tag】Movie");
    pass(poll);
    EXPECT_EQ(text(store.DataShowlist(), "aaaaaaaaaaaaaaaa/name"), "Movie");
    EXPECT_EQ(text(record(A), "title"), "【tag】Movie");
}

TEST_F(RefreshPass, UiEventsRunWithTheStoreUnlocked)
{
    // A handler waiting on the UI thread that wants the store, as a list command does.
    // The pass lets it run, but never while it holds the lock itself: the handler sees
    // the lock free (asked from another thread, which a recursive hold would not fool)
    // and can take it without waiting for the pass.
    store.GetItemRecord(QString::fromLatin1(A), QStringLiteral("uri"), QStringLiteral("http://h/a"));
    int ran = 0;
    bool alwaysFree = true;
    QString uri;
    const auto handler = [&] {
        // The handler counts its runs because a single-shot timer fires once: a count of 0 would
        // mean that the pass never let events through, and the lock checks would have shown
        // nothing. "alwaysFree" keeps an earlier failure, and the store is read only when the lock
        // was found free.
        ++ran;
        alwaysFree = alwaysFree && std::async(std::launch::async, [&] {
                                       const bool got = store.mutex().try_lock();
                                       if (got)
                                           store.mutex().unlock();
                                       return got;
                                   }).get();
        if (alwaysFree)
            uri = store.GetItemRecord(QString::fromLatin1(A), QStringLiteral("uri"));
    };
    QTimer::singleShot(0, qApp, handler);

    ShowContext ctx;
    ctx.pumpEvents = [] { QCoreApplication::processEvents(); };
    const ShowOutcome out = pass(answer({download(A, "active", httpFile("/d/a")), download(B, "active")}), ctx);
    EXPECT_EQ(out.branch, ShowOutcome::Branch::Live);
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(alwaysFree);
    EXPECT_EQ(uri, QStringLiteral("http://h/a"));
    ASSERT_TRUE(out.rows);
    EXPECT_EQ(out.rows->rows.size(), 2u);
}

TEST_F(RefreshPass, PublishedRowsCarryTextsNumbersAndLook)
{
    // The sizes are 4 MiB in total and 1 MiB completed at 2 MiB a second, so the snapshot's byte
    // fields can be compared exactly while the texts are rounded. The paused C carries the same
    // speed as A.
    const std::string sizes = R"(,"totalLength":"4194304","completedLength":"1048576","downloadSpeed":"2097152")";
    const JsonNode poll = answer({download(A, "active", sizes + httpFile("/d/a.iso"))},
                                 {download(C, "paused", sizes + httpFile("/d/c.iso"))},
                                 {download(B, "complete", httpFile("/d/b"))});
    const ShowOutcome first = pass(poll);
    ASSERT_TRUE(first.publish);
    ASSERT_TRUE(first.rows);
    const DownloadListSnapshot &rows = *first.rows;
    ASSERT_EQ(rows.rows.size(), 3u);
    // A snapshot says what it was built from: "base" is the serial of the earlier snapshot, 0 here
    // because there is none, and rows before "firstChanged" are equal to those of the base.
    // Whoever applies it can leave these rows alone.
    EXPECT_EQ(rows.base, 0u);
    EXPECT_EQ(rows.firstChanged, 0);
    const DownloadListRow &a = rows.rows[0];
    EXPECT_EQ(a.gid, QString::fromLatin1(A));
    EXPECT_EQ(a.totalBytes, 4194304);
    EXPECT_EQ(a.completedBytes, 1048576);
    EXPECT_GT(a.speed, 0);
    const RowStyle look = RowStyleFor(QStringLiteral("Live"), a.speed);
    EXPECT_EQ(a.rgb, std::uint32_t(look.rgb));
    EXPECT_EQ(a.bold, look.bold);
    // The texts are those of the show row.
    for (int k = 0; k < 3; ++k) {
        const DownloadListRow &row = rows.rows[std::size_t(k)];
        const DownloadRow shown = RowFromShowRow(row.gid, store.DataShowlist().at(k));
        EXPECT_EQ(row.gid, store.DataShowlist().nameAt(k));
        EXPECT_EQ(row.caption, shown.caption);
        for (std::size_t c = 0; c < row.texts.size(); ++c)
            EXPECT_EQ(row.texts[c], shown.subItems.value(qsizetype(c))) << k << c;
        EXPECT_EQ(row.imageIndex, shown.imageIndex);
    }
    EXPECT_EQ(rows.rows[1].rgb, 0x706F86u);  // stopped
    EXPECT_EQ(rows.rows[2].rgb, 0x808080u);  // finished
    EXPECT_TRUE(rows.rows[2].bold);

    // Only the last one changes: the next rows are built from these and share the others.
    ShowContext ctx;
    ctx.listHasRows = true;
    const ShowOutcome second = pass(answer({}, {download(C, "paused", sizes + httpFile("/d/c.iso"))},
                                           {download(B, "error", httpFile("/d/b"))}),
                                    ctx);
    ASSERT_TRUE(second.publish);
    ASSERT_EQ(second.rows->rows.size(), 2u);
    EXPECT_EQ(second.rows->base, rows.serial);
    EXPECT_EQ(second.rows->firstChanged, 0);  // A left the first row
    const ShowOutcome third = pass(answer({}, {download(C, "paused", sizes + httpFile("/d/c.iso"))},
                                          {download(B, "complete", httpFile("/d/b"))}),
                                   ctx);
    ASSERT_TRUE(third.publish);
    EXPECT_EQ(third.rows->base, second.rows->serial);
    // Row 0 is still C with the same look and only B changed, from failed to finished, so the
    // first changed row is 1. In the step before, A's departure moved C to the top and the change
    // began at 0.
    EXPECT_EQ(third.rows->firstChanged, 1);
    EXPECT_TRUE(third.rows->rows[0].sameLook(second.rows->rows[0]));
    EXPECT_EQ(second.rows->rows[1].rgb, 0xFF0000u);  // failed
    EXPECT_EQ(third.rows->rows[1].rgb, 0x808080u);
}

TEST_F(RefreshPass, UnchangedDownloadsKeepTheirRowsWhenTheyMove)
{
    const JsonNode before = answer({}, {download(C, "paused", httpFile("/d/c")), download(D, "paused", httpFile("/d/d"))},
                                   {download(B, "complete", httpFile("/d/b"))});
    ShowContext ctx;
    ShowOutcome shown;
    for (int n = 0; n < 3; ++n) {  // until records and items carry their stamps
        shown = pass(before, ctx);
        ctx.listHasRows = true;
    }
    // Passes after the first may publish nothing, because the rows are the same and listHasRows is
    // set, and then "shown.rows" is empty. The snapshot last published is taken from the store in
    // that case.
    std::shared_ptr<const DownloadListSnapshot> rows = shown.rows ? shown.rows : store.publishedRows();
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->rows.size(), 3u);

    // C goes: D and B move up a row each, and take their rows along.
    const ShowOutcome moved =
        pass(answer({}, {download(D, "paused", httpFile("/d/d"))}, {download(B, "complete", httpFile("/d/b"))}), ctx);
    ASSERT_TRUE(moved.publish);
    EXPECT_EQ(moved.rows->firstChanged, 0);
    ASSERT_EQ(moved.rows->rows.size(), 2u);
    for (int k = 0; k < 2; ++k) {
        const DownloadListRow &now = moved.rows->rows[std::size_t(k)];
        // The removal of C shifts the rest up by one, so new row k is compared with old row k + 1.
        // Equal text would not prove reuse; the equal data pointers do, because QString copies
        // share their buffer until one of them is changed.
        const DownloadListRow &was = rows->rows[std::size_t(k + 1)];
        EXPECT_TRUE(now.sameLook(was)) << k;
        EXPECT_EQ(now.caption.constData(), was.caption.constData()) << k;  // shared, not rebuilt
    }
}

TEST_F(RefreshPass, AutoShutdownCountsDownWhenEverythingFinished)
{
    // The switch is set in memory and in the stored settings, because the two are checked apart at
    // the end: firing resets the stored one to "0" and leaves the one in memory on.
    runtime.IsDoneWinClose = true;
    SettingValue(QStringLiteral("IsDoneWinClose"), QStringLiteral("1"));
    const JsonNode poll = answer({}, {}, {download(A, "complete", httpFile("/d/a"))});

    ShowOutcome out = pass(poll);
    EXPECT_TRUE(out.caption.endsWith(QStringLiteral(" T:0 Shutdown:590"))) << out.caption.toStdString();
    EXPECT_FALSE(out.shutdownNow);
    // With everything finished the counter grows by 10 a pass towards 600, and the caption shows
    // what is left. The first pass gives 590, this loop runs 58 more and ends at 10, and the 60th
    // pass reaches 0 and asks for the shutdown.
    for (int n = 2; n < 60; ++n) {
        out = pass(poll);
        ASSERT_FALSE(out.shutdownNow) << n;
    }
    EXPECT_TRUE(out.caption.endsWith(QStringLiteral(" Shutdown:10")));
    EXPECT_EQ(SettingValue(QStringLiteral("IsDoneWinClose")), QStringLiteral("1"));

    out = pass(poll);
    EXPECT_TRUE(out.shutdownNow);
    EXPECT_TRUE(out.caption.endsWith(QStringLiteral(" Shutdown:0")));
    EXPECT_EQ(SettingValue(QStringLiteral("IsDoneWinClose")), QStringLiteral("0"));
    EXPECT_FALSE(setting::LastShutdownTime.value().isEmpty());
    // The switch stays on in memory: the command is due again at every later pass.
    EXPECT_TRUE(pass(poll).shutdownNow);
}

TEST(ShutdownCountdown, Steps)
{
    RuntimeState rt;
    // The columns give the state, the counter before and after, and whether it fires. All finished
    // adds 10, running without speed adds 1 (7 to 8), nothing running but not all finished adds 5
    // (7 to 12), and any speed resets to 0. With the switch off or no downloads nothing moves. At
    // 600 it fires, and 595 + 10 is held at 600.
    const struct
    {
        bool on;
        int all, finished, down;
        std::int64_t speed;
        int before, after;
        bool fires;
    } cases[] = {
        {true, 3, 3, 0, 0, 0, 10, false},     {true, 3, 1, 2, 0, 7, 8, false},
        {true, 3, 1, 0, 0, 7, 12, false},     {true, 3, 1, 2, 100, 300, 0, false},
        {false, 3, 3, 0, 0, 7, 7, false},     {true, 0, 0, 0, 0, 7, 7, false},
        {true, 3, 1, 1, 0, 599, 600, true},   {true, 2, 2, 0, 0, 595, 600, true},
    };
    for (const auto &c : cases) {
        rt.IsDoneWinClose = c.on;
        rt.shutdownCCount = std::uint16_t(c.before);
        EXPECT_EQ(ShutdownCountdown(rt, c.all, c.finished, c.down, c.speed), c.fires) << c.before;
        EXPECT_EQ(rt.shutdownCCount.load(), c.after) << c.before;
    }
}

TEST(Uptime, FromForceStart)
{
    SettingValue(QStringLiteral("ForceStart"), QString::number(UnixNow() - 100));
    const std::int64_t t = UptimeSeconds();
    // The upper bound leaves room for the clock to move on between writing the setting and reading
    // it. A start time that is not a number counts as 0, so the uptime is then the whole Unix
    // time, checked with one second to spare.
    EXPECT_GE(t, 100);
    EXPECT_LE(t, 102);
    SettingValue(QStringLiteral("ForceStart"), QStringLiteral("soon"));
    EXPECT_GE(UptimeSeconds(), UnixNow() - 1);
}
