/*
 * Carries out what the user does to the download list through menu commands, keys and double
 * clicks. A handler reads the live item or the record from the store, fills an Aria2Client with
 * calls, awaits them through m_requests and shows a notice when the batch fails. Removal is the
 * longest path: the downloads are stopped in aria2, watched until they are gone, and then lose
 * their files; redownload runs it before handing the link back to the adder. The store lock is
 * held in short scopes without a co_await inside, and coroutine parameters are taken by value so
 * that they survive a suspension.
 */
#include "downloadactions.h"

#include "adddownloads.h"
#include "downloadplacement.h"
#include "downloadremoval.h"
#include "downloads/list/downloadlistmenu.h"
#include "downloads/refresh/statuscodes.h"
#include "downloads/store/downloadstore.h"
#include "rootmove.h"

#include "aria2/aria2client.h"
#include "aria2/aria2requests.h"
#include "common/util/appstate.h"
#include "common/util/desktoputil.h"
#include "common/util/prompts.h"
#include "common/settings/runtime.h"
#include "common/settings/settingkeys.h"
#include "common/util/textutil.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <utility>

namespace {

const QString kCrLf = QStringLiteral("\r\n");
const QString kMoveQuestion = QStringLiteral("确认要转存吗?");

bool exists(const QString &path)
{
    return !path.isEmpty() && QFileInfo::exists(path);
}

// Checks the length alone, not the characters. An empty gid, which is what run passes when nothing
// is selected, fails here too.
bool isGid(const QString &text)
{
    return text.size() == 16;
}

// The error of "打开" and "浏览目录文件": the path looked for, else the one the download
// names (a download that failed before it had a file names only its folder).
QString missingPathText(const QString &looked, const QString &named)
{
    if (!looked.isEmpty())
        return looked + QStringLiteral(" 路径不存在?");
    if (named.isEmpty())
        return QStringLiteral("此下载没有文件路径");
    if (!exists(named))
        return named + QStringLiteral(" 路径不存在?");
    // Reached when the named path exists but is not what the caller could open, such as a folder
    // given to openItem with no moved path to fall back on.
    return QStringLiteral("此下载没有可打开的文件: ") + named;
}

} // namespace

DownloadActions::DownloadActions(Runtime &runtime, DownloadStore &store, DownloadAdder &adder, Hooks hooks)
    : m_rt(runtime), m_store(store), m_adder(adder), m_hooks(std::move(hooks)),
      m_requests(std::make_unique<Aria2Requests>(runtime))
{
}

// Defined here, where Aria2Requests is a complete type, so that the owned object can be deleted.
DownloadActions::~DownloadActions() = default;

// Not a silent test: it shows a notice when the service is down. Callers therefore check for an
// empty selection or a bad gid first, so that the user isn't told to start the service for a
// command that had nothing to do.
bool DownloadActions::serviceRunning()
{
    if (m_rt.IsRunning)
        return true;
    ShowNotice(QStringLiteral("请先启动服务!!!"), 2);
    return false;
}

// Reads a field of the item as the list currently shows it; record() below reads the stored
// download record, which uses other field names (title there, _title here).
QString DownloadActions::live(const QString &gid, const char *key)
{
    return m_store.GetItemName(gid, QLatin1String(key));
}

QString DownloadActions::record(const QString &gid, const char *key)
{
    return m_store.GetItemRecord(gid, QLatin1String(key));
}

// A hook set by the owner takes the place of the desktop's own opening; browseItem does the same
// with reveal.
void DownloadActions::open(const QString &target)
{
    if (m_hooks.open)
        m_hooks.open(target);
    else
        ShellOpen(target);
}

