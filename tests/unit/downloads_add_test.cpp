// Adding downloads without aria2: the item builders, the refusals that come before any
// call, the file selection model and the desktop proxy.
#include "aria2/aria2requests.h"
#include "downloads/commands/adddownloads.h"
#include "downloads/commands/addfailurereport.h"
#include "common/settings/settingkeys.h"
#include "downloads/store/downloadstore.h"
#include "downloads/commands/torrentselect.h"

#include "common/util/fileutil.h"
#include "common/util/hashutil.h"
#include "common/util/prompts.h"
#include "common/settings/runtime.h"
#include "common/settings/settings.h"
#include "common/util/textutil.h"
#include "platform/systemproxy.h"
#include "support/bencode.h"
#include "support/testenv.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <ostream>

// Readable QString values in failure messages.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Texts of the notices of one kind.
QStringList notices(const ScriptedPrompts &p, int kind)
{
    // Keeps the order in which the notices were shown. The tests below ask for kind 2 where an add
    // is refused or fails, and for kind 3 where the disk is low.
    QStringList out;
    for (const ScriptedPrompts::Shown &s : p.shown)
        if (s.call == u"notice" && s.kind == kind)
            out << s.text;
    return out;
}

// Notices other than the low-disk warning (which depends on the machine).
QStringList plainNotices(const ScriptedPrompts &p)
{
    // Filters on the warning's text and not on its kind, so an unexpected notice of the same kind
    // would still show up in a comparison.
    QStringList out;
    for (const ScriptedPrompts::Shown &s : p.shown)
        if (s.call == u"notice" && !s.text.contains(u"磁盘空间不足20GB"))
            out << s.text;
    return out;
}

JsonNode fileRow(const QString &path, qint64 length, qint64 completed, const char *selected)
{
    JsonNode f = JsonNode::object();
    // Every row gets the same index. The expected selections further down, such as "3,4,6", can
    // therefore only come from the position of a row in the list.
    f.add("index", "1");
    f.add("path", JsonNode(path));
    // Numbers are stored as text, the form in which aria2's RPC answers give them.
    f.add("length", JsonNode(QString::number(length)));
    f.add("completedLength", JsonNode(QString::number(completed)));
    // A null pointer leaves the key out altogether, which is a third case beside "true" and
    // "false".
    if (selected)
        f.add("selected", selected);
    return f;
}

// Keeps the order of the arguments, and with it the row numbers that the selection tests expect.
JsonNode files(std::initializer_list<JsonNode> rows)
{
    JsonNode a = JsonNode::array();
    for (const JsonNode &r : rows)
        a.append(r);
    return a;
}

QStringList rowTexts(const TorrentSelection &s)
{
    QStringList out;
    for (const TorrentFileRow &r : s.rows())
        out << r.text;
    return out;
}

// Gives one character per row, disabled rows included: "x." is a ticked row followed by an
// unticked one.
QString ticks(const TorrentSelection &s)
{
    QString out;
    for (const TorrentFileRow &r : s.rows())
        out += r.checked ? u'x' : u'.';
    return out;
}

// The 64-bit type carries over to products such as 700 * MiB, 734003200 bytes.
constexpr qint64 MiB = 1024 * 1024;

// Services the event queue for a while (timers of calls put back included).
void spin(int ms)
{
    // processEvents() returns as soon as nothing is pending, so it is called again until the time
    // is over. A plain sleep would keep this thread's timers from firing.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

} // namespace

// --- item building ------------------------------------------------------------------------

TEST(AddItems, ClipboardLines)
{
    // In capitals, so that the cases show where the hash is turned into small letters and where it
    // is left alone.
    const QString hash = QStringLiteral("0123456789ABCDEF0123456789ABCDEF01234567");
    const struct
    {
        QString line;
        bool kept;
        QString value;
    } cases[] = {
        {QStringLiteral("  http://a/b  "), true, QStringLiteral("http://a/b")},
        {QStringLiteral("abcd"), false, {}},                                   // 4 characters
        {QStringLiteral("   abcd   "), false, {}},                             // 4 after trimming
        {QStringLiteral("abcde"), true, QStringLiteral("abcde")},              // 5 is enough
        {QStringLiteral("xt=urn:btih:") + hash, true, hash.toLower()},        // no magnet: the hash
        {QStringLiteral("XT=URN:BTIH:") + hash + QStringLiteral("&dn=x "), true,
         hash.toLower() + QStringLiteral("&dn=x ")},                           // rest of the line, as is
        {QStringLiteral("magnet:?xt=urn:btih:") + hash, true, QStringLiteral("magnet:?xt=urn:btih:") + hash},
        {QStringLiteral("  MAGNET:?xt=urn:BTIH:") + hash, true, QStringLiteral("MAGNET:?xt=urn:BTIH:") + hash},
    };
    for (const auto &c : cases) {
        const JsonNode items = ClipboardItems(c.line);
        SCOPED_TRACE(c.line.toStdString());
        // Stops the test on a wrong count, because the checks below read item 0.
        ASSERT_EQ(items.size(), c.kept ? 1 : 0);
        if (c.kept) {
            EXPECT_EQ(items.nameAt(0), Md5Hex(c.line));
            EXPECT_EQ(items.at(0).toString(), c.value);
        }
    }
}

