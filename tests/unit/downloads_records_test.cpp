// Download records: status codes, DownloadStatus.Parse, speed averaging, the record accessors,
// the record store file and its change test.
#include "downloads/refresh/downloadstatus.h"
#include "downloads/list/downloadrows.h"
#include "downloads/store/downloadstore.h"
#include "downloads/refresh/recordbatch.h"
#include "downloads/refresh/sizetext.h"
#include "downloads/refresh/speedsamples.h"
#include "downloads/refresh/statuscodes.h"

#include "common/json/jsontree.h"
#include "common/util/textutil.h"

#include "support/testenv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <vector>

namespace {

// A text that fails to parse is reported together with the text itself, but the test runs on with
// whatever the node then holds, so later failures in the same test may only be consequences.
JsonNode json(const char *text)
{
    JsonNode n;
    EXPECT_TRUE(n.parse(std::string_view(text))) << text;
    return n;
}

// Turns a QString into a std::string so that it can be streamed into a gtest failure message.
std::string s(const QString &text)
{
    return text.toStdString();
}

// MD5 of the empty text followed by its characters 8 to 15.
constexpr const char *kEmptySubstitute = "d41d8cd98f00b204e9800998ecf8427e98f00b20";

} // namespace

// --- status codes ----------------------------------------------------------------------

TEST(StatusCodes, MapsAria2StatesAndKeepsOthers)
{
    // Besides the six aria2 words the table holds one in capitals, one text that already is a
    // code, one unknown word and the empty text. The last three must come back unchanged, so
    // mapping a status twice does no harm.
    const struct
    {
        const char *in, *code;
    } cases[] = {{"active", "Live"}, {"error", "Errd"},   {"paused", "Stop"}, {"complete", "Done"},
                 {"waiting", "Wait"}, {"removed", "Dele"}, {"ACTIVE", "Live"}, {"Live", "Live"},
                 {"seeding", "seeding"}, {"", ""}};
    for (const auto &c : cases) {
        // Both overloads run over the same rows, so the UTF-8 one and the QString one cannot drift
        // apart.
        EXPECT_EQ(StatusCode(std::string_view(c.in)), c.code) << c.in;
        EXPECT_EQ(StatusCode(QString::fromUtf8(c.in)), QString::fromUtf8(c.code)) << c.in;
    }
}

TEST(StatusCodes, StatesReadAndWriteTheStoredCodes)
{
    const struct
    {
        const char *code;
        DownloadState state;
    } cases[] = {{"Live", DownloadState::Live},   {"Wait", DownloadState::Waiting}, {"Stop", DownloadState::Paused},
                 {"Done", DownloadState::Done},   {"Errd", DownloadState::Error},   {"Dele", DownloadState::Removed},
                 {"Miss", DownloadState::Missing}};
    // Each row is read in both text types and then written back, which keeps code and state a
    // one-to-one pair.
    for (const auto &c : cases) {
        EXPECT_EQ(StateOfCode(std::string_view(c.code)), c.state) << c.code;
        EXPECT_EQ(StateOfCode(QString::fromLatin1(c.code)), c.state) << c.code;
        EXPECT_EQ(CodeOfState(c.state), c.code);
    }
    // aria2's own words and near misses are no codes: the list never guesses.
    for (const char *other : {"active", "live", "Live ", "Liv", "", "Donee"}) {
        // Unlike StatusCode, which accepts "ACTIVE", StateOfCode compares exactly: a different
        // case, a trailing space or one letter too few or too many all give Unknown.
        EXPECT_EQ(StateOfCode(std::string_view(other)), DownloadState::Unknown) << other;
        EXPECT_EQ(StateOfCode(QString::fromLatin1(other)), DownloadState::Unknown) << other;
    }
    // Unknown has no code of its own. A word such as "active" read as a state and written back
    // therefore ends up as empty text, not as the word it was.
    EXPECT_TRUE(CodeOfState(DownloadState::Unknown).empty());
    EXPECT_TRUE(IsFinalStatus("Dele"));
    EXPECT_FALSE(IsFinalStatus("Miss"));
}

// The flags are active, paused, error, removed and waiting, in that order, and the first one set
// decides. Each line clears one more flag from the left, so the order of the tests inside
// StatusIcon is pinned as well as the numbers. With no flag set the icon is 3, which is what a
// finished download gets.
TEST(StatusCodes, IconOrder)
{
    EXPECT_EQ(StatusIcon(true, true, true, true, true), 0);
    EXPECT_EQ(StatusIcon(false, true, true, true, true), 2);
    EXPECT_EQ(StatusIcon(false, false, true, true, true), 1);
    EXPECT_EQ(StatusIcon(false, false, false, true, true), 5);
    EXPECT_EQ(StatusIcon(false, false, false, false, true), 4);
    EXPECT_EQ(StatusIcon(false, false, false, false, false), 3);
}