// Commands for a single download act on the first selected gid, those for several take the whole
// selection, and RemoveAll takes every gid in `all`. A name that ListCommandNamed does not know is
// ignored. The task completes when the awaited work of the command is over.
QCoro::Task<> DownloadActions::run(QString name, QStringList selected, QStringList all)
{
    const std::optional<ListCommand> command = ListCommandNamed(name);
    if (!command)
        co_return;
    const QString gid = selected.isEmpty() ? QString() : selected.first();
    switch (*command) {
    case ListCommand::OpenDownloadFolder:
        open(m_rt.InitialDir());
        break;
    case ListCommand::Add:
        if (m_hooks.addDialog)
            m_hooks.addDialog();
        break;
    case ListCommand::Rename:
        rename(gid);
        break;
    case ListCommand::ReopenVideoPage: {
        if (!m_hooks.reopenVideoPage || !isGid(gid))
            co_return;
        JsonNode copy;
        {
            // The record is copied under the lock and the hook is called after the lock is
            // released, so the hook may use the store itself and does not depend on the tree
            // staying unchanged.
            const auto lock = m_store.lock();
            if (const JsonNode *r = std::as_const(m_store.RpcListData()).find(gid.toStdString()))
                copy = *r;
        }
        if (copy.isObject())
            m_hooks.reopenVideoPage(copy);
        break;
    }
    case ListCommand::PurgeInactive:
        co_await PurgeInactive();
        break;
    case ListCommand::Redownload:
        co_await redownload(gid);
        break;
    case ListCommand::CopyLink:
        copyLink(gid);
        break;
    case ListCommand::SelectTorrentFiles:
        if (isGid(gid) && serviceRunning() && m_hooks.selectTorrentFiles)
            co_await m_hooks.selectTorrentFiles(gid);
        break;
    case ListCommand::Tutorial:
        open(setting::TutorialUrl.value());
        break;
    case ListCommand::ClearList:
        refreshKey();
        break;
    case ListCommand::PauseAll:
        co_await allCall(true);
        break;
    case ListCommand::ResumeAll:
        co_await allCall(false);
        break;
    case ListCommand::RemoveAll:
        if (!serviceRunning())
            co_return;
        // The map is built after the user has agreed. An empty list gives an empty map, for which
        // RemoveDownloads returns at once.
        if (AskYesNo(QStringLiteral("全部删除下载将完全删除下载项及对应的目录") + kCrLf
                         + QStringLiteral("无法恢复,请三思而后行！"),
                     QStringLiteral("严重警告！！！")))
            co_await RemoveDownloads(removalMap(all));
        break;
    case ListCommand::Pause:
        co_await pauseSelected(selected);
        break;
    case ListCommand::Resume:
        co_await resumeSelected(selected);
        break;
    case ListCommand::Remove:
        co_await confirmRemoval(selected);
        break;
    case ListCommand::PurgeResults:
        co_await purgeResults();
        break;
    case ListCommand::ShowInfo:
        showInfo(gid);
        break;
    case ListCommand::Open:
        openItem(gid);
        break;
    case ListCommand::Browse:
        browseItem(gid);
        break;
    case ListCommand::MoveToRoot:
        moveToRoot(gid);
        break;
    }
}

// --- keys and double click ------------------------------------------------------------

void DownloadActions::refreshKey()
{
    if (m_hooks.clearList)
        m_hooks.clearList();
}

QCoro::Task<> DownloadActions::deleteKey(QStringList selected)
{
    if (!selected.isEmpty())
        co_await confirmRemoval(selected);
}

QCoro::Task<> DownloadActions::enterKey(QStringList selected)
{
    // Enter toggles each selected download by its own state: with one live, one paused and one
    // finished, the batch holds a pause for the first and a resume for the second, and the third
    // is left out.
    QList<std::pair<QString, bool>> calls;  // gid, pause
    for (const QString &gid : selected) {
        const DownloadState state = StateOfCode(live(gid, "status"));
        if (state == DownloadState::Live)
            calls.append({gid, true});
        else if (state == DownloadState::Paused)
            calls.append({gid, false});
    }
    if (calls.isEmpty() || !serviceRunning())
        co_return;
    Aria2Client z(m_rt);
    for (const auto &[gid, pause] : std::as_const(calls)) {
        if (pause)
            z.forcePause(gid);
        else
            z.unpause(gid);
    }
    const Aria2Reply reply = co_await m_requests->exec(z);
    KeepRpcFailure(reply);
    if (!reply.ok)
        ShowNotice(calls.last().first + QStringLiteral("操作失败:") + kCrLf + reply.error.toText(), 0);
}