TEST(AddItems, ClipboardTextOfSeveralLinesKeepsOrderAndRepeats)
{
    // Mixes all three line ends with an empty line and a blank one; four links remain.
    const JsonNode items =
        ClipboardItems(QStringLiteral("http://h/1\r\nhttp://h/2\n\n  \rhttp://h/1\r\nftp://h/3"));
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items.at(0).toString(), "http://h/1");
    EXPECT_EQ(items.at(1).toString(), "http://h/2");
    EXPECT_EQ(items.at(2).toString(), "http://h/1");  // the same URL twice: two items
    // Equal keys also show that the single \r ended a line. Otherwise the third link would be
    // hashed together with the blanks and the \r before it. As keys can repeat, items have to be
    // read by position and not by name.
    EXPECT_EQ(items.nameAt(0), items.nameAt(2));
    EXPECT_EQ(items.at(3).toString(), "ftp://h/3");
}

TEST(AddItems, DialogLinesThenExistingTorrents)
{
    const QString dir = testenv::freshDir("dialog-items");
    const QString t1 = dir + "/one.torrent";
    // Opening for writing creates an empty file, and the temporary closes it at the end of the
    // statement. Existence is all that is needed here.
    QFile(t1).open(QIODevice::WriteOnly);
    const QString missing = dir + "/gone.torrent";

    // Splits into five pieces: the link with its blanks, an empty one, a blank one, "abc" and an
    // empty end. Two of them are kept.
    const QString typed = QStringLiteral("  http://h/a \r\n\r\n   \nabc\n");
    const JsonNode items = DialogItems(typed, {t1, missing});
    // Two typed lines and the one torrent that exists; the path without a file is dropped
    // silently.
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items.nameAt(0), Md5Hex(QStringLiteral("  http://h/a ")));
    EXPECT_EQ(items.at(0).toString(), "http://h/a");
    EXPECT_EQ(items.at(1).toString(), "abc");  // no minimum length here
    // A file's key is the MD5 of its path, not of its content.
    EXPECT_EQ(items.nameAt(2), Md5Hex(t1));
    EXPECT_EQ(items.at(2).toString(), t1);
}

TEST(AddItems, BareHashesBecomeMagnetLinks)
{
    const QString hash40 = QStringLiteral("c12fe1c06bba254a9dc9f519b335aa7c1367a88a");
    const struct
    {
        QString value;
        bool isFile;
        QString expected;
    } cases[] = {
        {hash40, false, QStringLiteral("magnet:?xt=urn:btih:") + hash40},
        {hash40.toUpper(), false, QStringLiteral("magnet:?xt=urn:btih:") + hash40.toUpper()},
        {QStringLiteral("abcdefghij1234567"), false, QStringLiteral("abcdefghij1234567")},  // 17: unchanged
        {QStringLiteral("abcdefghij12345678"), false, QStringLiteral("magnet:?xt=urn:btih:abcdefghij12345678")},
        {QStringLiteral("abcdefghij-12345678"), false, QStringLiteral("abcdefghij-12345678")},
        {hash40, true, hash40},  // an existing file of that name stays a file
        {QStringLiteral("http://host/") + hash40, false, QStringLiteral("http://host/") + hash40},
    };
    // The rule seen in the cases: at least 18 characters, letters and digits only, and no file of
    // that name. A dash, or the colon and slashes of a link, leave the value alone. Capitals stay
    // capitals here, unlike in the clipboard lines above.
    for (const auto &c : cases)
        EXPECT_EQ(MagnetFromBareHash(c.value, c.isFile), c.expected) << c.value.toStdString();
}

TEST(AddItems, TorrentNamesAndGids)
{
    EXPECT_TRUE(NamesTorrent("/x/a.torrent"));
    // The extension is also found inside the name, so a torrent with a further suffix still
    // counts.
    EXPECT_TRUE(NamesTorrent("/x/a.torrent.txt"));
    EXPECT_TRUE(NamesTorrent("/x/A.TORRENT"));
    EXPECT_FALSE(NamesTorrent(".torrent"));  // only after the first character
    EXPECT_FALSE(NamesTorrent("/x/a.tor"));

    const QRegularExpression shape("^[0-9a-f]{16}$");
    // The same arguments twice must give two ids, since the same link may be added twice. Sixteen
    // hex digits is the form aria2 demands of a GID.
    const QString a = NewDownloadGid(0, "http://h/x");
    const QString b = NewDownloadGid(0, "http://h/x");
    EXPECT_TRUE(shape.match(a).hasMatch()) << a.toStdString();
    EXPECT_NE(a, b);
}

