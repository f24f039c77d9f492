// The download history tab filled from a store: rows and colours, refresh on showing, the
// pending purge, the kept selection, the menu and its commands, the record details.
#include "common/util/appstate.h"
#include "common/util/prompts.h"
#include "common/settings/runtime.h"
#include "common/settings/settingkeys.h"
#include "shell/history/historylistmodel.h"
#include "shell/history/historypage.h"
#include "shell/history/historytab.h"
#include "shell/maincontroller.h"
#include "shell/mainwindow.h"
#include "shell/widgets/sidetabwidget.h"
#include "support/testenv.h"

#include <QAction>
#include <QApplication>
#include <QBrush>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMouseEvent>
#include <QTableView>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Builds a node from literal JSON for the fixtures and expected values. Text that does not parse
// records a non-fatal failure with the text itself, and the test goes on with whatever the node
// then holds.
JsonNode json(const char *text)
{
    JsonNode n;
    EXPECT_TRUE(n.parse(std::string_view(text))) << text;
    return n;
}

// Gids used as the store's keys. The first two records share one date, so four records make three
// day groups.
constexpr char kToday[] = "aaaaaaaaaaaaaaa1";
constexpr char kToday2[] = "aaaaaaaaaaaaaaa2";
constexpr char kYesterday[] = "bbbbbbbbbbbbbbb1";
constexpr char kOld[] = "ccccccccccccccc1";