// Without a selection this opens the add dialog. An unfinished download shows its details, and a
// finished one is opened.
void DownloadActions::doubleClick(const QStringList &selected)
{
    if (selected.isEmpty()) {
        if (m_hooks.addDialog)
            m_hooks.addDialog();
        return;
    }
    const QString gid = selected.first();
    if (!isGid(gid))
        return;
    if (StateOfCode(live(gid, "_status")) != DownloadState::Done) {
        showDetails(gid);
        return;
    }
    // A finished torrent opens the general download folder instead of a path of its own.
    if (live(gid, "isbittorrent") == u"true") {
        open(m_rt.InitialDir());
        return;
    }
    // A file moved to the root is found where it went.
    const QString path = live(gid, "_DirPath");
    const QString moved = live(gid, "_Xpath");
    // The moved path is used only if the original is gone and the moved one is there. If both are
    // missing, the original path is passed on.
    open(!exists(path) && exists(moved) ? moved : path);
}

// --- aria2 batches ----------------------------------------------------------------------

JsonNode DownloadActions::removalMap(const QStringList &gids)
{
    // The keys are the gids to remove and the values are "title/length" texts for the confirmation
    // question. RemoveDownloads reads just the keys. A gid given twice is taken once, and the held
    // lock is passed on to the store for each lookup.
    JsonNode map = JsonNode::object();
    const auto lock = m_store.lock();
    for (const QString &gid : gids) {
        if (!isGid(gid) || map.contains(gid.toStdString()))
            continue;
        const QString text = m_store.GetItemName(lock, gid, QStringLiteral("_title")) + u'/'
                             + m_store.GetItemName(lock, gid, QStringLiteral("_totalLength"));
        map.add(gid.toStdString(), JsonNode(text));
    }
    return map;
}

QCoro::Task<> DownloadActions::confirmRemoval(QStringList gids)
{
    if (!serviceRunning())
        co_return;
    const JsonNode map = removalMap(gids);
    // The question prints the whole map, so the user sees the gid, title and size of what will be
    // deleted.
    if (AskYesNo(QStringLiteral("确认要完全删除此项下载(包括文件) Gid:") + kCrLf + map.toText()))
        co_await RemoveDownloads(map);
}

// Asks aria2 about each gid and answers in the same order, so states.at(k) belongs to gids.at(k).
QCoro::Task<QList<DownloadActions::RemovalState>> DownloadActions::removalStates(QStringList gids)
{
    // Running is the cautious start value: if the request fails or an answer is missing, the
    // download counts as still writing and its files are not deleted yet.
    QList<RemovalState> states(gids.size(), RemovalState::Running);
    if (gids.isEmpty())
        co_return states;
    Aria2Client z(m_rt);
    for (const QString &gid : std::as_const(gids))
        z.tellStatus(gid);
    // A status object, or aria2's error for a gid it does not know.
    const auto stateOf = [](const JsonNode &answer) {
        if (!answer.isObject())
            return RemovalState::Forgotten;
        const QString status = answer.text("status");
        // The other statuses, such as active, waiting and paused, count as Running, because aria2
        // still holds the download and could write to its files.
        return status == u"removed" || status == u"complete" || status == u"error" ? RemovalState::Stopped
                                                                                   : RemovalState::Running;
    };
    const Aria2Reply reply = co_await m_requests->exec(z);
    KeepRpcFailure(reply);
    if (gids.size() == 1) {
        // One call alone: an error answer fails the request.
        if (reply.ok)
            states[0] = stateOf(reply.results.at(0));
        else if (!reply.sendFailed && reply.error.contains("error"))
            states[0] = RemovalState::Forgotten;
        co_return states;
    }
    if (reply.ok)
        for (int k = 0; k < gids.size() && k < reply.results.size(); ++k)
            states[k] = stateOf(reply.results.at(k));
    co_return states;
}

