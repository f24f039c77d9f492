// The download tab's display pass in the window: rows, status line, caption and the
// shutdown countdown, which runs the configured (here harmless) command.
#include "common/util/appstate.h"
#include "common/settings/settingkeys.h"
#include "common/util/prompts.h"
#include "common/settings/runtime.h"
#include "common/settings/settings.h"
#include "downloads/refresh/refreshloop.h"
#include "downloads/refresh/refreshpass.h"
#include "shell/maincontroller.h"
#include "shell/downloadlist/downloadlistmodel.h"
#include "shell/downloadlist/downloadlisttab.h"
#include "shell/downloadlist/downloadpage.h"
#include "shell/mainwindow.h"
#include "support/testenv.h"
#include "ui_downloadlisttab.h"

#include <QTableView>

#include <QApplication>
#include <QFile>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QScrollBar>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

// aria2's answer to the batched status call with one finished download.
JsonNode finishedAnswer()
{
    return JsonNode::fromJson(R"({
        "aria2.tellActive": [],
        "aria2.tellWaiting": [],
        "aria2.tellStopped": [{
            "gid": "0123456789abcdef", "status": "complete", "totalLength": "1048576",
            "completedLength": "1048576", "downloadSpeed": "0", "uploadSpeed": "0",
            "uploadLength": "0", "connections": "0", "numPieces": "1", "pieceLength": "1048576",
            "dir": "/tmp/zorvik-none",
            "files": [{"index": "1", "path": "/tmp/zorvik-none/movie.mkv", "length": "1048576",
                       "completedLength": "1048576", "selected": "true", "uris": []}]
        }]})");
}

// aria2's answer with the given downloads: (gid, status) each, status "active",
// "waiting" or "complete".
JsonNode answerWith(const std::vector<std::pair<std::string, std::string>> &downloads)
{
    std::string lists[3];
    for (const auto &[gid, status] : downloads) {
        std::string &list = lists[status == "active" ? 0 : status == "waiting" ? 1 : 2];
        list += std::string(list.empty() ? "" : ",") + R"({"gid":")" + gid + R"(","status":")" + status
                + R"(","totalLength":"100","completedLength":"10","dir":"/tmp/zorvik-none","files":[{"index":"1","path":"/tmp/zorvik-none/)"
                + gid + R"(","selected":"true","uris":[]}]})";
    }
    return JsonNode::fromJson(R"({"aria2.tellActive":[)" + lists[0] + R"(],"aria2.tellWaiting":[)" + lists[1]
                              + R"(],"aria2.tellStopped":[)" + lists[2] + "]}");
}

// The download tab of a window that was made but not shown.
class DownloadPageView : public ::testing::Test
{
protected:
    DownloadPageView() { SetAppClosing(false); }

    ScriptedPrompts prompts;
    ScopedPrompts scoped{prompts};
    Runtime rt;
    MainWindow window;
    MainController controller{&window, rt, {"zorvik"}};
    DownloadPage page{controller, rt};
};

} // namespace

TEST_F(DownloadPageView, APassFillsTheListAndTheCountdownRunsTheShutdownCommand)
{

    const QString marker = testenv::root() + "/shutdown-ran";
    setting::ShutdownCommand.set("touch '" + marker + "'");
    SettingValue("IsDoneWinClose", "1");
    rt.IsDoneWinClose = true;
    rt.IsRunning = true;
    rt.shutdownCCount = 580;

    const auto pass = [&] {
        JsonNode result = finishedAnswer();
        const MergeOutcome outcome = MergeStatus(result, controller.Store);
        page.ShowStatus(result, outcome);
        return outcome;
    };

    const MergeOutcome first = pass();
    EXPECT_TRUE(first.notify);
    EXPECT_EQ(page.model().rowCount(), 1);
    EXPECT_EQ(page.model().gidAt(0), "0123456789abcdef");
    EXPECT_EQ(page.model().data(page.model().index(0, 0), Qt::DisplayRole).toString(), "movie");
    EXPECT_EQ(page.model().data(page.model().index(0, 4), Qt::DisplayRole).toString(), "Done");
    EXPECT_TRUE(window.downloadListTab()->ui()->txt_list->text().startsWith("速度:")) << window.downloadListTab()->ui()->txt_list->text().toStdString();
    EXPECT_TRUE(window.windowTitle().endsWith(" Shutdown:10")) << window.windowTitle().toStdString();
    EXPECT_FALSE(QFile::exists(marker));
    EXPECT_EQ(rt.DoneCount, 1);

    // Everything is finished: ten more at this pass reach the end of the countdown.
    EXPECT_FALSE(pass().notify);  // announced once only
    EXPECT_TRUE(testenv::pumpUntil([&] { return QFile::exists(marker); }, 5000));
    EXPECT_EQ(SettingValue("IsDoneWinClose"), "0");
    EXPECT_FALSE(setting::LastShutdownTime.value().isEmpty());
}

TEST_F(DownloadPageView, AStoppedServiceEmptiesTheList)
{
    rt.IsRunning = true;
    JsonNode result = finishedAnswer();
    page.ShowStatus(result, MergeStatus(result, controller.Store));
    ASSERT_EQ(page.model().rowCount(), 1);

    rt.IsRunning = false;
    JsonNode failed = JsonNode::object();
    failed.add("_info", JsonNode::fromJson(R"({"Live":false,"Err":{},"isexec":false})"));
    page.ShowStatus(failed, MergeOutcome{});
    EXPECT_EQ(page.model().rowCount(), 0);
    EXPECT_TRUE(window.windowTitle().contains(" 服务已经停止:")) << window.windowTitle().toStdString();
    EXPECT_EQ(window.downloadListTab()->ui()->btn_admin->text(), "启动");
}

