// The download list's commands in the window: the shared menu filled from the rows (with
// the hint of an entry waiting for the video tab), the command running on the gids taken
// when the menu opened, the keys and the double click.
#include "common/util/appstate.h"
#include "common/util/prompts.h"
#include "common/settings/runtime.h"
#include "downloads/refresh/refreshpass.h"
#include "shell/downloadlist/downloadlistcommands.h"
#include "shell/downloadlist/downloadlistmodel.h"
#include "shell/downloadlist/downloadlisttab.h"
#include "shell/downloadlist/downloadpage.h"
#include "shell/maincontroller.h"
#include "shell/mainwindow.h"
#include "support/testenv.h"
#include "ui_downloadlisttab.h"

#include <QAction>
#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

const QString A = QStringLiteral("aaaaaaaaaaaaaaaa");
const QString B = QStringLiteral("bbbbbbbbbbbbbbbb");
const QString C = QStringLiteral("cccccccccccccccc");

// aria2's answer with A running, B waiting and C paused.
JsonNode answer()
{
    std::string items[3];
    const std::pair<QString, const char *> downloads[] = {{A, "active"}, {B, "waiting"}, {C, "paused"}};
    for (int i = 0; i < 3; ++i) {
        const std::string gid = downloads[i].first.toStdString();
        items[i] = R"({"gid":")" + gid + R"(","status":")" + downloads[i].second
                   + R"(","totalLength":"100","completedLength":"10","dir":"/tmp/zorvik-none","files":[{"index":"1","path":"/tmp/zorvik-none/)"
                   + gid + R"(.bin","selected":"true","uris":[]}]})";
    }
    return JsonNode::fromJson(R"({"aria2.tellActive":[)" + items[0] + R"(],"aria2.tellWaiting":[)" + items[1] + ","
                              + items[2] + R"(],"aria2.tellStopped":[]})");
}

class DownloadListView : public ::testing::Test
{
protected:
    DownloadListView()
    {
        SetAppClosing(false);
        rt.IsRunning = true;
        JsonNode result = answer();
        page.ShowStatus(result, MergeStatus(result, controller.Store));
        // The commands below need no running service, or say it is needed.
        rt.IsRunning = false;
    }

    QTableView *view() { return window.downloadListTab()->ui()->lv_downlist; }
    void select(const QStringList &gids)
    {
        QItemSelectionModel *selection = view()->selectionModel();
        selection->clearSelection();
        for (int row = 0; row < page.model().rowCount(); ++row)
            if (gids.contains(page.model().gidAt(row)))
                selection->select(page.model().index(row, 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    QStringList entries()
    {
        QStringList names;
        for (QAction *a : window.pmeun()->actions())
            names << (a->isSeparator() ? QStringLiteral("-") : a->objectName() + (a->isEnabled() ? "" : "-"));
        return names;
    }
    void key(int k)
    {
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
        QCoreApplication::sendEvent(view(), &press);
    }

    ScriptedPrompts prompts;
    ScopedPrompts scoped{prompts};
    Runtime rt;
    MainWindow window;
    MainController controller{&window, rt, {"zorvik"}};
    DownloadPage page{controller, rt};
};

} // namespace

TEST_F(DownloadListView, TheMenuFollowsTheSelectedRows)
{
    ASSERT_EQ(page.model().rowCount(), 3);
    select({A});
    ASSERT_TRUE(page.listCommands().fillMenu());
    EXPECT_EQ(entries().join(' '),
              "itemAdd itemfmove- itemfBT - itemRename itemOpen- itemStop itemStart- itemRemove - ALLStop ALLStart "
              "ALLdel itemAllRemove - itemView itemDfile - listClear - VK Loops");
    EXPECT_TRUE(window.pmeun()->actions().last()->text().startsWith("刷新-"));

    // A download from a video page: the entry shows, disabled with its reason until the
    // video tab can analyse pages again.
    controller.Store.GetItemRecord(C, "videoUrl", "http://127.0.0.1:9/page");
    select({C});
    ASSERT_TRUE(page.listCommands().fillMenu());
    const auto entry = [&](const char *name) { return window.pmeun()->findChild<QAction *>(name); };
    ASSERT_NE(entry("itemShowVide"), nullptr);
    EXPECT_FALSE(entry("itemShowVide")->isEnabled());
    EXPECT_EQ(entry("itemShowVide")->toolTip(), "视频解析尚未完成");
    EXPECT_TRUE(entry("itemStart")->isEnabled());

    QString reopened;
    controller.reopenVideoPage = [&](const JsonNode &record) { reopened = record.text("videoUrl"); };
    ASSERT_TRUE(page.listCommands().fillMenu());
    EXPECT_TRUE(entry("itemShowVide")->isEnabled());
    // The command acts on the row of the menu, whatever is selected meanwhile.
    select({A});
    page.listCommands().runEntry("itemShowVide");
    EXPECT_EQ(reopened, "http://127.0.0.1:9/page");
    page.listCommands().runEntry("itemView");
    ASSERT_EQ(prompts.texts("dialog").size(), 1);
    EXPECT_EQ(prompts.shown.last().caption, "提示");
    EXPECT_TRUE(prompts.texts("dialog").at(0).contains(C + ".bin"));
    EXPECT_FALSE(prompts.texts("dialog").at(0).contains(A));

    // No row selected: the short menu.
    select({});
    ASSERT_TRUE(page.listCommands().fillMenu());
    EXPECT_EQ(entries().mid(0, 7).join(' '), "itemAdd - openDdir ALLStop ALLStart ALLdel itemAllRemove");
}

TEST_F(DownloadListView, KeysAndDoubleClicks)
{
    // Enter on a waiting row has nothing to send, so it needs no service.
    select({B});
    key(Qt::Key_Return);
    EXPECT_TRUE(prompts.shown.isEmpty());
    // Delete needs the service.
    key(Qt::Key_Delete);
    EXPECT_EQ(prompts.texts("notice"), QStringList{"请先启动服务!!!"});

    // A double click on a row that is not finished shows its details, titled by the row.
    prompts.clear();
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(5, 5), view()->viewport()->mapToGlobal(QPointF(5, 5)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view()->viewport(), &dbl);
    ASSERT_EQ(prompts.texts("dialog").size(), 1);
    EXPECT_EQ(prompts.shown.last().caption, B);
    EXPECT_TRUE(prompts.texts("dialog").at(0).startsWith("{\n  \"" + B + "\""));

    // On empty space (the click cleared the selection) it opens the add dialog, which
    // needs the service.
    prompts.clear();
    select({});
    QCoreApplication::sendEvent(view()->viewport(), &dbl);
    EXPECT_EQ(prompts.texts("notice"), QStringList{"请先启动服务!!!"});

    // F5: the list empties, so the next pass publishes afresh; the rows selected come
    // back selected.
    select({B, C});
    key(Qt::Key_F5);
    EXPECT_EQ(page.model().rowCount(), 0);
    rt.IsRunning = true;
    JsonNode result = answer();
    page.ShowStatus(result, MergeStatus(result, controller.Store));
    ASSERT_EQ(page.model().rowCount(), 3);
    EXPECT_EQ(page.listCommands().selectedGids(), (QStringList{B, C}));
}