// Holds a real window, controller and page over a store of four records. Prompts and openers are
// replaced by recorders, so a test reads back what the user would have seen or opened.
class HistoryPageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The closing flag is global to the process, so a test that closed its window must not
        // leak into this one.
        SetAppClosing(false);
        runtime = std::make_unique<Runtime>();
        window = std::make_unique<MainWindow>();
        controller = std::make_unique<MainController>(window.get(), *runtime, QStringList{"zorvik"});
        page = std::make_unique<HistoryPage>(*controller, *runtime);
        // Nothing outside the test is opened: the openers only record.
        const auto recorder = [this](const char *kind) {
            // The inner lambda keeps the prefix pointer by value, which stays valid because string
            // literals are passed. Returning true tells the page that the target was opened.
            return [this, kind](const QString &target) {
                opened << QLatin1String(kind) + target;
                return true;
            };
        };
        page->openers.revealFile = recorder("reveal:");
        page->openers.openFolder = recorder("folder:");
        page->openers.openUrl = recorder("url:");
        // Runs in place of the real adder and keeps a copy of each list. A QCoro task starts
        // eagerly, so the list is already in "added" when the call returns.
        controller->addDownloads = [this](const JsonNode &items) -> QCoro::Task<> {
            added.push_back(items);
            co_return;
        };

        // Held to the end of SetUp, since the reference taken next and the two containers filled
        // after it all belong to the store.
        const auto held = controller->Store.lock();
        JsonNode &records = controller->Store.RpcListData();
        records.add(kToday, json(R"({"date":"2026-12-15","status":"Live","title":"live.iso","DirPath":"/nowhere/live.iso",
                                     "completedLength":"1.00 MB","uri":"http://127.0.0.1/live.iso",
                                     "magneturl":"http://127.0.0.1/live.iso"})"));
        // Unlike the first record it has an "ntitle", which wins over "title" in the name column,
        // no "completedLength", and a "videoUrl", which changes its menu.
        records.add(kToday2, json(R"({"date":"2026-12-15","status":"Live","title":"gone.bin","ntitle":"改过的名字",
                                      "uri":"magnet:?xt=urn:btih:0123","magneturl":"magnet:?xt=urn:btih:0123",
                                      "videoUrl":"http://127.0.0.1/page.html"})"));
        // Has "uri" but no "magneturl", which exercises the fallback when it is added again.
        records.add(kYesterday, json(R"({"date":"2026-12-14","status":"Done","title":"done.zip","uri":"u"})"));
        records.add(kOld, json(R"({"date":"2026-12-01","status":"Errd","title":"failed"})"));
        // The last poll listed the first download only: the second is missing.
        controller->Store.DataSourceList().add(kToday, json(R"({"status":"Live"})"));
        // The live item of the first download, which the details dialog prints after the stored
        // record.
        controller->Store.DatalistJson().add(kToday, json(R"({"_status":"Live","_title":"live.iso"})"));
    }

    void TearDown() override
    {
        // Reverse order of creation: the page was built on the controller and runtime, the
        // controller on the window and runtime, so each goes before what it was given.
        page.reset();
        controller.reset();
        window.reset();
        runtime.reset();
        SetAppClosing(false);
    }

    QTableView *list() const { return page->list(); }
    HistoryListModel &model() const { return page->model(); }

    // The tab signals only a change of index. A test that wants a second refresh must first switch
    // to another tab, as the purge test does with index 0.
    void showHistoryTab()
    {
        window->show();
        window->tabs()->setCurrentIndex(window->tabs()->indexOf(window->historyTab()));
        QApplication::processEvents();
    }

    // Mouse events on a row's name cell, as the window system sends them.
    void mouseOnRow(int row, Qt::MouseButton button, std::initializer_list<QEvent::Type> events)
    {
        // Scrolled into view first, because the click point comes from the cell's visible
        // rectangle, in viewport coordinates.
        list()->scrollTo(model().index(row, 2));
        QWidget *vp = list()->viewport();
        const QPoint at = list()->visualRect(model().index(row, 2)).center();
        for (const QEvent::Type t : events) {
            // The second button argument is the state after the event, so on a release no button
            // is held any more.
            QMouseEvent e(t, at, vp->mapToGlobal(at), button, t == QEvent::MouseButtonRelease ? Qt::NoButton : button,
                          Qt::NoModifier);
            QApplication::sendEvent(vp, &e);
        }
    }

    // Selects a row as a right click on it does.
    void rightClickRow(int row)
    {
        mouseOnRow(row, Qt::RightButton, {QEvent::MouseButtonPress, QEvent::MouseButtonRelease});
    }

    // Finds an entry by object name in the menu as last filled. Null means that the entry is not
    // offered at all, which the tests tell apart from one that is there but disabled.
    QAction *entry(const char *name) const
    {
        for (QAction *a : window->pmeun()->actions())
            if (a->objectName() == QLatin1String(name))
                return a;
        return nullptr;
    }

    QString cell(int row, int column) const { return model().index(row, column).data().toString(); }

    // Declared before the scope object that refers to it, so it is also destroyed after it.
    ScriptedPrompts prompts;
    ScopedPrompts scoped{prompts};
    std::unique_ptr<Runtime> runtime;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<MainController> controller;
    std::unique_ptr<HistoryPage> page;
    QStringList opened;
    std::vector<JsonNode> added;
};

} // namespace

