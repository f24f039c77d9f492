#pragma once
// What the user does to existing downloads from the download list: the commands of its
// context menu (by entry name), its keys and its double click. Each command acts on the
// gids it is given (captured when the menu opened or the key was pressed), reads the
// live items and records under the store's lock for each access, and talks to aria2
// through requests that run off the calling thread (Aria2Requests), never holding the
// lock across a request or a dialog. A command that asks first asks on the calling
// thread, then sends; the commands that talk to aria2 are coroutines that resume there
// with the answer. Commands that need aria2 while the service is stopped say
// "请先启动服务!!!".

#include "common/json/jsontree.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

class Aria2Requests;
class DownloadAdder;
class DownloadRemoval;
class DownloadStore;
class Runtime;

class DownloadActions
{
public:
    // What the commands need from the window; each may be left empty (then the command
    // does nothing, or the default named below is used).
    struct Hooks
    {
        std::function<void()> addDialog;                        // "添加新的下载"
        std::function<QCoro::Task<>(QString gid)> selectTorrentFiles;
        std::function<void(const JsonNode &record)> reopenVideoPage;
        std::function<int(const QString &title, const QString &body)> infoDialog;
        std::function<void()> clearList;                       // the next pass publishes afresh
        std::function<bool(const QString &target)> open;       // default ShellOpen
        std::function<bool(const QString &path)> reveal;       // default RevealInFileManager
        // The window's per-item option sets (ZorvaDownOPt), looked up at each use.
        std::function<JsonNode &()> downOptions;
    };

    // The longest a purge waits for the refresh loop, and its step.
    static constexpr int PurgeWaitMs = 10000;
    static constexpr int PurgeStepMs = 100;
    // The longest a removal waits for running downloads to stop.
    static constexpr int RemovalWaitMs = 5000;

    // A removal of more downloads than this may take aria2 long: it gets the long limit.
    static constexpr int ManyRemovals = 100;

    DownloadActions(Runtime &runtime, DownloadStore &store, DownloadAdder &adder, Hooks hooks);
    ~DownloadActions();

    // Runs the menu entry `name` for the selected gids (in list order) among all the
    // list's gids; completes when the command is over.
    QCoro::Task<> run(QString name, QStringList selected, QStringList all);

    // Keys of the list.
    void refreshKey();                                  // F5
    QCoro::Task<> deleteKey(QStringList selected);      // Delete
    QCoro::Task<> enterKey(QStringList selected);       // Enter
    // A double click, given the selected gids (none: the click cleared the selection).
    void doubleClick(const QStringList &selected);

    // The confirmed steps of the commands, for the history list too.
    // Pauses and removes the downloads named by the members of `map` and deletes their own
    // files; true when aria2 took the batch.
    QCoro::Task<bool> RemoveDownloads(JsonNode map);
    // Asks, purges aria2's stopped results and lets the next merge drop the records aria2
    // no longer lists, waiting for it at most PurgeWaitMs.
    QCoro::Task<> PurgeInactive();
    void showDetails(const QString &gid);
    void showInfo(const QString &gid);
    void rename(const QString &gid);
    QCoro::Task<> redownload(QString gid);
    void moveToRoot(const QString &gid);

    // The details object of a download (the gid's live item, its speed samples, the
    // error and proxy lines, its record), as the double click shows it.
    JsonNode details(const QString &gid);
    // The "查看下载信息" object: {"List": the polled status, "Downs": the live item}.
    JsonNode info(const QString &gid);

private:
    enum class RemovalState { Running, Stopped, Forgotten };
    // What aria2 says of the downloads `which` (positions in `removals`).
    QCoro::Task<QList<RemovalState>> removalStates(QStringList gids);
    bool serviceRunning();
    QString live(const QString &gid, const char *key);
    QString record(const QString &gid, const char *key);
    JsonNode removalMap(const QStringList &gids);
    QCoro::Task<> confirmRemoval(QStringList gids);
    QCoro::Task<> pauseSelected(QStringList gids);
    QCoro::Task<> resumeSelected(QStringList gids);
    QCoro::Task<> allCall(bool pause);
    QCoro::Task<> purgeResults();
    void copyLink(const QString &gid);
    void openItem(const QString &gid);
    void browseItem(const QString &gid);
    void open(const QString &target);
    void recordMove(const QString &gid, const QString &target);

    Runtime &m_rt;
    DownloadStore &m_store;
    DownloadAdder &m_adder;
    Hooks m_hooks;
    std::unique_ptr<Aria2Requests> m_requests;
};