// --- AddDownloads before aria2 is asked --------------------------------------------------

class AddWithoutService : public ::testing::Test
{
protected:
    void SetUp() override
    {
        rt.livePid = 0;  // no service: every call fails
    }
    Runtime rt;
    DownloadStore store;
    JsonNode downOptions = JsonNode::object();
    ScriptedPrompts prompts;
    // Declared after the prompts it is built from, so it is destroyed before them.
    ScopedPrompts scope{prompts};
};

TEST_F(AddWithoutService, TorrentFilesOf10MiBAreRefused)
{
    const QString dir = testenv::freshDir("big");
    const QString big = dir + "/x.torrent";
    QFile f(big);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Exactly the limit is already too big; the next test passes the check with one byte less.
    ASSERT_TRUE(f.resize(DownloadAdder::MaxLocalFileBytes));  // sparse
    f.close();

    DownloadAdder adder(rt, store, downOptions);
    JsonNode items = JsonNode::object();
    items.add("k", JsonNode(big));
    // The awaited result says that the task came to its end, not that the add succeeded: here it
    // ends in a refusal.
    ASSERT_TRUE(testenv::awaitTask(adder.AddDownloads(items)));
    const QStringList errors = notices(prompts, 2);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0], QStringLiteral("资源下载种子不能大于10mb, 以下文件:") + items.toText());
    // An early refusal must also take the busy state back.
    EXPECT_FALSE(adder.AddingDownloads());
    // The lock is held by this local until the test ends, and so covers the read of the list
    // below.
    auto lock = store.lock();
    EXPECT_TRUE(store.RpcListData().isEmpty());
}

TEST_F(AddWithoutService, AnUnreachableServiceCountsAsFull)
{
    // A well-formed torrent one byte under the limit passes the size and torrent checks;
    // aria2 then does not answer.
    const QString dir = testenv::freshDir("small");
    const QString small = dir + "/y.torrent";
    // Works backwards from the wanted size: the plain torrent, 9 characters for "7:comment" and 9
    // for the length prefix, the rest padding.
    const std::size_t target = std::size_t(DownloadAdder::MaxLocalFileBytes - 1);
    // "7:comment" and the eight digits and colon of the padding's length come with it.
    const std::size_t padding = target - bencode::singleFileTorrent("y.bin").size() - 9 - 9;
    const std::string torrent = bencode::singleFileTorrent("y.bin", 5, 16384, padding);
    // Guards the sum above. If the padding's length took more or fewer than eight digits, the file
    // would miss the edge that this test is about.
    ASSERT_EQ(torrent.size(), target);
    ASSERT_TRUE(bencode::writeFile(small, torrent));

    DownloadAdder adder(rt, store, downOptions);
    // Set beforehand so that the check below can see it go back to false, even though the add
    // fails.
    adder.DownProxyEnable = true;
    JsonNode items = JsonNode::object();
    items.add("k", JsonNode(small));
    ASSERT_TRUE(testenv::awaitTask(adder.AddDownloads(items)));
    // The same notice as for a full list: when the number of downloads cannot be asked for, the
    // add stops as if there were no room.
    EXPECT_EQ(plainNotices(prompts), QStringList{QStringLiteral("仅支持3000条处理下载, 请先清理旧的数据!")});
    EXPECT_EQ(notices(prompts, 2).size(), 1);
    EXPECT_FALSE(adder.DownProxyEnable);
    EXPECT_FALSE(adder.AddingDownloads());
}

TEST_F(AddWithoutService, MalformedTorrentsNeverReachTheService)
{
    const QString dir = testenv::freshDir("malformed");
    const QString bad = dir + "/nul-name.torrent";
    // Built with a count, because a literal passed as a C string would end at its first NUL and
    // give an empty name.
    ASSERT_TRUE(bencode::writeFile(bad, bencode::singleFileTorrent(std::string(4, '\0'))));

    DownloadAdder adder(rt, store, downOptions);
    JsonNode items = JsonNode::object();
    items.add("k", JsonNode(bad));
    ASSERT_TRUE(testenv::awaitTask(adder.AddDownloads(items)));
    const QStringList errors = notices(prompts, 2);
    // One error and no more: with its single item refused, the add ends before the capacity check,
    // which would have added a second notice.
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(bad)) << errors[0].toStdString();
    EXPECT_TRUE(errors[0].contains(QStringLiteral("控制字符"))) << errors[0].toStdString();
    EXPECT_FALSE(adder.AddingDownloads());

    // Beside a link, the refused file is named and the link goes on (to the capacity
    // check, which fails without a service).
    prompts.shown.clear();
    items.add("m", JsonNode(QStringLiteral("http://127.0.0.1/file.bin")));
    ASSERT_TRUE(testenv::awaitTask(adder.AddDownloads(items)));
    // The file's refusal and then the failed capacity check. The second one shows that the link
    // was still being handled.
    EXPECT_EQ(notices(prompts, 2).size(), 2);
    EXPECT_EQ(plainNotices(prompts).last(), QStringLiteral("仅支持3000条处理下载, 请先清理旧的数据!"));
    auto lock = store.lock();
    EXPECT_TRUE(store.RpcListData().isEmpty());
}

