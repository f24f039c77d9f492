// The process viewer in the window: the first showing fills the list, a refresh whose tab
// was left meanwhile leaves it empty, a double-click shows the row.
#include "common/util/appstate.h"
#include "common/util/prompts.h"
#include "common/settings/runtime.h"
#include "shell/maincontroller.h"
#include "shell/mainwindow.h"
#include "shell/processes/processestab.h"
#include "shell/processes/processlistmodel.h"
#include "shell/processes/processlistpage.h"
#include "shell/widgets/sidetabwidget.h"
#include "support/aria2_fixture.h"
#include "support/testenv.h"
#include "ui_processestab.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace {

class ProcessListView : public ::testing::Test
{
protected:
    ProcessListView()
    {
        SetAppClosing(false);
        QObject::connect(&page, &ProcessListPage::refreshed, &page, [this](bool published) { ends << published; });
    }

    // Waits for the next end of a refresh.
    bool waitRefreshed()
    {
        QElapsedTimer clock;
        clock.start();
        while (ends.isEmpty() && clock.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return !ends.isEmpty();
    }
    int processesTabIndex() { return window.tabs()->indexOf(window.processesTab()); }

    ScriptedPrompts prompts;
    ScopedPrompts scoped{prompts};
    Runtime rt;
    MainWindow window;
    MainController controller{&window, rt, {"zorvik"}};
    ProcessListPage page{controller, rt};
    QList<bool> ends;  // each refresh: published or not
};

} // namespace

TEST_F(ProcessListView, TheFirstShowingFillsTheListAndADoubleClickShowsTheRow)
{
    aria2test::PortSquatter listener(testenv::freePort());  // at least one row
    ASSERT_TRUE(listener.ok());
    window.tabs()->setCurrentIndex(processesTabIndex());
    ASSERT_TRUE(waitRefreshed());
    EXPECT_TRUE(ends.first());
    ASSERT_GT(page.model().rowCount(), 0);
    EXPECT_EQ(page.model().rowCount(), controller.ProcelistJson().size());
    EXPECT_EQ(page.model().headerData(6, Qt::Horizontal, Qt::DisplayRole).toString(), "应用程序");
    emit window.processesTab()->ui()->lst_press->doubleClicked(page.model().index(0, 0));
    ASSERT_EQ(prompts.texts("dialog").size(), 1);
    EXPECT_EQ(prompts.shown.last().caption, "进程信息");
    EXPECT_TRUE(prompts.shown.last().text.contains("\"LocalPort\"")) << prompts.shown.last().text.toStdString();

    // Showing it again refreshes nothing: only "强制刷新" does.
    ends.clear();
    window.tabs()->setCurrentIndex(0);
    window.tabs()->setCurrentIndex(processesTabIndex());
    QCoreApplication::processEvents();
    EXPECT_TRUE(ends.isEmpty());
}

TEST_F(ProcessListView, ARefreshWhoseTabWasLeftLeavesTheListEmpty)
{
    window.tabs()->setCurrentIndex(processesTabIndex());
    ASSERT_TRUE(waitRefreshed());
    ends.clear();
    page.RefreshProcessList();
    window.tabs()->setCurrentIndex(0);  // left before the scan is published
    ASSERT_TRUE(waitRefreshed());
    EXPECT_FALSE(ends.first());
    EXPECT_EQ(page.model().rowCount(), 0);
    EXPECT_EQ(controller.ProcelistJson().size(), 0);
}
