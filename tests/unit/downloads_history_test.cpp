// The download history's rows: day groups, status texts and colours, the row limit,
// the record details and the menu entries.
#include "downloads/store/downloadstore.h"
#include "downloads/history/historymenu.h"
#include "downloads/history/historyrows.h"

#include "common/json/jsontree.h"

#include <gtest/gtest.h>

#include <string>

namespace {

JsonNode json(const char *text)
{
    JsonNode n;
    EXPECT_TRUE(n.parse(std::string_view(text))) << text;
    return n;
}

std::string gidOf(int k)
{
    return QStringLiteral("%1").arg(k, 16, 16, QLatin1Char('0')).toStdString();
}

JsonNode record(const char *date, const char *status, const char *title = "t")
{
    JsonNode r = JsonNode::object();
    r.add("date", JsonNode(date));
    r.add("status", JsonNode(status));
    r.add("title", JsonNode(title));
    return r;
}

bool never(std::string_view)
{
    return false;
}

bool always(std::string_view)
{
    return true;
}

// The rows as "date|status" lines, "-" for a separator.
QStringList outline(const HistoryRows &rows)
{
    QStringList lines;
    for (const HistoryRow &row : rows.rows)
        lines << (row.isSeparator() ? QStringLiteral("-") : row.date + u'|' + row.status);
    return lines;
}

} // namespace

TEST(HistoryRows, ThreeDaysMakeThreeGroupsWithTwoSeparators)
{
    JsonNode records = JsonNode::object();
    const char *dates[] = {"2026-12-15", "2026-12-15", "2026-12-14", "2026-12-10", "2026-12-10"};
    for (int k = 0; k < 5; ++k)
        records.add(gidOf(k), record(dates[k], "Done"));

    const HistoryRows rows = BuildHistoryRows(records, always);

    EXPECT_EQ(outline(rows), QStringList({"2026-12-15|Done", "2026-12-15|Done", "-", "2026-12-14|Done", "-",
                                          "2026-12-10|Done", "2026-12-10|Done"}));
    EXPECT_EQ(rows.recordRows, 5);
    // A separator is empty through and through, gid included.
    const HistoryRow &separator = rows.rows[2];
    for (const QString &text : {separator.gid, separator.date, separator.status, separator.name, separator.dir,
                                separator.info})
        EXPECT_TRUE(text.isEmpty());
    EXPECT_FALSE(separator.rgb.has_value());
    EXPECT_EQ(rows.rows[3].gid, QString::fromStdString(gidOf(2)));
}

TEST(HistoryRows, ARecordWithoutDateStartsNoGroupOfItsOwn)
{
    // A record no poll has dated yet sits where it was added; the day after it starts
    // afresh, as the list compares each date with the one just before it.
    JsonNode records = JsonNode::object();
    records.add(gidOf(0), record("2026-12-15", "Done"));
    records.add(gidOf(1), record("", "Wait"));
    records.add(gidOf(2), record("2026-12-14", "Done"));
    EXPECT_EQ(outline(BuildHistoryRows(records, always)),
              QStringList({"2026-12-15|Done", "-", "|Wait", "2026-12-14|Done"}));
}