TEST_F(AddWithoutService, LowDiskWarningNamesTheVideoFolder)
{
    const QString out = testenv::freshDir("vout");
    DownloadAdder adder(rt, store, downOptions);
    adder.videoOutDir = [out] { return out; };
    JsonNode items = JsonNode::object();
    items.add("k", "http://127.0.0.1:9/x");
    ASSERT_TRUE(testenv::awaitTask(adder.AddDownloads(items)));
    // Measured again after the add, so the comparison relies on the free space staying the same to
    // two decimals in between.
    const double g = DiskFreeGb(out);
    EXPECT_EQ(adder.DiskFree(), QString::asprintf("%0.2fG", g));
    const QStringList warnings = notices(prompts, 3);
    // Both outcomes are allowed for, as the free space depends on the machine. Exactly 20 still
    // counts as low.
    if (g <= 20)
        EXPECT_EQ(warnings, QStringList{out + QStringLiteral(" 磁盘空间不足20GB, 请检查!!!")});
    else
        EXPECT_TRUE(warnings.isEmpty());

    // A full disk (/proc has no free space): the warning shows and the add goes on.
    prompts.clear();
    const QString full = QStringLiteral("/proc/self/no/such/folder");
    adder.videoOutDir = [full] { return full; };
    ASSERT_TRUE(testenv::awaitTask(adder.AddDownloads(items)));
    // A precondition of the checks below: if this path were reported with plenty of space, no
    // warning could be expected.
    ASSERT_LE(DiskFreeGb(full), 20);
    EXPECT_EQ(adder.DiskFree().toStdString(), QString::asprintf("%0.2fG", DiskFreeGb(full)).toStdString());
    EXPECT_EQ(notices(prompts, 3).size(), 1);
    // The capacity error comes after the warning, so low space alone did not end the add.
    EXPECT_EQ(notices(prompts, 2), QStringList{QStringLiteral("仅支持3000条处理下载, 请先清理旧的数据!")});
}

TEST_F(AddWithoutService, VideoFolderFallsBackToTheDownloadFolder)
{
    const QString dl = testenv::freshDir("dl");
    setting::DownloadFolder.set(dl);
    // A stored folder that does not exist must not be used; the download folder steps in.
    setting::VideoOutputFolder.set("/no/such/folder");
    DownloadAdder adder(rt, store, downOptions);
    EXPECT_EQ(adder.defaultVideoOutDir(), dl);
    const QString vout = testenv::freshDir("vout");
    setting::VideoOutputFolder.set(vout);
    EXPECT_EQ(adder.defaultVideoOutDir(), vout);
    // Both settings go back to empty, since the tests after this one read the same store.
    setting::VideoOutputFolder.set("");
    setting::DownloadFolder.set("");
}

TEST_F(AddWithoutService, ClipboardLimitsAndEmptyText)
{
    DownloadAdder adder(rt, store, downOptions);
    // A marker value: if it is still there after the refusal, nothing was stored.
    setting::LastClipboardText.set("before");
    // A text of exactly the limit is refused; the last part of this test gets through with one
    // character less.
    ASSERT_TRUE(testenv::awaitTask(AddClipboardText(adder, QString(ClipboardLimit, u'a'))));
    EXPECT_EQ(plainNotices(prompts), QStringList{QStringLiteral("复制内容超过限制！！")});
    EXPECT_EQ(setting::LastClipboardText.value(), "before");  // refused texts are not kept

    prompts.clear();
    // The lines have three and two characters, both under the minimum of five, so nothing is left
    // to add.
    ASSERT_TRUE(testenv::awaitTask(AddClipboardText(adder, QStringLiteral("  abc\r\nab\n  "))));
    EXPECT_EQ(plainNotices(prompts), QStringList{QStringLiteral("没有可用的下载内容需要添加！")});
    // The text is remembered although no line was usable. It is trimmed as a whole, and the line
    // break inside stays.
    EXPECT_EQ(setting::LastClipboardText.value(), "abc\r\nab");
    EXPECT_EQ(SettingValue("ClipBoardAdd"), "0");

    prompts.clear();
    ASSERT_TRUE(testenv::awaitTask(AddClipboardText(adder, QString(ClipboardLimit - 1, u'b'))));
    // One long line is one item, against "0" above where no line was usable.
    EXPECT_EQ(SettingValue("ClipBoardAdd"), "1");
    // Handed to the add, which finds no service.
    EXPECT_EQ(plainNotices(prompts), QStringList{QStringLiteral("仅支持3000条处理下载, 请先清理旧的数据!")});
}