TEST_F(DownloadPageView, TheSelectionFollowsItsDownloadsWhenRowsMove)
{
    rt.IsRunning = true;
    const auto pass = [&](const std::vector<std::pair<std::string, std::string>> &downloads) {
        JsonNode result = answerWith(downloads);
        page.ShowStatus(result, MergeStatus(result, controller.Store));
    };
    const std::string A = "aaaaaaaaaaaaaaaa", B = "bbbbbbbbbbbbbbbb", C = "cccccccccccccccc",
                      D = "dddddddddddddddd";
    pass({{A, "active"}, {B, "waiting"}, {C, "waiting"}, {D, "waiting"}});
    DownloadListModel &model = page.model();
    ASSERT_EQ(model.rowCount(), 4);
    ASSERT_EQ(model.gidAt(2), QString::fromStdString(C));

    QItemSelectionModel *selection = window.downloadListTab()->ui()->lv_downlist->selectionModel();
    selection->select(QItemSelection(model.index(2, 0), model.index(2, 5)), QItemSelectionModel::Select);
    selection->select(QItemSelection(model.index(3, 0), model.index(3, 5)), QItemSelectionModel::Select);
    selection->setCurrentIndex(model.index(2, 1), QItemSelectionModel::NoUpdate);

    const auto selectedGids = [&] {
        QStringList gids;
        for (const QModelIndex &i : selection->selectedRows())
            gids << model.gidAt(i.row());
        gids.sort();
        return gids;
    };
    const QStringList chosen{QString::fromStdString(C), QString::fromStdString(D)};

    // C starts, A finishes: the rows reorder to C, B, D, A.
    pass({{C, "active"}, {B, "waiting"}, {D, "waiting"}, {A, "complete"}});
    ASSERT_EQ(model.rowCount(), 4);
    EXPECT_EQ(model.gidAt(0), QString::fromStdString(C));
    EXPECT_EQ(selectedGids(), chosen);
    EXPECT_EQ(model.gidAt(selection->currentIndex().row()), QString::fromStdString(C));
    EXPECT_EQ(selection->currentIndex().column(), 1);

    // B leaves the list; the rows shift up and still hold C and D.
    pass({{C, "active"}, {D, "waiting"}, {A, "complete"}});
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(selectedGids(), chosen);
    EXPECT_EQ(model.gidAt(selection->currentIndex().row()), QString::fromStdString(C));

    // A selected download that leaves the list leaves the selection.
    pass({{C, "active"}, {A, "complete"}});
    EXPECT_EQ(selectedGids(), QStringList{QString::fromStdString(C)});
}

TEST_F(DownloadPageView, TheViewStaysWhereTheUserLeftItWhileRowsMoveAndAcrossF5)
{
    // A shown window (the view scrolls only then) whose passes the test makes itself.
    page.loop().stop();
    window.show();
    QApplication::processEvents();
    rt.IsRunning = true;
    std::vector<std::pair<std::string, std::string>> downloads;
    for (int i = 0; i < 60; ++i)
        downloads.push_back({QStringLiteral("%1").arg(i, 16, 10, QLatin1Char('0')).toStdString(), "waiting"});
    const auto pass = [&] {
        JsonNode result = answerWith(downloads);
        page.ShowStatus(result, MergeStatus(result, controller.Store));
    };
    pass();
    QApplication::processEvents();  // the view lays the rows out
    DownloadListModel &model = page.model();
    ASSERT_EQ(model.rowCount(), 60);
    QTableView *view = window.downloadListTab()->ui()->lv_downlist;
    QScrollBar *bar = view->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 30);

    // The user scrolled down a little and clicked a row in view.
    bar->setValue(20);
    view->setCurrentIndex(model.index(25, 0));
    ASSERT_EQ(bar->value(), 20);
    const QString chosen = model.gidAt(25);
    const auto selectedGids = [&] {
        QStringList gids;
        for (const QModelIndex &i : view->selectionModel()->selectedRows())
            gids << model.gidAt(i.row());
        return gids;
    };
    ASSERT_EQ(selectedGids(), QStringList{chosen});

    // That download finishes and goes to the bottom: the selection goes with it, the
    // view stays.
    downloads[25].second = "complete";
    pass();
    EXPECT_EQ(model.gidAt(59), chosen);
    EXPECT_EQ(selectedGids(), QStringList{chosen});
    EXPECT_EQ(model.gidAt(view->currentIndex().row()), chosen);
    EXPECT_EQ(bar->value(), 20);

    // F5 empties the list; the next pass brings back the rows, the selection and the place.
    QKeyEvent f5(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier);
    QApplication::sendEvent(view, &f5);
    ASSERT_EQ(model.rowCount(), 0);
    pass();
    ASSERT_EQ(model.rowCount(), 60);
    EXPECT_EQ(selectedGids(), QStringList{chosen});
    EXPECT_EQ(model.gidAt(view->currentIndex().row()), chosen);
    EXPECT_EQ(bar->value(), 20);
}

TEST_F(DownloadPageView, FilesDroppedWhileTheServiceIsDownWaitForIt)
{
    rt.IsRunning = false;
    controller.WmDropFiles({"/tmp/a.torrent", "/tmp/b.torrent"});
    EXPECT_EQ(rt.AddFile().toJson(), R"({"0":"/tmp/a.torrent","1":"/tmp/b.torrent"})");
    EXPECT_EQ(prompts.texts("toast"), QStringList{"服务未运行: 2 项已保留, 服务恢复后自动添加."});
    EXPECT_TRUE(prompts.texts("notice").isEmpty());
}