// Works in a fixed order: collect paths, pause, remove, wait until aria2 lets go, delete files,
// mark records. Returns false when there was nothing to remove, the service is down or aria2
// rejected the removal batch; in those cases no file has been touched.
QCoro::Task<bool> DownloadActions::RemoveDownloads(JsonNode map)
{
    if (map.isEmpty())
        co_return false;
    if (!serviceRunning())
        co_return false;
    // The paths are taken now: the next pass may replace the live items.
    QList<DownloadRemoval> removals;
    {
        // This scope must close before the first co_await below, or the store would stay locked
        // while requests run.
        const auto lock = m_store.lock();
        const JsonNode &items = std::as_const(m_store.DatalistJson());
        const JsonNode &records = std::as_const(m_store.RpcListData());
        for (int i = 0; i < map.size(); ++i) {
            const std::string_view gid = map.keyAt(i);
            if (gid.size() != 16)
                continue;
            const JsonNode *item = items.find(gid);
            // A gid that the list does not hold still gets a removal with its gid alone, so aria2
            // is told to drop it even though no paths are known.
            DownloadRemoval removal = item ? DownloadRemoval::fromLiveItem(*item) : DownloadRemoval();
            removal.gid = QString::fromUtf8(gid.data(), qsizetype(gid.size()));
            if (const JsonNode *rec = records.find(gid)) {
                bool known = false;
                const qint64 added = rec->text("addtime").toLongLong(&known);
                // -1 marks an add time that is missing from the record or is not a number.
                removal.addedAt = known ? added : -1;
            }
            removals << removal;
        }
        // What the other downloads name stays theirs, even where these name it too (the
        // same torrent added twice).
        const QSet<QString> others = placement::pathsOfDownloads(items, records, map);
        for (DownloadRemoval &removal : removals)
            removal.ownedByOthers = others;
    }
    if (removals.isEmpty())
        co_return false;

    // Large batches take aria2 longer, so above ManyRemovals the long time limit applies to the
    // pause, the removal and the purge of stopped results alike.
    const Aria2Requests::Limit limit =
        removals.size() > ManyRemovals ? Aria2Requests::Limit::Long : Aria2Requests::Limit::Short;
    Aria2Client z(m_rt);
    for (const DownloadRemoval &r : std::as_const(removals))
        z.forcePause(r.gid);
    // A download that is not running answers with an error, which is fine.
    KeepRpcFailure(co_await m_requests->exec(z, limit));
    // Both calls are sent for each gid because its state is not known here: forceRemove is for a
    // download that is still queued or running, removeDownloadResult for one that has already
    // ended.
    for (const DownloadRemoval &r : std::as_const(removals)) {
        z.forceRemove(r.gid);
        z.removeDownloadResult(r.gid);
    }
    // Writes the session file after the removal, so that a restarted aria2 does not load the
    // removed downloads again.
    z.saveSession();
    const Aria2Reply removed = co_await m_requests->exec(z, limit);
    KeepRpcFailure(removed);
    if (!removed.ok) {
        ShowNotice(QStringLiteral("批量操作失败:") + kCrLf + removed.error.toText(), 0);
        co_return false;
    }
    // A download aria2 still runs (a pause or removal takes effect a moment later) would
    // write its files again: they are deleted once aria2 has forgotten it or lists it as
    // stopped. The results of stopped ones go too.
    QList<int> waiting, forgotten, stopped;
    // These lists hold indexes into `removals`. Each index starts in `waiting` and moves at most
    // once, to `forgotten` or to `stopped`.
    for (int i = 0; i < removals.size(); ++i)
        waiting << i;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        QStringList waitingGids;
        for (const int i : std::as_const(waiting))
            waitingGids << removals.at(i).gid;
        const QList<RemovalState> states = co_await removalStates(waitingGids);
        // Goes backwards because takeAt shifts the later entries. With waiting 0, 1, 2 and the
        // states Forgotten, Running, Stopped, k=2 moves index 2 to `stopped`, k=0 moves index 0 to
        // `forgotten`, and 1 stays for the next round.
        for (int k = int(waiting.size()) - 1; k >= 0; --k) {
            if (states.at(k) == RemovalState::Forgotten)
                forgotten << waiting.takeAt(k);
            else if (states.at(k) == RemovalState::Stopped)
                stopped << waiting.takeAt(k);
        }
        // States are asked at least once before the time limit counts. Whatever is still waiting
        // when the loop ends by timeout or because the app closes keeps its files and its record
        // status.
        if (waiting.isEmpty() || clock.elapsed() >= RemovalWaitMs || AppClosing())
            break;
        // Suspends between rounds instead of blocking, so the window stays responsive.
        co_await m_requests->pause(PurgeStepMs);
    }
    if (!stopped.isEmpty()) {
        Aria2Client results(m_rt);
        for (const int i : std::as_const(stopped))
            results.removeDownloadResult(removals.at(i).gid);
        results.saveSession();
        KeepRpcFailure(co_await m_requests->exec(results, limit));
        // From here on `forgotten` means every download whose files may go, whether aria2 had
        // dropped it already or listed it as stopped.
        forgotten += stopped;
    }
    QStringList kept;
    // deleteFiles decides per path what it may delete and returns the ones it left, which are
    // gathered into a single notice instead of one per download.
    for (const int i : std::as_const(forgotten))
        kept += removals.at(i).deleteFiles().kept;
    if (!kept.isEmpty())
        ShowNotice(QStringLiteral("以下文件不是由此下载写入的(下载前已存在或属于其他下载), 已保留:") + kCrLf
                       + kept.join(kCrLf),
                   3);
    // aria2 forgets a removed download at once: the records keep that it was removed.
    const auto lock = m_store.lock();
    for (const int i : std::as_const(forgotten)) {
        const QString &gid = removals.at(i).gid;
        // A gid without a record is passed over; there is no history entry to mark.
        if (!std::as_const(m_store.RpcListData()).contains(gid.toStdString()))
            continue;
        m_store.GetItemRecord(lock, gid, QStringLiteral("status"), QStringLiteral("Dele"));
        m_store.GetItemRecord(lock, gid, QStringLiteral("isDone"), QStringLiteral("1"));
    }
    co_return true;
}

