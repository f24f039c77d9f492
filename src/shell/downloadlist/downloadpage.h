#pragma once
// The download tab: the aria2 service's start with the window, the refresh loop that
// keeps the list current, and the buttons below the list.

#include "common/json/jsontree.h"
#include "base/result.h"

#include <QDateTime>
#include <QObject>

#include <QCoro/QCoroTask>

#include <atomic>
#include <memory>
#include <optional>

class MainController;
class DownloadActions;
class DownloadAdder;
class FetchedTorrents;
class DownloadListCommands;
class DownloadListModel;
class TorrentFileSelector;
class RefreshLoop;
struct MergeOutcome;
class Runtime;
struct DownloadListSnapshot;
class ListViewport;

class DownloadPage : public QObject
{
    Q_OBJECT
public:
    DownloadPage(MainController &controller, Runtime &runtime, QObject *parent = nullptr);
    ~DownloadPage() override;

    // The service start-up job: find the aria2c of an earlier run or start one.
    QCoro::Task<> StartupJob();
    // Publishes one refresh pass (UI thread; the loop's worker waits meanwhile).
    void ShowStatus(JsonNode &result, const MergeOutcome &outcome);

    RefreshLoop &loop() { return *m_loop; }
    DownloadListModel &model() { return *m_model; }
    // Empties lv_downlist, so the next pass publishes afresh; the selection and the
    // scroll position come back with the rows.
    void clearList();
    QDateTime LastRefreshTime;

    DownloadAdder &adder() { return *m_adder; }
    // The download list's commands, and their menu, keys and double click.
    DownloadActions &actions() { return *m_actions; }
    DownloadListCommands &listCommands() { return *m_listCommands; }
    // A torrent file selection dialog is open (read by the loop's worker).
    bool fileChoiceOpen() const { return m_fileChoiceOpen; }
    // While the service is started or stopped by hand: btn_admin and the add buttons
    // off and the refresh loop idle. Afterwards btn_admin is on and the add buttons
    // follow whether the service runs.
    void setServiceBusy(bool busy);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void prepareService();
    // Keeps the files in the pending file, then adds them now, or once the service runs again.
    // Both complete once the add is over.
    QCoro::Task<> addOrKeep(const JsonNode &files);
    // Adds files kept already (handed over by the refresh loop), or queues them again
    // while the service is down.
    QCoro::Task<> addKept(const JsonNode &kept);
    // Starts the service that died under the window again (the refresh loop asks).
    QCoro::Task<Result<bool>> restartService();
    void setServiceButtonsEnabled(bool admin, bool adding);
    void setUpListCommands();
    // Shows the file selection of a torrent; the loop's adds wait while it is open.
    QCoro::Task<> chooseTorrentFiles(QString gid);
    // Shows the rows of a pass; the view stays where the user left it.
    void publishRows(std::shared_ptr<const DownloadListSnapshot> rows);

    MainController &m_controller;
    Runtime &m_runtime;
    DownloadListModel *m_model;
    std::unique_ptr<DownloadAdder> m_adder;
    std::unique_ptr<TorrentFileSelector> m_selector;
    std::unique_ptr<FetchedTorrents> m_fetchedTorrents;
    std::atomic<bool> m_fileChoiceOpen{false};
    std::unique_ptr<DownloadActions> m_actions;
    DownloadListCommands *m_listCommands = nullptr;
    std::unique_ptr<RefreshLoop> m_loop;
    std::atomic<bool> m_serviceBusy{false};
    std::unique_ptr<ListViewport> m_clearedViewport;  // where the list stood when it was emptied
};
