/*
 * Fills the process list with a scan that goes from the UI thread to a pool worker and back.
 * RefreshProcessList empties the model and the JSON copy, the worker builds the rows, and the UI
 * step sets both again together, because showDetails uses the model's row number as an index into
 * the JSON. m_refreshing admits one scan at a time, and m_alive tells the UI step whether the page
 * still exists.
 */
#include "processlistpage.h"

#include "common/util/appstate.h"
#include "common/process/jobpool.h"
#include "common/settings/runtime.h"
#include "common/util/textutil.h"
#include "netstat/connectionlist.h"
#include "platform/tcptable.h"
#include "shell/widgets/listcolumns.h"
#include "shell/maincontroller.h"
#include "shell/mainwindow.h"
#include "shell/widgets/popupmenus.h"
#include "shell/processes/processestab.h"
#include "shell/processes/processlistmodel.h"
#include "shell/widgets/sidetabwidget.h"
#include "ui_processestab.h"

#include <QApplication>
#include <QMenu>
#include <QTableView>

ProcessListPage::ProcessListPage(MainController &controller, Runtime &runtime, QObject *parent)
    : QObject(parent),
      m_controller(controller),
      m_runtime(runtime),
      m_model(new ProcessListModel(this)),
      m_alive(std::make_shared<std::atomic<bool>>(true))
{
    ProcessesTab *tab = controller.window()->processesTab();
    QTableView *list = tab->ui()->lst_press;
    list->setModel(m_model);
    ApplyListColumns(list);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list, &QWidget::customContextMenuRequested, this, &ProcessListPage::showMenu);
    connect(list, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) { showDetails(index.row()); });
    // Later refreshes only through "强制刷新".
    connect(tab, &TabPage::becameCurrent, this, [this] {
        // Set even if that first scan is later dropped, so coming back to the tab does not start
        // another one.
        if (!m_shownOnce) {
            m_shownOnce = true;
            RefreshProcessList();
        }
    });
    controller.refreshProcessList = [this] { RefreshProcessList(); };
}

ProcessListPage::~ProcessListPage()
{
    *m_alive = false;
    // The stored lambda captures this and must not outlive the page.
    m_controller.refreshProcessList = nullptr;
}

bool ProcessListPage::tabIsCurrent() const
{
    MainWindow *window = m_controller.window();
    return window->tabs()->currentWidget() == window->processesTab();
}

void ProcessListPage::RefreshProcessList()
{
    // exchange sets the flag and reads its old value in one step; a second call during a scan
    // leaves before it clears anything.
    if (m_refreshing.exchange(true))
        return;
    m_model->clear();
    m_controller.ProcelistJson() = JsonNode::object();
    QTableView *list = m_controller.window()->processesTab()->ui()->lst_press;
    list->setCursor(Qt::WaitCursor);
    QString aria2Exe;
    try {
        aria2Exe = m_runtime.ExecExe();
    } catch (const std::exception &) {
        // No aria2c installed: no row is ours.
    }
    // The job holds its own reference to the flag, so the flag outlives the page. The worker part
    // does not touch this; the executable path was fetched beforehand and is copied in.
    JobPool::instance().post([this, alive = m_alive, aria2Exe] {
        auto rows = std::make_shared<const std::vector<ConnectionRow>>(
            ConnectionList::build(TcpTable::read(), aria2Exe));
        JobPool::instance().postToUi([this, alive, rows] {
            if (!*alive)
                return;
            // Reset before the decision to publish, so a dropped scan also leaves the page ready
            // for the next refresh.
            m_refreshing = false;
            m_controller.window()->processesTab()->ui()->lst_press->unsetCursor();
            // The user moved on or the window closes: the list stays empty.
            const bool publish = tabIsCurrent() && !AppClosing();
            if (publish) {
                m_controller.ProcelistJson() = ConnectionList::toJson(*rows);
                m_model->publish(rows);
            }
            emit refreshed(publish);
        });
    });
}

void ProcessListPage::showMenu(const QPoint &pos)
{
    QMenu *menu = m_controller.window()->pmeun();
    JsonNode entries = JsonNode::object();
    AddMenuSpec(entries, QStringLiteral("ProceRf"), QStringLiteral("强制刷新"), 8, true);
    FillMenuFromSpec(menu, entries);
    QTableView *list = m_controller.window()->processesTab()->ui()->lst_press;
    const QAction *chosen = menu->exec(list->viewport()->mapToGlobal(pos));
    if (chosen && chosen->objectName() == QLatin1String("ProceRf"))
        RefreshProcessList();
}

void ProcessListPage::showDetails(int row)
{
    const JsonNode &list = m_controller.ProcelistJson();
    // The JSON is an empty object from the start of a refresh until its rows are published, so no
    // row passes this check meanwhile.
    if (row < 0 || row >= list.size())
        return;
    m_controller.InfoDialog(QStringLiteral("进程信息"), list.at(row).toText(true));
}