// --- DownloadStatus.Parse ------------------------------------------------------------------------

TEST(TDDataParse, Cases)
{
    // The expected texts show the fallbacks. The title is the file name without its last extension
    // ("movie.part.mkv" gives "movie.part"), then the first URI, then the info hash. A BitTorrent
    // path is dir, a slash and the name; in the metadata phase the name is empty, so the path is
    // "/d/" and the torrent file behind it gets a double slash. Info hashes come out in lower
    // case.
    const struct
    {
        const char *name;
        const char *object;
        const char *status, *path, *title, *infoHash, *uri;
        bool isbittorrent;
        int icon;
    } cases[] = {
        {"removed download",
         R"({"gid":"aaaaaaaaaaaaaaaa","status":"Dele","dir":"/d","files":[{"path":"/d/a.bin","uris":[]}]})",
         "Dele", "/d/a.bin", "a", kEmptySubstitute, "", false, 5},
        {"HTTP download without info hash takes the substitute and its first file",
         R"({"gid":"bbbbbbbbbbbbbbbb","status":"Wait","dir":"/d",
             "files":[{"path":"/d/sub/movie.part.mkv","uris":[{"uri":"http://h/x","status":"used"}]},
                      {"path":"/d/other.txt"}]})",
         "Wait", "/d/sub/movie.part.mkv", "movie.part", kEmptySubstitute, "", false, 4},
        {"BitTorrent in its metadata phase has no name",
         R"({"gid":"cccccccccccccccc","status":"Live","dir":"/d","infoHash":"ABCDEF0123456789ABCDEF0123456789ABCDEF01",
             "bittorrent":{"announceList":[]},"files":[{"path":"[METADATA]x"}]})",
         "Live", "/d/", "abcdef0123456789abcdef0123456789abcdef01", "abcdef0123456789abcdef0123456789abcdef01",
         "/d//cccccccccccccccc.torrent", true, 0},
        {"BitTorrent with a name",
         R"({"gid":"dddddddddddddddd","status":"Stop","dir":"/d","infoHash":"00ff",
             "bittorrent":{"info":{"name":"Album"}}})",
         "Stop", "/d/Album", "Album", "00ff", "/d/Album/dddddddddddddddd.torrent", true, 2},
        {"HTTP download whose first file has no path takes its URI as title",
         R"({"gid":"eeeeeeeeeeeeeeee","status":"Errd","dir":"/d",
             "files":[{"path":"","uris":[{"uri":"http://example.org/get?id=7","status":"used"}]}]})",
         "Errd", "/d", "http://example.org/get?id=7", kEmptySubstitute, "", false, 1},
        {"nothing but a gid",
         R"({"gid":"ffffffffffffffff","status":"Done"})",
         "Done", "", kEmptySubstitute, kEmptySubstitute, "", false, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh samples for each case keep one row's speeds out of the next.
        SpeedSamples speeds;
        // The object must be a modifiable variable, because Parse also writes the resulting speed
        // back into it.
        JsonNode tq = json(c.object);
        DownloadStatus d;
        d.Parse(tq, speeds);
        EXPECT_EQ(d.status, c.status);
        EXPECT_EQ(d.path, c.path);
        EXPECT_EQ(d.title, c.title);
        EXPECT_EQ(d.infoHash, c.infoHash);
        EXPECT_EQ(d.uri, c.uri);
        EXPECT_EQ(d.isbittorrent, c.isbittorrent);
        // Takes the flags Parse has set through the real icon choice, so a flag set wrongly shows
        // up as a wrong icon.
        EXPECT_EQ(StatusIcon(d.isActive, d.isPaused, d.isError, d.isRemove, d.isWaited), c.icon);
        const std::string st = c.status;
        EXPECT_EQ(d.isActive, st == "Live");
        EXPECT_EQ(d.isRemove, st == "Dele");
        // isDone is checked on its own because StatusIcon takes no such flag: 3 only says that
        // none of the other five is set.
        EXPECT_EQ(d.isDone, st == "Done");
    }
}