TEST(HistoryRows, ColoursByStatus)
{
    const struct
    {
        const char *status;
        bool polled;
        const char16_t *shown;
        std::optional<std::uint32_t> rgb;
    } cases[] = {
        {"Dele", true, u"Dele", 0x808080}, {"Done", true, u"Done", 0x0000FF},
        {"Stop", true, u"Stop", 0x008080}, {"Errd", true, u"Errd", 0xFF0000},
        {"Live", true, u"Live", 0x2E8B57},
        // aria2 forgot an active download: its record still says "Live".
        {"Live", false, u"Miss", 0xFF1493},
        // Only "Live" turns into "Miss".
        {"Stop", false, u"Stop", 0x008080},
        {"Wait", true, u"Wait", std::nullopt}, {"", true, u"", std::nullopt},
        {"seeding", true, u"seeding", std::nullopt},
    };
    for (const auto &c : cases) {
        JsonNode records = JsonNode::object();
        records.add(gidOf(1), record("2026-12-15", c.status));
        const HistoryRows rows = BuildHistoryRows(records, c.polled ? always : never);
        ASSERT_EQ(rows.rows.size(), 1u);
        EXPECT_EQ(rows.rows[0].status, QString::fromUtf16(c.shown)) << c.status;
        EXPECT_EQ(rows.rows[0].rgb, c.rgb) << c.status << " polled " << c.polled;
        EXPECT_EQ(HistoryStatusColour(QString::fromUtf16(c.shown)), c.rgb) << c.status;
    }
}

TEST(HistoryRows, RowTexts)
{
    JsonNode records = json(R"({
        "0123456789abcdef": {"date": "2026-12-15", "status": "Done", "title": "aria", "ntitle": "我的名字",
                              "DirPath": "/d/a.iso", "completedLength": "1.50 MB", "uri": "http://h/视频😀"},
        "fedcba9876543210": {"date": "2026-12-15", "status": "Errd", "title": "plain", "ntitle": ""}
    })");
    const HistoryRows rows = BuildHistoryRows(records, always);
    ASSERT_EQ(rows.rows.size(), 2u);
    const HistoryRow &a = rows.rows[0];
    EXPECT_EQ(a.gid, "0123456789abcdef");
    EXPECT_EQ(a.name, "我的名字");
    EXPECT_EQ(a.dir, "/d/a.iso");
    // The length of "uri" in characters as the list counts them: the emoji is two.
    EXPECT_EQ(a.info, "len:1.50 MB Uri:" + QString::number(QStringLiteral("http://h/视频😀").size()));
    EXPECT_EQ(a.info, "len:1.50 MB Uri:13");
    const HistoryRow &b = rows.rows[1];
    EXPECT_EQ(b.name, "plain");  // an empty "ntitle" does not count
    EXPECT_EQ(b.dir, "");
    EXPECT_EQ(b.info, "len: Uri:0");
}

TEST(HistoryRows, StoreOfSixThousandShowsTheNewestFiveThousand)
{
    JsonNode records = JsonNode::object();
    records.reserve(6000);
    for (int k = 0; k < 6000; ++k)
        records.add(gidOf(k), record(k < 3000 ? "2026-12-15" : "2026-12-14", "Done"));
    int asked = 0;
    const HistoryRows rows = BuildHistoryRows(records, [&asked](std::string_view) {
        ++asked;
        return true;
    });
    EXPECT_EQ(rows.recordRows, HistoryRows::MaxRecordRows);
    ASSERT_EQ(rows.rows.size(), 5001u);  // one change of day among them
    EXPECT_EQ(rows.rows.front().gid, QString::fromStdString(gidOf(0)));
    EXPECT_EQ(rows.rows.back().gid, QString::fromStdString(gidOf(4999)));
    EXPECT_TRUE(rows.rows[3000].isSeparator());
    // Records past the limit are not read at all.
    EXPECT_EQ(asked, 5000);
}

TEST(HistoryRows, FromTheStoreByTheLastPoll)
{
    DownloadStore store;
    {
        const auto held = store.lock();
        store.RpcListData().add(gidOf(1), record("2026-12-15", "Live", "listed"));
        store.RpcListData().add(gidOf(2), record("2026-12-15", "Live", "forgotten"));
        store.DataSourceList().add(gidOf(1), json(R"({"status":"Live"})"));
    }
    const HistoryRows rows = HistoryRowsOf(store);
    ASSERT_EQ(rows.rows.size(), 2u);
    EXPECT_EQ(rows.rows[0].status, "Live");
    EXPECT_EQ(rows.rows[1].status, "Miss");
    EXPECT_EQ(rows.rows[1].rgb, 0xFF1493u);

    // An empty store, whatever trees are missing, gives no rows.
    DownloadStore empty;
    EXPECT_TRUE(HistoryRowsOf(empty).rows.empty());
}