// Uses forcePause, which does not wait for slow steps such as telling the trackers, so the pause
// shows quickly.
QCoro::Task<> DownloadActions::pauseSelected(QStringList gids)
{
    if (gids.isEmpty() || !serviceRunning())
        co_return;
    Aria2Client z(m_rt);
    for (const QString &gid : std::as_const(gids))
        z.forcePause(gid);
    const Aria2Reply reply = co_await m_requests->exec(z);
    KeepRpcFailure(reply);
    if (!reply.ok)
        ShowNotice(gids.last() + QStringLiteral("下载停止失败:") + kCrLf + reply.error.toText(), 0);
}

QCoro::Task<> DownloadActions::resumeSelected(QStringList gids)
{
    if (gids.isEmpty() || !serviceRunning())
        co_return;
    Aria2Client z(m_rt);
    for (const QString &gid : std::as_const(gids))
        z.unpause(gid);
    const Aria2Reply reply = co_await m_requests->exec(z);
    KeepRpcFailure(reply);
    if (!reply.ok)
        ShowNotice(QStringLiteral("开始下载失败:") + kCrLf + reply.error.toText(), 0);
}

QCoro::Task<> DownloadActions::allCall(bool pause)
{
    if (!serviceRunning())
        co_return;
    Aria2Client z(m_rt);
    // Both pause calls travel in one batch, the plain one first; resuming needs a single call.
    if (pause) {
        z.pauseAll();
        z.forcePauseAll();
    } else {
        z.unpauseAll();
    }
    const Aria2Reply reply = co_await m_requests->exec(z);
    KeepRpcFailure(reply);
    if (!reply.ok)
        ShowNotice(QStringLiteral("全部操作失败:") + kCrLf + reply.error.toText(), 0);
}

// Clears aria2's own list of finished and failed results. Unlike PurgeInactive, it asks no
// question, saves no session and leaves the store's records alone.
QCoro::Task<> DownloadActions::purgeResults()
{
    if (!serviceRunning())
        co_return;
    Aria2Client z(m_rt);
    z.purgeDownloadResult();
    // Thousands of results take aria2 a while.
    const Aria2Reply reply = co_await m_requests->exec(z, Aria2Requests::Limit::Long);
    KeepRpcFailure(reply);
    if (!reply.ok)
        ShowNotice(reply.error.toText(), 0);
}