// Two objects with the same gid go through the same DownloadStatus and the same samples, so the
// second half tests what Parse clears as well as what it reads.
TEST(TDDataParse, NumbersSpeedAndMissingMembers)
{
    SpeedSamples speeds;
    // The numbers arrive as JSON strings, the way aria2 sends them, and Parse has to turn them
    // into integers.
    JsonNode tq = json(R"({"gid":"0123456789abcdef","status":"Live","completedLength":"500",
        "totalLength":"1000","connections":"4","numPieces":"9","pieceLength":"1048576",
        "uploadLength":"7","uploadSpeed":"3","downloadSpeed":"2500","following":"fedcba9876543210",
        "followedBy":["1111111111111111"]})");
    DownloadStatus d;
    d.Parse(tq, speeds);
    EXPECT_EQ(d.completedLength, 500);
    EXPECT_EQ(d.totalLength, 1000);
    EXPECT_EQ(d.connections, 4);
    EXPECT_EQ(d.numPieces, 9);
    EXPECT_EQ(d.pieceLength, 1048576);
    EXPECT_EQ(d.uploadLength, 7);
    EXPECT_EQ(d.uploadSpeed, 3);
    // The averaged speed equals the reported one here because it is the first sample for this gid.
    EXPECT_EQ(d.downloadSpeed, 2500);
    EXPECT_EQ(d.following, "fedcba9876543210");
    // The list of followers is kept as compact JSON text and not as a list.
    EXPECT_EQ(d.followedBy, R"(["1111111111111111"])");
    EXPECT_EQ(tq.text("downloadSpeed"), QStringLiteral("2500"));

    // Not live: no speed, the samples are forgotten, and the object says so.
    JsonNode paused = json(R"({"gid":"0123456789abcdef","status":"Stop","downloadSpeed":"2500"})");
    // The object has neither completedLength nor following, so the 500 and the gid left by the
    // first Parse must be reset, not kept.
    d.Parse(paused, speeds);
    // The reported 2500 is dropped because the status is not "Live".
    EXPECT_EQ(d.downloadSpeed, 0);
    EXPECT_EQ(d.completedLength, 0);
    EXPECT_TRUE(d.following.empty());
    EXPECT_EQ(paused.text("downloadSpeed"), QStringLiteral("0"));
    // Forgetting empties the sample list but keeps its entry, so the pointer is not null. A gid
    // that was never sampled gives nullptr instead.
    ASSERT_NE(speeds.samples("0123456789abcdef"), nullptr);
    EXPECT_EQ(speeds.samples("0123456789abcdef")->size(), 0);
}

// --- AverageSpeed -------------------------------------------------------------------------

TEST(AverageSpeed, Cases)
{
    // Averages are cut down to whole numbers: (1234 + 4321) / 2 is 2777.5 and gives 2777. With
    // nine samples everything counts, 165 / 9 giving 18. With twelve, 5 and 9000 are left out and
    // the ten values of 100 remain. Leading zeros vanish once a sample moves, so 0, 0, 600 gives
    // 600 and not 200, while 300, 0, 600 keeps its zero and gives 900 / 3 = 300.
    const struct
    {
        const char *name;
        std::vector<std::int64_t> samples;
        std::int64_t average;
    } cases[] = {
        // Round thousands count at their value (1000 B/s is not 10 B/s).
        {"round thousands", {1000, 2000, 3000}, 2000},
        {"two samples", {1234, 4321}, 2777},
        {"twelve samples: largest and smallest left out",
         {100, 5, 100, 100, 100, 100, 100, 100, 100, 100, 100, 9000}, 100},
        {"nine samples: nothing left out", {5, 10, 10, 10, 10, 10, 10, 10, 90}, 18},
        {"all still: starts afresh each time", {0, 0, 0}, 0},
        {"standing still is forgotten once it moves", {0, 0, 600}, 600},
        {"a stop inside a moving run counts", {300, 0, 600}, 300},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SpeedSamples speeds;
        // No average can be -1, so a loop that never ran could not pass for a result of 0.
        std::int64_t last = -1;
        // The samples go in one at a time under one gid, since each result depends on the history
        // held so far. Only the last average is compared.
        for (std::int64_t v : c.samples)
            last = speeds.AverageSpeed(QStringLiteral("0123456789abcdef"), v);
        EXPECT_EQ(last, c.average);
    }
}

TEST(AverageSpeed, KeepsTwentyNewestAndStartsAfreshAfterStandingStill)
{
    SpeedSamples speeds;
    // Five samples more than the limit: 10 to 50 must drop out, which leaves 60 as the oldest at
    // the front and 250 as the newest at position 19.
    for (int i = 1; i <= 25; ++i)
        speeds.AverageSpeed("g", i * 10);
    const JsonNode *held = speeds.samples("g");
    ASSERT_NE(held, nullptr);
    // Has to be an ASSERT, because the reads at positions 0 and 19 below rely on the list being
    // full.
    ASSERT_EQ(held->size(), SpeedSamples::MaxSamples);
    EXPECT_EQ(held->at(0).toInt(), 60);
    EXPECT_EQ(held->at(19).toInt(), 250);
    EXPECT_EQ(held->keyAt(0).size(), 5u);  // "nn:ss"

    // Zeros alone keep accumulating only until a sample moves again.
    SpeedSamples still;
    still.AverageSpeed("g", 0);
    still.AverageSpeed("g", 0);
    // The second zero does not join the first: a history of nothing but zeros is dropped before
    // the new sample goes in, so the count stays at 1.
    EXPECT_EQ(still.samples("g")->size(), 1);
    // Asking for the samples of an unknown gid returns nullptr and does not create an entry.
    EXPECT_EQ(still.samples("h"), nullptr);
}