TEST_F(AddWithoutService, CallsDuringAnOpenSelectionRunAfterIt)
{
    // Declared before the adder, whose callback holds a reference to it.
    bool open = true;
    DownloadAdder adder(rt, store, downOptions);
    adder.fileChoiceOpen = [&open] { return open; };
    JsonNode items = JsonNode::object();
    items.add("k", "http://127.0.0.1:9/x");
    // A QCoro task starts running at once and returns here at its first wait. It is kept in a
    // variable because the same call has to be finished further down.
    QCoro::Task<> call = adder.AddDownloads(items);
    EXPECT_TRUE(plainNotices(prompts).isEmpty());  // waits, nothing asked yet
    // Long enough for a call that was put back to look again; it must find the selection still
    // open and go on waiting.
    spin(600);
    EXPECT_TRUE(plainNotices(prompts).isEmpty());  // still open
    open = false;
    // The task can only be moved. With the flag cleared, the waiting call goes ahead by itself and
    // reaches the capacity check.
    ASSERT_TRUE(testenv::awaitTask(std::move(call)));
    EXPECT_EQ(plainNotices(prompts), QStringList{QStringLiteral("仅支持3000条处理下载, 请先清理旧的数据!")});
}

TEST(AddFailureReport, EachFailedItemOnItsOwnLinesWithItsReason)
{
    const struct
    {
        // Known messages get a Chinese reason with aria2's text in brackets, an unknown one a
        // general reason with the text, and an empty one the general reason without brackets.
        const char *message;
        const char *reason;
    } reasons[] = {
        {"No URI to download.", "不是可下载的链接 (aria2: No URI to download.)"},
        {"Bencode decoding failed", "种子文件无法解析 (aria2: Bencode decoding failed)"},
        {"Something new", "aria2 未接受 (aria2: Something new)"},
        {"", "aria2 未接受"},
    };
    for (const auto &r : reasons)
        EXPECT_EQ(AddFailureReport::reason(QString::fromUtf8(r.message)), QString::fromUtf8(r.reason));

    // A long link is broken so that no line runs off the box; nothing of it is lost.
    const QString longLink = QStringLiteral("http://127.0.0.1:9/") + QString(100, u'x');
    const QString text = AddFailureReport::text({{QStringLiteral("abcdefghij1234567"), QStringLiteral("No URI to download.")},
                                                 {longLink, QString()}});
    EXPECT_EQ(text, QStringLiteral("失败的项:\r\n"
                                   "1. abcdefghij1234567\r\n"
                                   "   原因: 不是可下载的链接 (aria2: No URI to download.)\r\n"
                                   "2. ")
                        + longLink.left(64) + QStringLiteral("\r\n   ") + longLink.mid(64)
                        + QStringLiteral("\r\n   原因: aria2 未接受"));

    // Many: the first ones listed, the rest counted.
    QList<FailedAdd> many;
    // Three more than are listed, which is the number the closing line must name.
    for (int i = 0; i < AddFailureReport::MaxListed + 3; ++i)
        many.append({QStringLiteral("item%1").arg(i), QStringLiteral("No URI to download.")});
    const QString listed = AddFailureReport::text(many);
    // Each listed item has one reason line, so counting the label counts the items.
    EXPECT_EQ(listed.count(QStringLiteral("原因: ")), AddFailureReport::MaxListed);
    EXPECT_TRUE(listed.endsWith(QStringLiteral("\r\n另有 3 条失败未列出"))) << listed.toStdString();

    // aria2's message for one call of a multicall.
    const JsonNode answer = JsonNode::fromJson(
        R"({"id":"q","jsonrpc":"2.0","result":[["0123456789abcdef"],{"code":1,"message":"No URI to download."}]})");
    // In a multicall answer a success is an array around its value and a failure is an object with
    // a message. Call 0 succeeded and gives no text, call 1 failed, and call 2 lies past the end.
    // An answer without any result also gives an empty text.
    EXPECT_EQ(AddFailureReport::callError(answer, 0), QString());
    EXPECT_EQ(AddFailureReport::callError(answer, 1), QStringLiteral("No URI to download."));
    EXPECT_EQ(AddFailureReport::callError(answer, 2), QString());
    EXPECT_EQ(AddFailureReport::callError(JsonNode::object(), 0), QString());
}

