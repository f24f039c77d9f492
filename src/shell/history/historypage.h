#pragma once
// The download history tab's behaviour: the list `lv_histdown` of every download record,
// refreshed each time the tab shows and after each of its commands; its context menu
// (the window's shared `pmeun`) and the record details on a double-click.

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>

class HistoryListModel;
class MainController;
class QPoint;
class QTableView;
class Runtime;

class HistoryPage : public QObject
{
    Q_OBJECT
public:
    HistoryPage(MainController &controller, Runtime &runtime, QObject *parent = nullptr);
    ~HistoryPage() override;

    // Rebuilds the list from the store, keeping the selected position. Does nothing while
    // a purge waits for the refresh loop.
    void RefreshHistory();

    // Fills the shared menu for the list's current selection (what a right click shows).
    void fillMenu();
    // Runs the menu entry of that object name for the selected row, then refreshes;
    // completes once the command is over (a purge or an add waits for aria2).
    QCoro::Task<> runCommand(QString name);
    // Shows the record of a row in "历史任务信息"; separators and vanished records show nothing.
    void showDetails(int row);

    HistoryListModel &model() { return *m_model; }
    QTableView *list() const;

    // How things outside the program are opened (tests put recorders in their place).
    struct Openers
    {
        std::function<bool(const QString &path)> revealFile;  // select a file in the file manager
        std::function<bool(const QString &path)> openFolder;  // open a folder
        std::function<bool(const QString &url)> openUrl;      // a web page in the browser
    };
    Openers openers;

private:
    void showMenu(const QPoint &pos);
    int selectedRow() const;
    void copyLink(const QString &gid);
    QCoro::Task<> addAgain(QString gid);
    void reopenVideo(const QString &gid);
    void reveal(const QString &gid);

    MainController &m_controller;
    Runtime &m_runtime;
    HistoryListModel *m_model;
};