// --- accessors -----------------------------------------------------------------------------

TEST(DownloadStore, GetItemRecordReadsWithoutCreatingAndWritesAtTheFront)
{
    DownloadStore store;
    // With a third argument GetItemRecord writes, and it creates the record if there is none. With
    // two arguments it only reads.
    store.GetItemRecord(QStringLiteral("1111111111111111"), QStringLiteral("uri"), QStringLiteral("http://a"));
    // Comparing the whole tree as text catches any record or member that a mere read would have
    // added.
    const std::string before = store.RpcListData().toJson();

    // An unknown gid and an unknown key both read as empty. QString() equals any empty string in
    // Qt, so the result alone cannot tell a missing member from an empty one.
    EXPECT_EQ(store.GetItemRecord(QStringLiteral("2222222222222222"), QStringLiteral("uri")), QString());
    EXPECT_EQ(store.GetItemRecord(QStringLiteral("1111111111111111"), QStringLiteral("nope")), QString());
    EXPECT_EQ(store.RpcListData().toJson(), before);
    EXPECT_EQ(store.GetItemRecord(QStringLiteral("1111111111111111"), QStringLiteral("uri")),
              QStringLiteral("http://a"));

    // An empty text is a write: the record is born, at the front.
    EXPECT_EQ(store.GetItemRecord(QStringLiteral("2222222222222222"), QStringLiteral("ntitle"), QString()),
              QString());
    // Must hold before the first record is read by position.
    ASSERT_EQ(store.RpcListData().size(), 2);
    EXPECT_EQ(store.RpcListData().keyAt(0), "2222222222222222");
    EXPECT_EQ(store.RpcListData().at(0).toJson(), R"({"ntitle":""})");
    // Overwrites keep the place of the member.
    store.GetItemRecord(QStringLiteral("1111111111111111"), QStringLiteral("uri"), QStringLiteral("http://b"));
    // The whole record is compared, so a second "uri" member added beside the old one would show.
    EXPECT_EQ(store.RpcListData().find("1111111111111111")->toJson(), R"({"uri":"http://b"})");
}

// In contrast to GetItemRecord, a write through GetItemName never creates an item: it only changes
// or adds a member of an item that is already there.
TEST(DownloadStore, GetItemNameNeedsASixteenCharacterGidAndAnExistingItem)
{
    DownloadStore store;
    // The item is put straight into the tree because GetItemName could not create it.
    store.DatalistJson().add("1111111111111111", json(R"({"_status":"Live","_downloadSpeed":4048577})"));
    const std::string before = store.DatalistJson().toJson();

    // This gid has fifteen characters. Reading and writing with it both give empty text and leave
    // the tree as it was.
    EXPECT_EQ(store.GetItemName(QStringLiteral("111111111111111"), QStringLiteral("_status")), QString());
    EXPECT_EQ(store.GetItemName(QStringLiteral("111111111111111"), QStringLiteral("_status"), QStringLiteral("x")),
              QString());
    EXPECT_EQ(store.GetItemName(QStringLiteral("2222222222222222"), QStringLiteral("_status"), QStringLiteral("x")),
              QString());
    EXPECT_EQ(store.DatalistJson().toJson(), before);

    // The member is stored as a number but handed out as text.
    EXPECT_EQ(store.GetItemName(QStringLiteral("1111111111111111"), QStringLiteral("_downloadSpeed")),
              QStringLiteral("4048577"));
    // "_title" is not in the item yet. The write adds it and returns the new value.
    EXPECT_EQ(store.GetItemName(QStringLiteral("1111111111111111"), QStringLiteral("_title"), QStringLiteral("T")),
              QStringLiteral("T"));
    EXPECT_EQ(store.GetItemName(QStringLiteral("1111111111111111"), QStringLiteral("_title")), QStringLiteral("T"));
    // The style is taken from the item's "_status" and "_downloadSpeed", so Live at 4048577 must
    // give the same colour and weight as that row of the style table further down.
    const RowStyle style = RowStyleForGid(store, QStringLiteral("1111111111111111"));
    EXPECT_EQ(style.rgb, 0xFF8040);
    EXPECT_TRUE(style.bold);
}

// The gid is the last sub-item, accepted only if there are at least three of them and it has
// exactly sixteen characters. The rows try two sub-items, then fifteen and seventeen characters,
// then an empty list.
TEST(DownloadStore, GetItemGid)
{
    const struct
    {
        QStringList subItems;
        QString gid;
    } cases[] = {
        {{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("0123456789abcdef")},
         QStringLiteral("0123456789abcdef")},
        {{QStringLiteral("a"), QStringLiteral("0123456789abcdef")}, QString()},
        {{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("0123456789abcde")}, QString()},
        {{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("0123456789abcdef0")}, QString()},
        {{}, QString()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(GetItemGid(c.subItems), c.gid) << s(c.subItems.join(u','));
}

TEST(DownloadStore, TreesAreChildrenOfTheCallersRoot)
{
    JsonNode root = JsonNode::object();
    // The root already has a member of its own, so the store must add its trees beside what it
    // finds there.
    root.add("Procelist", JsonNode::object());
    DownloadStore store(root);
    store.GetItemRecord(QStringLiteral("1111111111111111"), QStringLiteral("k"), QStringLiteral("v"));
    const DownloadStore::Trees t = store.trees();
    // Trees hands out references: although t is const, the write goes into the caller's root, as
    // the last check shows.
    t.show.add("x", 1);
    EXPECT_EQ(root.path("RpcListData/1111111111111111/k")->toStdString(), "v");
    EXPECT_TRUE(root.contains("Datalist"));
    EXPECT_TRUE(root.contains("DataSourceList"));
    EXPECT_EQ(root.path("DataShowlist/x")->toInt(), 1);
}

// --- the store file ---------------------------------------------------------------------------

TEST(DownloadStoreFile, LoadCases)
{
    // A missing file counts as success with an empty store. Text that does not parse and valid
    // JSON that is not an object are both InvalidData.
    const struct
    {
        const char *name;
        const char *bytes;  // nullptr: no file
        bool ok;
        int records;
    } cases[] = {
        {"missing file", nullptr, true, 0},
        {"store", R"({"1111111111111111":{"uri":"u"},"2222222222222222":{"uri":"v"}})", true, 2},
        {"with byte-order mark", "\xEF\xBB\xBF{\"1111111111111111\":{}}", true, 1},
        {"broken", R"({"1111111111111111":{"uri":)", false, 0},
        {"not an object", R"([1,2])", false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // For the missing file only the directory is made, so the path points to a name that does
        // not exist in it.
        const QString path = c.bytes ? testenv::writeFile(QStringLiteral("load/RpcListData.json"), QByteArray(c.bytes))
                                     : testenv::freshDir(QStringLiteral("load")) + QStringLiteral("/RpcListData.json");
        DownloadStore store;
        // A record from before the load must be gone afterwards in every case, even a failed one.
        // Loading replaces the records and never merges into them.
        store.GetItemRecord(QStringLiteral("9999999999999999"), QStringLiteral("old"), QStringLiteral("1"));
        const Result<> loaded = store.loadStore(path);
        EXPECT_EQ(loaded.ok(), c.ok);
        EXPECT_EQ(store.RpcListData().size(), c.records);
        // An error text is present exactly when the load failed.
        EXPECT_EQ(loaded.error().isEmpty(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(loaded.errorCode(), ErrorCode::InvalidData);
        }
        if (c.bytes) {  // a broken file stays for the caller to keep aside
            EXPECT_TRUE(QFile::exists(path));
        }
    }
}

TEST(DownloadStoreFile, SaveWritesIndentedUtf8AndReloads)
{
    const QString path = testenv::freshDir(QStringLiteral("save")) + QStringLiteral("/RpcListData.json");
    DownloadStore store;
    store.GetItemRecord(QStringLiteral("1111111111111111"), QStringLiteral("title"), QStringLiteral("电影"));
    // Written second, so it stands in front, and the file must begin with this record.
    store.GetItemRecord(QStringLiteral("2222222222222222"), QStringLiteral("uri"), QStringLiteral("magnet:?xt=1"));
    const Result<> saved = store.saveStore(path);
    ASSERT_TRUE(saved) << s(saved.error());
    QFile f(path);
    // Opened without the Text flag, so Qt leaves the line ends alone and the comparison sees the
    // real bytes.
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // The loader accepts a byte-order mark, but saving writes none.
    EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(bytes.startsWith("{\n  \"2222222222222222\": {\n    \"uri\""));
    EXPECT_TRUE(bytes.contains("电影"));

    DownloadStore reloaded;
    ASSERT_TRUE(reloaded.loadStore(path));
    EXPECT_EQ(reloaded.RpcListData(), store.RpcListData());
}

// saveIfChanged compares a digest of the content with that of the last successful save.
// completedLength is left out of the digest, so mere progress causes no writes.
TEST(DownloadStoreFile, ChangeTestIgnoresCompletedLength)
{
    const QString path = testenv::freshDir(QStringLiteral("digest")) + QStringLiteral("/RpcListData.json");
    DownloadStore store;
    const QString gid = QStringLiteral("1111111111111111");
    store.GetItemRecord(gid, QStringLiteral("completedLength"), QStringLiteral("1.00 MB"));
    store.GetItemRecord(gid, QStringLiteral("status"), QStringLiteral("Live"));

    // Nothing has been saved by this store yet, so the first call writes.
    EXPECT_EQ(store.saveIfChanged(path), DownloadStore::SaveResult::Saved);
    EXPECT_EQ(store.saveIfChanged(path), DownloadStore::SaveResult::Unchanged);
    const QString digest = store.contentDigest();
    EXPECT_EQ(digest.size(), 32);

    store.GetItemRecord(gid, QStringLiteral("completedLength"), QStringLiteral("2.00 MB"));
    EXPECT_EQ(store.contentDigest(), digest);
    EXPECT_EQ(store.saveIfChanged(path), DownloadStore::SaveResult::Unchanged);
    // The file still holds the old progress: it is not worth a write of its own.
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.readAll().contains("1.00 MB"));

    // The changes pile up on one record, and each must give a digest different from the one
    // before. A new key with an empty value counts, and "completedLength2" shows that the ignored
    // key is matched as a whole and not by its beginning.
    const struct
    {
        const char *key, *value;
    } changes[] = {{"status", "Done"}, {"status", "1"}, {"newkey", ""}, {"completedLength2", "x"}};
    QString last = digest;
    for (const auto &c : changes) {
        store.GetItemRecord(gid, QString::fromUtf8(c.key), QString::fromUtf8(c.value));
        const QString now = store.contentDigest();
        EXPECT_NE(now, last) << c.key << "=" << c.value;
        last = now;
    }
    // A number and the text of that number are different content.
    DownloadStore a, b;
    a.RpcListData().add("1111111111111111", json(R"({"n":1})"));
    b.RpcListData().add("1111111111111111", json(R"({"n":"1"})"));
    EXPECT_NE(a.contentDigest(), b.contentDigest());

    // The changes in the loop went into the tree only, so there is something to write again.
    EXPECT_EQ(store.saveIfChanged(path), DownloadStore::SaveResult::Saved);
    QString error;
    // This path cannot be written, yet the result is Unchanged: without a change the file is not
    // touched at all, whatever path is passed.
    EXPECT_EQ(store.saveIfChanged(QStringLiteral("/nonexistent-dir/x/RpcListData.json"), &error),
              DownloadStore::SaveResult::Unchanged);
    store.GetItemRecord(gid, QStringLiteral("status"), QStringLiteral("Errd"));
    EXPECT_EQ(store.saveIfChanged(QStringLiteral("/nonexistent-dir/x/RpcListData.json"), &error),
              DownloadStore::SaveResult::Failed);
    EXPECT_FALSE(error.isEmpty());
    // The failed attempt must not be remembered as a save. Otherwise this call would answer
    // Unchanged and the new status would never reach the file.
    EXPECT_EQ(store.saveIfChanged(path), DownloadStore::SaveResult::Saved);
}

// Callers may hold a reference into the tree and change it without telling the store, so the
// change test has to work from the content and not from a flag set by the accessors.
TEST(DownloadStoreFile, ChangeTestSeesChangesMadeThroughAnyReference)
{
    const QString path = testenv::freshDir(QStringLiteral("anyref")) + QStringLiteral("/RpcListData.json");
    DownloadStore store;
    for (const char *gid : {"1111111111111111", "2222222222222222", "3333333333333333"})
        store.GetItemRecord(QString::fromLatin1(gid), QStringLiteral("status"), QStringLiteral("Live"));
    EXPECT_EQ(store.saveIfChanged(path), DownloadStore::SaveResult::Saved);
    EXPECT_EQ(store.saveIfChanged(path), DownloadStore::SaveResult::Unchanged);

    // Read access, or a write of the same value, is no change.
    JsonNode &records = store.RpcListData();
    EXPECT_EQ(records.find("2222222222222222")->find("status")->str(), "Live");
    // Setting a value that is already there leaves the digest equal.
    records.find("2222222222222222")->set("status", "Live");
    EXPECT_EQ(store.saveIfChanged(path), DownloadStore::SaveResult::Unchanged);

    // Changes made straight in the tree, at any depth, are.
    records.find("2222222222222222")->set("status", "Stop");
    EXPECT_EQ(store.saveIfChanged(path), DownloadStore::SaveResult::Saved);
    records.find("3333333333333333")->set("videoChekd", json(R"({"22":"22"})"));
    EXPECT_EQ(store.saveIfChanged(path), DownloadStore::SaveResult::Saved);
    // Changes a value two levels below the record, inside the object added just before.
    records.find("3333333333333333")->find("videoChekd")->set("22", "137");
    EXPECT_EQ(store.saveIfChanged(path), DownloadStore::SaveResult::Saved);
    // Only a key changes here. Record 0 is 3333333333333333, because the record created last
    // stands in front.
    records.rename(0, "4444444444444444");
    EXPECT_EQ(store.saveIfChanged(path), DownloadStore::SaveResult::Saved);
    // The records stay the same and only their order changes, which counts as a change too.
    records.move(0, 2);
    EXPECT_EQ(store.saveIfChanged(path), DownloadStore::SaveResult::Saved);
    records.removeAt(1);
    EXPECT_EQ(store.saveIfChanged(path), DownloadStore::SaveResult::Saved);
    EXPECT_EQ(store.saveIfChanged(path), DownloadStore::SaveResult::Unchanged);

    // What was saved is what the tree holds.
    JsonNode saved;
    ASSERT_TRUE(saved.loadFile(path));
    // Compared as text, so the order of the records in the file must match as well.
    EXPECT_EQ(saved.toJson(), records.toJson());
}

// --- one pass's record table -------------------------------------------------------------------

TEST(RecordBatch, NewRecordsGoToTheFrontNewestFirst)
{
    JsonNode records = json(R"({"1111111111111111":{"a":"1"},"2222222222222222":{"a":"2"}})");
    {
        // Declared before the batch that uses it, so it is destroyed after it. The inner block
        // ends the batch before the tree is examined.
        QidCounts qids;
    RecordBatch batch(records, qids);
        batch.obtain("3333333333333333")["a"] = JsonNode("3");
        batch.obtain("4444444444444444")["a"] = JsonNode("4");
        // A record created during the pass can be found through the batch at once.
        EXPECT_EQ(batch.find("3333333333333333")->text("a"), QStringLiteral("3"));
        // For a record that exists already, obtain gives the very node in the tree and not a copy,
        // so writes go straight into it.
        EXPECT_EQ(&batch.obtain("1111111111111111"), records.find("1111111111111111"));
        // One erased record comes from the tree and the other was made in this pass. Both must be
        // gone at the end.
        batch.erase("2222222222222222");
        batch.erase("4444444444444444");
        EXPECT_EQ(batch.find("4444444444444444"), nullptr);
        batch.obtain("5555555555555555");
    }
    // Two records at the start, three obtained as new and two erased leave three:
    // 5555555555555555, 3333333333333333 and then the old 1111111111111111.
    ASSERT_EQ(records.size(), 3);
    EXPECT_EQ(records.keyAt(0), "5555555555555555");
    EXPECT_EQ(records.keyAt(1), "3333333333333333");
    EXPECT_EQ(records.keyAt(2), "1111111111111111");
    // Looks the record up by key after the others have moved, where the checks above went by
    // position.
    EXPECT_NE(records.find("3333333333333333"), nullptr);
}

// adoptFollowers looks for a record whose qid equals the given gid and renames it to that gid.
// Place and members are kept, so the download goes on under its new name with its old data.
TEST(RecordBatch, FollowersTakeTheNameOfTheDownloadTheyFollow)
{
    JsonNode records = json(R"({"1111111111111111":{"qid":"2222222222222222","x":"f"},
                                 "3333333333333333":{"qid":""}})");
    // Starts empty, yet the qid that is already in the tree must be honoured below.
    QidCounts qids;
    RecordBatch batch(records, qids);
    // No record carries this qid, so nothing is renamed.
    batch.adoptFollowers("4444444444444444");
    EXPECT_EQ(records.keyAt(0), "1111111111111111");
    batch.adoptFollowers("2222222222222222");
    EXPECT_EQ(records.keyAt(0), "2222222222222222");
    EXPECT_EQ(batch.find("2222222222222222")->text("x"), QStringLiteral("f"));

    // qid written during the pass counts at once.
    batch.setQid(*batch.find("3333333333333333"), "5555555555555555");
    batch.adoptFollowers("5555555555555555");
    // The record was 3333333333333333 and stays second; only its name has changed.
    EXPECT_EQ(records.keyAt(1), "5555555555555555");
}

// --- texts -------------------------------------------------------------------------------------

TEST(SizeText, SameAsFormatSize)
{
    // Most values sit on or next to a power of 1024, where the unit changes and rounding could tip
    // the text over, for example 1023, 1024 and 1025. The others are halves such as 1536,
    // multiples such as 5 * 1024^4, and 2^32, which no longer fits into 32 bits.
    const std::uint64_t values[] = {0,          1,          1023,        1024,         1025,         1536,
                                    10239,      1048575,    1048576,     1572864,      5242879,      1073741823,
                                    1073741824, 1610612736, 1099511627775ull, 1099511627776ull, 5497558138880ull,
                                    123456789,  999999999,  4294967296ull};
    for (std::uint64_t v : values)
        for (int d : {0, 2, 3})
            EXPECT_EQ(SizeText(v, d), FormatSize(v, d).toStdString()) << v << " " << d;
    // Adds uneven values between the limits: 1000, 3007, 9028 and so on up to 2194651.
    for (std::uint64_t v = 1000; v < 5000000; v = v * 3 + 7)
        EXPECT_EQ(SizeText(v, 2), FormatSize(v, 2).toStdString()) << v;
}

TEST(DownloadRows, StyleByStatusAndSpeed)
{
    // Done, Stop and Errd have fixed styles, even at a speed of 9000000. For Live the limits are
    // exclusive: 8048577 gives 0xFF0000, while 8048576 still falls in the step below. Bold ends
    // between 4048577 and 3048577. Red alone does not mean an error, since the fastest Live rows
    // share it and differ only in being bold.
    const struct
    {
        const char *status;
        std::int64_t speed;
        int rgb;
        bool bold;
    } cases[] = {
        {"Done", 9000000, 0x808080, true}, {"Stop", 9000000, 0x706F86, false}, {"Errd", 0, 0xFF0000, false},
        {"Live", 8048577, 0xFF0000, true}, {"Live", 8048576, 0xFF8000, true}, {"Live", 7048577, 0xFF8000, true},
        {"Live", 6048577, 0xFF0080, true}, {"Live", 5048577, 0xFF8040, true}, {"Live", 4048577, 0xFF8040, true},
        {"Live", 3048577, 0xFF00FF, false}, {"Live", 2048577, 0x0000FF, false}, {"Live", 2048576, 0x800000, false},
        {"Live", 1048577, 0x800000, false}, {"Live", 1048576, 0x008040, false}, {"Wait", 0, 0x008040, false},
    };
    for (const auto &c : cases) {
        const RowStyle st = RowStyleFor(QString::fromUtf8(c.status), c.speed);
        EXPECT_EQ(st.rgb, c.rgb) << c.status << " " << c.speed;
        EXPECT_EQ(st.bold, c.bold) << c.status << " " << c.speed;
    }
}

TEST(DownloadRows, RowOfAShowRow)
{
    // The sizes and the speed are finished texts here and go into the row as they are. Only the
    // connection count takes part in building the caption.
    const JsonNode showRow = json(R"({"connections":3,"totalLength":"1.00 GB","completedLength":"0.500 GB",
        "downloadSpeed":"1.000 MB","status":"Live","ico":0,"xtime":"00:08:32","name":"电影"})");
    const DownloadRow row = RowFromShowRow(QStringLiteral("0123456789abcdef"), showRow);
    EXPECT_EQ(row.caption, QStringLiteral("[3]电影"));
    // The order of the sub-items is the order of the columns. The gid has to stay last, because
    // GetItemGid reads it from there.
    EXPECT_EQ(row.subItems,
              (QStringList{QStringLiteral("1.00 GB"), QStringLiteral("0.500 GB"), QStringLiteral("1.000 MB"),
                           QStringLiteral("Live"), QStringLiteral("00:08:32"), QStringLiteral("0123456789abcdef")}));
    EXPECT_EQ(row.imageIndex, 0);
    EXPECT_EQ(GetItemGid(row.subItems), QStringLiteral("0123456789abcdef"));

    // A copy, so that showRow keeps its three connections for the store check below.
    JsonNode idle = showRow;
    idle["connections"] = JsonNode(0);
    // With no connections the caption is the bare name, without a "[0]" in front.
    EXPECT_EQ(RowFromShowRow(QStringLiteral("0123456789abcdef"), idle).caption, QStringLiteral("电影"));

    DownloadStore store;
    store.DataShowlist().add("0123456789abcdef", showRow);
    DownloadRow fromStore;
    // Reads the row by its position in DataShowlist, and the member's key supplies the gid.
    ASSERT_TRUE(DownloadRowAt(store, 0, fromStore));
    EXPECT_EQ(fromStore.subItems.last(), QStringLiteral("0123456789abcdef"));
    // With a single row, position 1 is just past the end. This and a negative position return
    // false.
    EXPECT_FALSE(DownloadRowAt(store, 1, fromStore));
    EXPECT_FALSE(DownloadRowAt(store, -1, fromStore));
}