TEST_F(HistoryPageTest, ShowingTheTabFillsTheListFromTheStore)
{
    // Building the page does not read the store; the first showing does.
    EXPECT_EQ(model().rowCount(), 0);
    showHistoryTab();

    // Three days: three groups, two separators.
    ASSERT_EQ(model().rowCount(), 6);
    const QStringList columns = {"时间", "状态", "名称", "Dir", "信息"};
    ASSERT_EQ(model().columnCount(), columns.size());
    for (int c = 0; c < columns.size(); ++c)
        EXPECT_EQ(model().headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), columns[c]);
    EXPECT_EQ(list()->horizontalHeader()->sectionSize(2), 400);

    const QStringList expected[] = {
        {"2026-12-15", "Live", "live.iso", "/nowhere/live.iso", "len:1.00 MB Uri:25"},
        {"2026-12-15", "Miss", "改过的名字", "", "len: Uri:24"},
        {"", "", "", "", ""},
        {"2026-12-14", "Done", "done.zip", "", "len: Uri:1"},
        {"", "", "", "", ""},
        {"2026-12-01", "Errd", "failed", "", "len: Uri:0"},
    };
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 5; ++c)
            EXPECT_EQ(cell(r, c), expected[r][c]) << r << "," << c;

    // The gid rides along as data, not as a column.
    EXPECT_EQ(model().index(1, 0).data(HistoryListModel::GidRole).toString(), kToday2);
    // A separator has an empty gid, so commands on it find no record.
    EXPECT_EQ(model().index(2, 0).data(HistoryListModel::GidRole).toString(), "");
    EXPECT_TRUE(model().index(2, 0).data(HistoryListModel::SeparatorRole).toBool());

    // QColor::rgb() carries alpha in its top byte; the mask leaves the plain RRGGBB value to
    // compare.
    const auto colour = [this](int row) {
        return model().index(row, 3).data(Qt::ForegroundRole).value<QBrush>().color().rgb() & 0xFFFFFF;
    };
    EXPECT_EQ(colour(0), 0x2E8B57u);
    EXPECT_EQ(colour(1), 0xFF1493u);
    EXPECT_EQ(colour(3), 0x0000FFu);
    EXPECT_EQ(colour(5), 0xFF0000u);
    EXPECT_FALSE(model().index(2, 0).data(Qt::ForegroundRole).isValid());

    // Pictures are taken only when the variable names a folder; an ordinary run skips this block.
    if (const QString dir = qEnvironmentVariable("ZORVIK_SHOT_DIR"); !dir.isEmpty()) {
        QDir().mkpath(dir);
        list()->selectRow(1);
        window->show();
        QApplication::processEvents();
        EXPECT_TRUE(window->grab().save(dir + "/history.png"));
        rightClickRow(2);
        page->fillMenu();
        // The menu was filled but not shown, so it needs its size worked out before it is grabbed.
        window->pmeun()->adjustSize();
        EXPECT_TRUE(window->pmeun()->grab().save(dir + "/history-menu.png"));
    }
}

TEST_F(HistoryPageTest, APendingPurgeKeepsTheRowsAndTheSelectionStaysByPosition)
{
    showHistoryTab();
    ASSERT_EQ(model().rowCount(), 6);
    // Row 3 is "done.zip", the only record of its day.
    list()->selectRow(3);

    {
        const auto held = controller->Store.lock();
        // A new first day adds its record and one separator, so the next rebuild must grow the
        // list from 6 rows to 8.
        controller->Store.RpcListData().insert(0, "ddddddddddddddd1", json(R"({"date":"2026-12-16","status":"Wait"})"));
    }
    controller->Store.PurgePending = true;
    window->tabs()->setCurrentIndex(0);
    showHistoryTab();
    EXPECT_EQ(model().rowCount(), 6);
    EXPECT_EQ(cell(0, 0), "2026-12-15");

    // Once the purge is through, the next showing rebuilds; the selection keeps its place.
    controller->Store.PurgePending = false;
    window->tabs()->setCurrentIndex(0);
    showHistoryTab();
    ASSERT_EQ(model().rowCount(), 8);
    EXPECT_EQ(cell(0, 1), "Wait");
    const QModelIndexList selected = list()->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    // Position counts, not record: row 3 held "done.zip" before, and now holds the second record
    // of 2026-12-15, pushed down by the new row and its separator.
    EXPECT_EQ(selected.first().row(), 3);

    // A position past the end selects nothing.
    list()->selectRow(7);
    {
        const auto held = controller->Store.lock();
        controller->Store.RpcListData().removeAt(0);
        // The first removal moved the next record to index 0, so this one takes the first
        // download. Three records on three days remain: 3 rows and 2 separators make 5, and row 7
        // is gone.
        controller->Store.RpcListData().removeAt(0);
    }
    // Rebuilds in place, without leaving the tab.
    page->runCommand("listret");
    EXPECT_EQ(model().rowCount(), 5);
    EXPECT_TRUE(list()->selectionModel()->selectedRows().isEmpty());
}