TEST(AddSources, DeletesSourceTorrentsButNotTheKeptCopies)
{
    const QString dir = testenv::freshDir("sources");
    const QString copies = testenv::freshDir("copies");
    const QString source = dir + "/a.torrent";
    const QString notTorrent = dir + "/notes.txt";
    const QString copy = copies + "/b.torrent";
    // Empty files will do, as the choice depends on name and place, not on content.
    for (const QString &p : {source, notTorrent, copy}) {
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    JsonNode items = JsonNode::object();
    items.add("1", JsonNode(source));
    items.add("2", JsonNode(notTorrent));
    items.add("3", JsonNode(copy));
    // Ends in .torrent but is a link, so there is no local file to delete and it must not be
    // counted.
    items.add("4", "http://h/c.torrent");
    EXPECT_EQ(DeleteSourceTorrents(items, copies), 1);
    EXPECT_FALSE(QFile::exists(source));
    EXPECT_TRUE(QFile::exists(notTorrent));
    EXPECT_TRUE(QFile::exists(copy));
}

// --- the file selection model ----------------------------------------------------------------

TEST(TorrentSelectionModel, NewTorrentTicksOnlyLargeFiles)
{
    const JsonNode f = files({fileRow("/d/show/big.mkv", 700 * MiB, 0, "true"),
                              fileRow("/d/show/small.mkv", 20 * MiB, 0, "true")});
    // True stands for a torrent just added. Although aria2 reports both files as selected, the
    // small one starts unticked.
    const TorrentSelection fresh = TorrentSelection::fromFiles(f, true);
    // A row reads extension, size in brackets, then the name without its folder and extension.
    EXPECT_EQ(rowTexts(fresh), (QStringList{".mkv(" + FormatSize(700 * MiB, 2) + ") big",
                                            ".mkv(" + FormatSize(20 * MiB, 2) + ") small"}));
    EXPECT_EQ(ticks(fresh), "x.");
    // File numbers start at 1, as aria2's select-file option expects.
    EXPECT_EQ(fresh.selectFile(), "1");
    EXPECT_EQ(fresh.countText(), QStringLiteral("指定需要下载的文件, 共有 2 文件"));

    // Opened later from the menu: as aria2 last selected them.
    EXPECT_EQ(ticks(TorrentSelection::fromFiles(f, false)), "xx");
    const JsonNode g = files({fileRow("/d/a.mkv", 700 * MiB, 0, "false"), fileRow("/d/b.mkv", 20 * MiB, 0, "true"),
                              fileRow("/d/c.mkv", 20 * MiB, 0, nullptr)});
    EXPECT_EQ(ticks(TorrentSelection::fromFiles(g, false)), ".x.");
    // Being large is not enough: the 700 MiB file is reported as not selected and stays unticked,
    // while the selected one is too small.
    EXPECT_EQ(ticks(TorrentSelection::fromFiles(g, true)), "...");

    // The threshold itself counts as large.
    const JsonNode edge = files({fileRow("/d/e.bin", TorrentSelection::PreTickBytes, 0, "true"),
                                 fileRow("/d/f.bin", TorrentSelection::PreTickBytes - 1, 0, "true")});
    EXPECT_EQ(ticks(TorrentSelection::fromFiles(edge, true)), "x.");
}

TEST(TorrentSelectionModel, LastExtensionOnlyAndLinksPerExtension)
{
    const JsonNode f = files({fileRow("/d/x.part.mp4", 5 * MiB, 0, "true"), fileRow("/d/ep1.MKV", 5 * MiB, 0, "true"),
                              fileRow("/d/ep2.mkv", 5 * MiB, 0, "true"), fileRow("/d/sub/ep1.srt", 1000, 0, "true"),
                              fileRow("/d/a,b.c,d", 1000, 0, "true"), fileRow("/d/README", 1000, 0, "true")});
    const TorrentSelection s = TorrentSelection::fromFiles(f, false);
    // Just the last dot splits a name, so x.part.mp4 keeps "x.part". The extension is shown in
    // small letters, and a file without one starts with the bracket.
    EXPECT_EQ(rowTexts(s), (QStringList{".mp4(" + FormatSize(5 * MiB, 2) + ") x.part",
                                        ".mkv(" + FormatSize(5 * MiB, 2) + ") ep1",
                                        ".mkv(" + FormatSize(5 * MiB, 2) + ") ep2",
                                        ".srt(" + FormatSize(1000, 2) + ") ep1",
                                        ".c,d(" + FormatSize(1000, 2) + ") a,b",
                                        "(" + FormatSize(1000, 2) + ") README"}));
    // Each extension appears once, in the order of its first file; ep1.MKV and ep2.mkv share one
    // entry. README adds the empty one.
    EXPECT_EQ(s.extensions(), (QStringList{".mp4", ".mkv", ".srt", ".c,d", ""}));
    // The comma of ".c,d" is left out of the visible label but kept in the link's target, which
    // must still match the extension.
    EXPECT_EQ(s.linksText(), QStringLiteral("<link p=.unall>全否</link> <link p=.all>全选</link>"
                                            " <link p=.mp4>.mp4</link> <link p=.mkv>.mkv</link>"
                                            " <link p=.srt>.srt</link> <link p=.c,d>.cd</link> <link p=></link>"));
}

TEST(TorrentSelectionModel, LinksActOnEnabledRowsOnly)
{
    const JsonNode f = files({fileRow("/d/e1.mkv", 9 * MiB, 0, "true"), fileRow("/d/e2.mkv", 9 * MiB, 0, "true"),
                              fileRow("/d/e1.srt", 9000, 0, "true"),
                              fileRow("/d/done.nfo", 100, 100, "true"),   // complete and selected
                              fileRow("/d/skip.txt", 100, 100, "false"),  // complete, not selected
                              fileRow("[METADATA]abc", 50, 0, "true")});
    TorrentSelection s = TorrentSelection::fromFiles(f, false);
    EXPECT_EQ(ticks(s), "xxxx.x");
    QList<bool> enabled;
    for (const TorrentFileRow &r : s.rows())
        enabled << r.enabled;
    // Open for change are the rows that are neither complete nor aria2's [METADATA] placeholder.
    EXPECT_EQ(enabled, (QList<bool>{true, true, true, false, false, false}));

    const struct
    {
        const char *link;
        const char *after;
        const char *sel;
    } steps[] = {
        {".srt", "..xx.x", "3,4,6"},
        {".MKV", "xx.x.x", "1,2,4,6"},  // ignoring case
        {".unall", "...x.x", "4,6"},
        {".all", "xxxx.x", "1,2,3,4,6"},
        {".nfo", "...x.x", "4,6"},  // the complete file is no enabled row
    };
    // Each step starts from the state the last one left. A link ticks the enabled rows it matches
    // and unticks the other enabled ones: ".srt" turns "xxxx.x" into "..xx.x". Rows 4 and 6 are
    // disabled but ticked, so their numbers are in every result.
    for (const auto &step : steps) {
        s.applyLink(QString::fromLatin1(step.link));
        EXPECT_EQ(ticks(s), QString::fromLatin1(step.after)) << step.link;
        EXPECT_EQ(s.selectFile(), QString::fromLatin1(step.sel)) << step.link;
    }

    // The answer tells whether the row was changed. Rows count from 0 here, so 3 and 4 are the two
    // complete files, and 99 lies outside the list.
    EXPECT_FALSE(s.toggle(3));  // disabled rows do not change
    EXPECT_FALSE(s.setChecked(4, true));
    EXPECT_FALSE(s.toggle(99));
    EXPECT_TRUE(s.toggle(0));
    EXPECT_EQ(ticks(s), "x..x.x");
}

TEST(TorrentSelectionModel, NothingTickedSendsNothing)
{
    // Both files are large and so start ticked, which gives the link below something to clear.
    TorrentSelection s = TorrentSelection::fromFiles(
        files({fileRow("/d/a.mkv", 700 * MiB, 0, "true"), fileRow("/d/b.mkv", 700 * MiB, 0, "true")}), true);
    s.applyLink(".unall");
    EXPECT_EQ(s.selectFile(), "");
    // Nothing to send: no call is made (a runtime without a service would fail anyway).
    RuntimeState rt;
    Aria2Requests requests(rt);
    // The optional holds a value, so the task did finish, and that value is false because nothing
    // was sent.
    EXPECT_EQ(testenv::awaitTask(SendTorrentSelection(requests, "0123456789abcdef", s.selectFile(), true)),
              std::optional<bool>(false));
}

TEST(TorrentSelectionModel, HeadingFallsBack)
{
    EXPECT_EQ(TorrentHeading("Name", "Title", "/t/x.torrent"), "Name");
    EXPECT_EQ(TorrentHeading("", "Title", "/t/x.torrent"), "Title");
    EXPECT_EQ(TorrentHeading("", "", "/t/x.torrent"), "x.torrent");
    // The part after the last slash is empty here, so the whole source is shown instead of an
    // empty heading.
    EXPECT_EQ(TorrentHeading("", "", "magnet:?xt=urn:btih:ab/"), "magnet:?xt=urn:btih:ab/");
    const QString longName(170, u'n');
    EXPECT_EQ(TorrentHeading(longName, "", ""), BreakLines(longName, 80));
    // 170 characters at 80 to a line make 80, 80 and 10: three lines with two breaks.
    EXPECT_EQ(TorrentHeading(longName, "", "").count(u'\r'), 2);
}

// --- the desktop proxy ----------------------------------------------------------------------

TEST(SystemProxy, HostAndPortOfProxyValues)
{
    const struct
    {
        const char *value;
        const char *expected;
    } cases[] = {
        {"http://px.lan:3128/", "px.lan:3128"},
        {"px.lan:3128", "px.lan:3128"},
        {"socks5://user:pw@10.0.0.1:1080", "10.0.0.1:1080"},
        {"http://px.lan", "px.lan"},
        {"http://[::1]:8080", "[::1]:8080"},
        {"  ", ""},
        {"", ""},
    };
    // Scheme, user data and path are dropped. A missing port is not filled in, an IPv6 host keeps
    // its brackets, and a blank value gives an empty text.
    for (const auto &c : cases)
        EXPECT_EQ(ProxyHostPort(c.value), QString::fromLatin1(c.expected)) << c.value;
}

class SystemProxyEnv : public ::testing::Test
{
protected:
    static constexpr const char *Names[] = {"https_proxy", "HTTPS_PROXY", "http_proxy",
                                            "HTTP_PROXY",  "all_proxy",   "ALL_PROXY"};
    void SetUp() override
    {
        for (const char *n : Names) {
            saved.append(qgetenv(n));
            // Kept apart from the value, because qgetenv() gives the same empty result for a
            // variable that is unset and for one that is set to nothing.
            wasSet.append(qEnvironmentVariableIsSet(n));
            // Cleared so that a proxy in the environment of whoever runs the tests cannot decide
            // the results.
            qunsetenv(n);
        }
        backend = qgetenv("GSETTINGS_BACKEND");
        // A key file below the test's private config folder: nothing leaks to the user.
        qputenv("GSETTINGS_BACKEND", "keyfile");
    }
    void TearDown() override
    {
        int i = 0;
        for (const char *n : Names) {
            // The two lists were filled in the order of the names, so the same index finds the
            // value that belongs to each one.
            if (wasSet[i])
                qputenv(n, saved[i]);
            else
                qunsetenv(n);
            ++i;
        }
        if (backend.isEmpty())
            qunsetenv("GSETTINGS_BACKEND");
        else
            qputenv("GSETTINGS_BACKEND", backend);
    }
    static bool gset(const QString &schema, const QString &key, const QString &value)
    {
        QProcess p;
        p.start("gsettings", {"set", schema, key, value});
        // A tool that cannot be started or takes longer than five seconds also gives false, and
        // its exit code is then not looked at.
        return p.waitForFinished(5000) && p.exitCode() == 0;
    }
    QList<QByteArray> saved;
    QList<bool> wasSet;
    QByteArray backend;
};

TEST_F(SystemProxyEnv, EnvironmentFirstInItsOrder)
{
    EXPECT_EQ(ReadSystemProxy(), "");  // nothing set (gsettings mode "none" by default)
    // Nothing is unset between the steps, so each new value must win over those still present:
    // https before http before all. The names count in capitals and in small letters.
    qputenv("all_proxy", "socks5://s.lan:1080");
    EXPECT_EQ(ReadSystemProxy(), "s.lan:1080");
    qputenv("HTTP_PROXY", "http://h.lan:8080/");
    EXPECT_EQ(ReadSystemProxy(), "h.lan:8080");
    qputenv("https_proxy", "http://s2.lan:8443");
    EXPECT_EQ(ReadSystemProxy(), "s2.lan:8443");
}

TEST_F(SystemProxyEnv, GnomeManualProxy)
{
    // A desktop without this tool or its proxy schema cannot run the test, so it is skipped and
    // not failed.
    if (QStandardPaths::findExecutable("gsettings").isEmpty())
        GTEST_SKIP() << "gsettings not installed";
    QProcess list;
    list.start("gsettings", {"list-schemas"});
    list.waitForFinished(5000);
    if (!list.readAllStandardOutput().contains("org.gnome.system.proxy"))
        GTEST_SKIP() << "no GNOME proxy schema";

    ASSERT_TRUE(gset("org.gnome.system.proxy.http", "host", "gp.lan"));
    ASSERT_TRUE(gset("org.gnome.system.proxy.http", "port", "3128"));
    // The window's thread takes the last read; the program reads again on a worker.
    const auto readAgain = [] { RefreshDesktopProxy().waitForFinished(); };
    readAgain();
    // Host and port are already stored, but with the mode at "none" they must not be used.
    EXPECT_EQ(ReadSystemProxy(), "");  // mode "none"
    ASSERT_TRUE(gset("org.gnome.system.proxy", "mode", "manual"));
    readAgain();
    EXPECT_EQ(ReadSystemProxy(), "gp.lan:3128");
    ASSERT_TRUE(gset("org.gnome.system.proxy.https", "host", "gs.lan"));
    ASSERT_TRUE(gset("org.gnome.system.proxy.https", "port", "8443"));
    readAgain();
    // The http entry is still there; the https one takes precedence over it.
    EXPECT_EQ(ReadSystemProxy(), "gs.lan:8443");
    qputenv("http_proxy", "http://env.lan:1");
    // No new desktop read comes before this check, so the variable takes effect at once.
    EXPECT_EQ(ReadSystemProxy(), "env.lan:1");  // the environment wins
    // The mode goes back and is read once more, so that the last read kept by the process no
    // longer holds the manual proxy.
    ASSERT_TRUE(gset("org.gnome.system.proxy", "mode", "none"));
    readAgain();
}