// Purges on both sides: first aria2's results, then the store's records. The second half is done
// by the store's next merge, which this method requests through PurgePending and waits for.
QCoro::Task<> DownloadActions::PurgeInactive()
{
    if (!serviceRunning())
        co_return;
    if (!AskYesNo(QStringLiteral("操作将完全删除未活动及以往历史下载, 请确认是否继续?"), QStringLiteral("提示")))
        co_return;
    Aria2Client z(m_rt);
    z.purgeDownloadResult();
    z.saveSession();
    const Aria2Reply reply = co_await m_requests->exec(z, Aria2Requests::Limit::Long);
    KeepRpcFailure(reply);
    if (!reply.ok) {
        ShowNotice(QStringLiteral("批量操作失败:") + kCrLf + reply.error.toText(), 0);
        co_return;
    }
    // The next merge drops the records aria2 no longer lists; the display pass it needs
    // comes from the event loop, which keeps turning meanwhile.
    m_store.PurgePending = true;
    QElapsedTimer clock;
    clock.start();
    // Ends when the merge has cleared the flag, when PurgeWaitMs has passed or when the app
    // closes.
    while (m_store.PurgePending.load() && clock.elapsed() < PurgeWaitMs && !AppClosing())
        co_await m_requests->pause(PurgeStepMs);
    // Also withdraws the request after a timeout, so that a much later merge does not drop records
    // unexpectedly.
    m_store.PurgePending = false;
}

// --- single downloads -----------------------------------------------------------------

void DownloadActions::copyLink(const QString &gid)
{
    const QString link = live(gid, "magneturl");
    CopyToClipboard(link);
    ShowNotice(link + kCrLf + QStringLiteral("链接已经复制!"), 0);
}

// Wants a file: if _DirPath is a folder or is missing, _Xpath is tried. That second path may be a
// folder, since it is merely checked for existence.
void DownloadActions::openItem(const QString &gid)
{
    const QString named = live(gid, "_DirPath");
    QString path = named;
    if (!QFileInfo(path).isFile())
        path = live(gid, "_Xpath");
    if (exists(path))
        open(path);
    else
        ShowNotice(missingPathText(path, named), 2);
    // Logged whether or not the path could be opened.
    m_rt.AddLog(QStringLiteral("itemOpen"), path);
}

// Unlike openItem, accepts a folder in _DirPath. A file is shown selected in the file manager, and
// a folder is opened itself.
void DownloadActions::browseItem(const QString &gid)
{
    const QString named = live(gid, "_DirPath");
    QString path = named;
    if (!exists(path))
        path = live(gid, "_Xpath");
    const QFileInfo info(path);
    if (!path.isEmpty() && info.isFile()) {
        if (m_hooks.reveal)
            m_hooks.reveal(path);
        else
            RevealInFileManager(path);
    } else if (!path.isEmpty() && info.isDir()) {
        open(path);
    } else {
        ShowNotice(missingPathText(path, named), 2);
    }
    m_rt.AddLog(QStringLiteral("itemDfile"), path);
}

// Gathers what the store knows of one download into a new object for the info dialog. The members
// are copies, so the changes made here do not reach the store. A gid of the wrong length gives an
// empty object.
JsonNode DownloadActions::details(const QString &gid)
{
    JsonNode j = JsonNode::object();
    if (!isGid(gid))
        return j;
    const std::string id = gid.toStdString();
    const auto lock = m_store.lock();
    if (const JsonNode *item = std::as_const(m_store.DatalistJson()).find(id))
        j.add(id, *item);
    if (const JsonNode *samples = m_store.speedSamples().samples(id))
        j.add("SpeedList", JsonNode(samples->toText(true)));
    if (JsonNode *item = j.find(id)) {
        const JsonNode *code = item->find("errorCode");
        // Either sign is enough for an error: a code other than 0, or a message without a code.
        if ((code && code->toInt() != 0) || !item->text("errorMessage").isEmpty()) {
            // A message of blanks gets a general text, so the Error line does not end after its
            // code.
            if (item->text("errorMessage").trimmed().isEmpty())
                item->set("errorMessage", JsonNode(QStringLiteral("HTTP响应标头错误或网络超时意外!")));
            const QString codeText = code ? code->toString() : QStringLiteral("0");
            j.insert(0, "Error",
                     JsonNode(QStringLiteral("下载错误: [") + codeText + u']' + j.find(id)->text("errorMessage") + kCrLf));
        }
        // Looked up again because inserting "Error" at the front may have moved the members, which
        // would leave `item` pointing at the wrong place. "Proxy" also goes in at 0 and so ends up
        // ahead of "Error".
        const JsonNode &shown = *j.find(id);
        if (shown.text("_ProxyEnable") == u"1")
            j.insert(0, "Proxy", JsonNode(QStringLiteral("使用代理通道:") + shown.text("_all-proxy")));
    }
    if (const JsonNode *r = std::as_const(m_store.RpcListData()).find(id))
        j.add("RpcListData", *r);
    return j;
}