TEST_F(HistoryPageTest, MenuEnablingBySelection)
{
    showHistoryTab();
    ASSERT_TRUE(model().isSeparator(2));

    // A separator: nothing to copy, add or open.
    rightClickRow(2);
    // value(0) gives an invalid index with row -1 when nothing is selected, so a missed click
    // fails here instead of reading past the list.
    ASSERT_EQ(list()->selectionModel()->selectedRows().value(0).row(), 2);
    page->fillMenu();
    for (const char *name : {"listcopy", "listdown", "listopen"}) {
        ASSERT_TRUE(entry(name)) << name;
        EXPECT_FALSE(entry(name)->isEnabled()) << name;
    }
    for (const char *name : {"listret", "listnote"})
        EXPECT_TRUE(entry(name)->isEnabled()) << name;
    // Nobody purges yet: the entry says so instead of doing nothing.
    EXPECT_FALSE(entry("listClear")->isEnabled());
    EXPECT_FALSE(entry("listClear")->toolTip().isEmpty());

    // A record row of a plain download.
    controller->purgeInactive = []() -> QCoro::Task<> { co_return; };
    rightClickRow(0);
    page->fillMenu();
    for (const char *name : {"listcopy", "listdown", "listopen", "listClear"})
        EXPECT_TRUE(entry(name)->isEnabled()) << name;
    EXPECT_FALSE(entry("itemShowVide"));

    // A download from a video page is reopened there; until the video tab can, the entry
    // is greyed with its reason.
    rightClickRow(1);
    page->fillMenu();
    // The video entry takes the place of the plain one, so "listdown" is absent here, not greyed.
    EXPECT_FALSE(entry("listdown"));
    ASSERT_TRUE(entry("itemShowVide"));
    EXPECT_FALSE(entry("itemShowVide")->isEnabled());
    EXPECT_EQ(entry("itemShowVide")->toolTip(), "视频解析尚未完成");
    JsonNode reopened;
    controller->reopenVideoPage = [&reopened](const JsonNode &record) { reopened = record; };
    // Whether an entry is enabled is decided while the menu is filled, so the new callback shows
    // only after another fill.
    page->fillMenu();
    EXPECT_TRUE(entry("itemShowVide")->isEnabled());
    page->runCommand("itemShowVide");
    EXPECT_EQ(reopened.text("videoUrl"), "http://127.0.0.1/page.html");
}

TEST_F(HistoryPageTest, CopyAndAddAgain)
{
    showHistoryTab();
    list()->selectRow(1);
    page->runCommand("listcopy");
    EXPECT_EQ(prompts.clipboard, "magnet:?xt=urn:btih:0123");
    ASSERT_EQ(prompts.texts("notice"), QStringList({"复制成功:\r\nmagnet:?xt=urn:btih:0123"}));
    // Kind 0 marks a plain notice; the missing-path error further down arrives as kind 2.
    EXPECT_EQ(prompts.shown.last().kind, 0);

    list()->selectRow(0);
    page->runCommand("listdown");
    ASSERT_EQ(added.size(), 1u);
    ASSERT_EQ(added[0].size(), 1);
    // Only the link is fixed by the test; the key is the page's choice but must not be empty.
    EXPECT_FALSE(added[0].nameAt(0).isEmpty());
    EXPECT_EQ(added[0].at(0).toString(), "http://127.0.0.1/live.iso");
    // The list is rebuilt after the command, the selection in its place.
    EXPECT_EQ(list()->selectionModel()->selectedRows().value(0).row(), 0);

    // A record no poll has dated or linked yet is added again from what aria2 was given.
    list()->selectRow(3);
    page->runCommand("listdown");
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[1].at(0).toString(), "u");
}