TEST(HistoryRecords, DetailsLinkAndCopy)
{
    DownloadStore store;
    const std::string listed = gidOf(1), gone = gidOf(2);
    {
        const auto held = store.lock();
        store.RpcListData().add(listed, json(R"({"magneturl":"magnet:?xt=urn:btih:abc","uri":"/t/x.torrent"})"));
        store.RpcListData().add(gone, json(R"({"uri":"http://h/f.zip"})"));
        store.DatalistJson().add(listed, json(R"({"_status":"Live"})"));
    }
    const QString listedGid = QString::fromStdString(listed), goneGid = QString::fromStdString(gone);

    const std::optional<QString> both = HistoryRecordDetails(store, listedGid);
    ASSERT_TRUE(both);
    EXPECT_EQ(*both, u"Gid:" + listedGid + u"\r\n"
                         + json(R"({"magneturl":"magnet:?xt=urn:btih:abc","uri":"/t/x.torrent"})").toText(true)
                         + u"\r\n" + json(R"({"_status":"Live"})").toText(true));
    const std::optional<QString> recordOnly = HistoryRecordDetails(store, goneGid);
    ASSERT_TRUE(recordOnly);
    EXPECT_EQ(*recordOnly, u"Gid:" + goneGid + u"\r\n" + json(R"({"uri":"http://h/f.zip"})").toText(true));
    EXPECT_FALSE(HistoryRecordDetails(store, QString::fromStdString(gidOf(3))));
    EXPECT_FALSE(HistoryRecordDetails(store, QString()));

    // The link: "magneturl", else the "uri" of a record no poll has seen.
    EXPECT_EQ(HistoryLinkOf(*HistoryRecordCopy(store, listedGid)), "magnet:?xt=urn:btih:abc");
    EXPECT_EQ(HistoryLinkOf(*HistoryRecordCopy(store, goneGid)), "http://h/f.zip");
    EXPECT_FALSE(HistoryRecordCopy(store, QString::fromStdString(gidOf(3))));
    // Reading created nothing.
    const auto held = store.lock();
    EXPECT_EQ(store.RpcListData().size(), 2);
}

TEST(HistoryMenu, EntriesAndEnabling)
{
    const auto outline = [](const JsonNode &entries) {
        QStringList out;
        for (int i = 0; i < entries.size(); ++i) {
            const JsonNode &e = entries.at(i);
            out << e.text("Name") + u':' + e.text("Caption") + u':' + QString::number(e.integer("ImageIndex"))
                       + (e.find("Enabled")->toBool() ? u"" : u":off");
        }
        return out;
    };
    // A record row of a plain download.
    EXPECT_EQ(outline(HistoryMenuEntries(1, false)),
              QStringList({"listcopy:复制链接:22", "listdown:加入下载:11", "listopen:浏览目录:12", "a1:-:-1",
                           "listret:刷新列表:8", "listClear:初始化数据:15", "a2:-:-1", "listnote:教程说明:10"}));
    // A separator (or nothing) selected.
    EXPECT_EQ(outline(HistoryMenuEntries(0, false)),
              QStringList({"listcopy:复制链接:22:off", "listdown:加入下载:11:off", "listopen:浏览目录:12:off",
                           "a1:-:-1", "listret:刷新列表:8", "listClear:初始化数据:15", "a2:-:-1",
                           "listnote:教程说明:10"}));
    // A download from a video page is reopened there instead of being added again.
    EXPECT_EQ(outline(HistoryMenuEntries(1, true)).mid(0, 3),
              QStringList({"listcopy:复制链接:22", "itemShowVide:重新视频解析:23", "listopen:浏览目录:12"}));
}