void DownloadActions::showDetails(const QString &gid)
{
    if (!isGid(gid))
        return;
    // details releases the store lock when it returns, so neither the title lookup nor the dialog
    // runs under it.
    const JsonNode j = details(gid);
    const QString title = live(gid, "_title");
    if (m_hooks.infoDialog)
        m_hooks.infoDialog(title, j.toText(true));
}

// Sets what aria2 last reported ("List") beside the item made for display ("Downs"), which helps
// to compare the two. A gid that was not polled gives a List with just the two starred sizes, both
// for 0 bytes.
JsonNode DownloadActions::info(const QString &gid)
{
    JsonNode j = JsonNode::object();
    const std::string id = gid.toStdString();
    const auto lock = m_store.lock();
    JsonNode polled = JsonNode::object();
    if (const JsonNode *source = std::as_const(m_store.DataSourceList()).find(id); source && source->isObject())
        polled = *source;
    // Left out because the piece map and the torrent data can be very long and would bury the
    // other fields.
    polled.remove("bitfield");
    polled.remove("bittorrent");
    // The readable size stands next to the raw value under a starred name. Negative values are
    // raised to 0 first, since the cast to unsigned would turn -1 into an enormous size.
    polled.set("completedLength*",
               JsonNode(FormatSize(quint64(qMax<qint64>(0, polled.integer("completedLength"))), 2)));
    polled.set("totalLength*", JsonNode(FormatSize(quint64(qMax<qint64>(0, polled.integer("totalLength"))), 2)));
    j.add("List", std::move(polled));
    const JsonNode *item = std::as_const(m_store.DatalistJson()).find(id);
    j.add("Downs", item ? *item : JsonNode::object());
    return j;
}

void DownloadActions::showInfo(const QString &gid)
{
    if (!isGid(gid))
        return;
    const JsonNode j = info(gid);
    if (m_hooks.infoDialog)
        m_hooks.infoDialog(QStringLiteral("提示"), j.toText(true));
}

// The new name goes to the record field ntitle, and title stays as it was. That is what lets the
// restore button bring the first name back.
void DownloadActions::rename(const QString &gid)
{
    if (!isGid(gid))
        return;
    const QString title = record(gid, "title");
    const QString ntitle = record(gid, "ntitle");
    DialogForm form;
    form.caption = QStringLiteral("修改名称");
    DialogControl label;
    label.kind = DialogControl::Kind::Label;
    label.text = BreakLines(title, 40);
    DialogControl box;
    box.kind = DialogControl::Kind::Edit;
    box.text = ntitle.isEmpty() ? title : ntitle;
    box.width = 400;
    form.controls << label << box;
    form.buttons << QStringLiteral("{\"Caption\":\"恢复\",\"ModalResult\":3}")
                 << QStringLiteral("{\"Caption\":\"改名\",\"ModalResult\":1}");
    // 1 and 3 are the ModalResult values of the two buttons above; any other result, such as
    // closing the dialog, changes nothing. The typed text is read from control 1, so the box must
    // stay second in form.controls.
    const int result = RunDialog(form);
    if (result == 1)
        m_store.GetItemRecord(gid, QStringLiteral("ntitle"), form.controls.at(1).text.trimmed());
    else if (result == 3)
        m_store.GetItemRecord(gid, QStringLiteral("ntitle"), title.trimmed());
}