TEST_F(HistoryPageTest, OpenRevealsFilesOpensFoldersAndReportsMissingPaths)
{
    showHistoryTab();
    // Neither "DirPath" nor "Xpath" exists: the error names the moved-to path.
    {
        // The lock lives in its own block, so it is released before the command runs.
        const auto held = controller->Store.lock();
        controller->Store.RpcListData()[kToday]["Xpath"] = JsonNode("/nowhere/moved.iso");
    }
    list()->selectRow(0);
    page->runCommand("listopen");
    EXPECT_TRUE(opened.isEmpty());
    ASSERT_EQ(prompts.texts("notice"), QStringList({"/nowhere/moved.iso 路径不存在?"}));
    EXPECT_EQ(prompts.shown.last().kind, 2);

    // The payload moved: "Xpath" is revealed; a folder is opened.
    const QString file = testenv::writeFile("history/moved.iso", "x");
    const QString folder = testenv::freshDir("history-folder");
    {
        const auto held = controller->Store.lock();
        // "DirPath" still names a missing file, so revealing this one proves that "Xpath" is used
        // in its place.
        controller->Store.RpcListData()[kToday]["Xpath"] = JsonNode(file);
        controller->Store.RpcListData()[kYesterday]["DirPath"] = JsonNode(folder);
        // A relative path never names something in the program's working folder.
        controller->Store.RpcListData()[kOld]["DirPath"] = JsonNode(".");
    }
    // Row 0 is still selected, because the rebuild after the failed open restored it.
    page->runCommand("listopen");
    list()->selectRow(3);
    page->runCommand("listopen");
    // Compares the whole list, so an extra or repeated opening would fail too.
    EXPECT_EQ(opened, QStringList({"reveal:" + file, "folder:" + folder}));
    list()->selectRow(5);
    page->runCommand("listopen");
    EXPECT_EQ(prompts.texts("notice").last(), ". 路径不存在?");

    page->runCommand("listnote");
    // The tutorial opens whatever row is selected; here it is the one whose path was just refused.
    EXPECT_EQ(opened.last(), "url:" + setting::TutorialUrl.value());
}

TEST_F(HistoryPageTest, PurgeRunsTheListsPurge)
{
    showHistoryTab();
    int purges = 0;
    // Stands in for the real purge and removes one record under the store's lock, which ends with
    // the coroutine, before the rebuild is checked.
    controller->purgeInactive = [&]() -> QCoro::Task<> {
        ++purges;
        const auto held = controller->Store.lock();
        controller->Store.RpcListData().remove(kOld);
        co_return;
    };
    page->runCommand("listClear");
    EXPECT_EQ(purges, 1);
    // Three records on two days are left: 3 rows and 1 separator.
    EXPECT_EQ(model().rowCount(), 4);  // rebuilt: the old day went with its record
}

TEST_F(HistoryPageTest, DoubleClickShowsTheRecordAndItsLiveItem)
{
    showHistoryTab();
    // Qt reports a double click as press, release, double click, release: the double click event
    // takes the place of the second press.
    mouseOnRow(0, Qt::LeftButton, {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                    QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease});
    ASSERT_EQ(prompts.texts("dialog").size(), 1);
    EXPECT_EQ(prompts.shown.last().caption, "历史任务信息");
    const QString body = prompts.shown.last().text;
    EXPECT_TRUE(body.startsWith(u"Gid:" + QString(kToday) + u"\r\n{")) << body.toStdString();
    EXPECT_TRUE(body.contains(u"\"title\": \"live.iso\"")) << body.toStdString();
    // The expected tail goes through the same indented writer, so the check does not depend on its
    // exact layout.
    EXPECT_TRUE(body.endsWith(u"\r\n" + json(R"({"_status":"Live","_title":"live.iso"})").toText(true)))
        << body.toStdString();

    // A separator, and a record that went meanwhile, show nothing.
    page->showDetails(2);
    {
        // The list is not rebuilt after this, so row 5 still carries the gid of a record the store
        // no longer has.
        const auto held = controller->Store.lock();
        controller->Store.RpcListData().remove(kOld);
    }
    page->showDetails(5);
    EXPECT_EQ(prompts.texts("dialog").size(), 1);
}
