#pragma once
// The process and port viewer on the tab "进程管理": the first showing and "强制刷新" scan
// the machine's TCP sockets on a worker and publish them at once; a scan whose tab was
// left (or whose window is closing) meanwhile is dropped, and the list stays empty until
// the next refresh. A double-click shows a row's data.

#include <QObject>

#include <atomic>
#include <memory>

class MainController;
class ProcessListModel;
class QPoint;
class Runtime;

class ProcessListPage : public QObject
{
    Q_OBJECT
public:
    ProcessListPage(MainController &controller, Runtime &runtime, QObject *parent = nullptr);
    ~ProcessListPage() override;

    // Rebuilds ProcelistJson and the list (the scan runs on a worker).
    void RefreshProcessList();
    ProcessListModel &model() { return *m_model; }
    // True while a scan runs.
    bool refreshing() const { return m_refreshing; }

signals:
    // A refresh ended: published, or dropped because the tab was left.
    void refreshed(bool published);

private:
    bool tabIsCurrent() const;
    void showMenu(const QPoint &pos);
    void showDetails(int row);

    MainController &m_controller;
    Runtime &m_runtime;
    ProcessListModel *m_model;
    bool m_shownOnce = false;
    std::atomic<bool> m_refreshing{false};
    std::shared_ptr<std::atomic<bool>> m_alive;  // false once the page is gone
};