QCoro::Task<> DownloadActions::redownload(QString gid)
{
    if (!isGid(gid) || !serviceRunning())
        co_return;
    if (!AskYesNo(QStringLiteral("请确认是否继续重新下载?") + kCrLf + QStringLiteral("注意, 功能将完全删除旧文件!")))
        co_return;
    // Options left from an earlier add are dropped first. If aria2 cannot give the old options,
    // the download is added without extra ones.
    if (m_hooks.downOptions)
        m_hooks.downOptions() = JsonNode::object();
    Aria2Client z(m_rt);
    // Must be asked before the removal, because aria2 forgets a download's options together with
    // its gid.
    z.getOption(gid);
    const Aria2Reply reply = co_await m_requests->execList(z);
    KeepRpcFailure(reply);
    if (reply.ok && reply.results.isObject() && m_hooks.downOptions) {
        JsonNode options = reply.results;
        options.set("continue", "true");
        // An empty header line would end the request's headers: none is sent instead.
        const QString header = options.text("header").trimmed();
        if (header.isEmpty())
            options.remove("header");
        else
            options.set("header", JsonNode(header));
        // The adder looks up extra options by item name, so this key has to equal the name of the
        // item added at the end.
        m_hooks.downOptions().set("NewDown", std::move(options));
    }
    // Read while the live item still exists. Without a link there is nothing to add again, so the
    // method stops before anything has been deleted.
    const QString uri = live(gid, "_uri");
    if (uri.isEmpty())
        co_return;
    JsonNode map = JsonNode::object();
    // RemoveDownloads reads the keys alone, so the value is just a filler.
    map.add(gid.toStdString(), "删除gid");
    // Added again only once the old download is gone, or it would run twice.
    if (!co_await RemoveDownloads(map))
        co_return;
    JsonNode items = JsonNode::object();
    items.add("NewDown", JsonNode(uri));
    co_await m_adder.AddDownloads(items);
}

// Called after a move has succeeded. Both path fields get the new place, so a reader of either one
// finds it.
void DownloadActions::recordMove(const QString &gid, const QString &target)
{
    // The record is frozen once finished, so the history shows the new place from now on.
    const auto lock = m_store.lock();
    m_store.GetItemRecord(lock, gid, QStringLiteral("Xpath"), target);
    m_store.GetItemRecord(lock, gid, QStringLiteral("DirPath"), target);
}

// RootMove works out the kind, the target and any reason to refuse; this method asks the user,
// runs the move and reports. A refusal is shown before any question, and the record changes only
// after run() has succeeded.
void DownloadActions::moveToRoot(const QString &gid)
{
    const QString source = live(gid, "_DirPath");
    const RootMove move(source, live(gid, "dir"));
    const QString target = move.target();
    const QString paths = kCrLf + source + kCrLf + target;
    const QString moved = kCrLf + source + kCrLf + QStringLiteral("MoveTo") + kCrLf + target;
    switch (move.kind()) {
    case RootMove::Kind::Missing:
        ShowNotice(QStringLiteral("源路径不存在:") + source, 0);
        return;
    case RootMove::Kind::File: {
        if (const QString refused = move.refusal(); !refused.isEmpty()) {
            ShowNotice(QStringLiteral("转存文件失败:") + refused + paths, 0);
            return;
        }
        // One question is asked, not two: the overwrite question if the target exists, else the
        // plain confirmation.
        if (move.targetExists()) {
            if (!AskYesNo(QStringLiteral("检测到") + target + QStringLiteral("文件已经存在!") + kCrLf
                          + QStringLiteral("请确认是否覆盖?")))
                return;
        } else if (!AskYesNo(kMoveQuestion + moved)) {
            return;
        }
        if (const Result<> done = move.run(); !done) {
            ShowNotice(QStringLiteral("转存文件失败:") + paths, 0);
            return;
        }
        recordMove(gid, target);
        ShowNotice(QStringLiteral("转存文件成功:") + moved, 0);
        return;
    }
    case RootMove::Kind::Folder: {
        if (const QString refused = move.refusal(); !refused.isEmpty()) {
            ShowNotice(QStringLiteral("转存目录失败:") + refused + paths, 0);
            return;
        }
        if (move.targetExists()) {
            if (!AskYesNo(QStringLiteral("检测到目录已经存在:") + kCrLf + target + kCrLf
                          + QStringLiteral("请确认是否覆盖?")))
                return;
            // An existing target folder is cleared before the move, and only after the user has
            // agreed. For a file there is no such step; run() is called with the old target still
            // in place.
            if (!move.clearTarget()) {
                ShowNotice(QStringLiteral("目录无法清理成功,请手工删除!") + kCrLf + target, 0);
                return;
            }
        } else if (!AskYesNo(kMoveQuestion + moved)) {
            return;
        }
        // A failed move returns before recordMove, so the history keeps pointing at the source.
        if (const Result<> done = move.run(); !done) {
            ShowNotice(QStringLiteral("转存目录失败:") + done.error() + paths, 0);
            return;
        }
        recordMove(gid, target);
        ShowNotice(QStringLiteral("转存目录成功:") + moved, 0);
        return;
    }
    }
}
