#pragma once
// The worker-thread half of a refresh pass: aria2's answer to the batched status call
// merged into the download records and turned into live status items.

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class DownloadStore;
class JsonNode;

struct MergeHooks
{
    // Sends aria2.forceRemove, aria2.removeDownloadResult and aria2.saveSession for the
    // gid in one batch; the answer is not examined. Called for a finished metadata
    // download whose real download has started ("followedBy"), after the merge and
    // without the store's lock. May be empty.
    std::function<void(const QString &gid)> removeFinished;
    // Asked before each live item; true ends the pass early (the items not reached have
    // no "Eline" and are not shown). Empty: stop once the application closes.
    std::function<bool()> shouldStop;
    // When set, every element of the answer is also put here by gid as aria2 sent it:
    // moved where the merge no longer needs it, copied otherwise. For a caller that keeps
    // aria2's lists between passes and lent them to the merge. Elements handed over to
    // their followers are not put back.
    JsonNode *returned = nullptr;
    // For a caller that keeps aria2's lists between passes and often sees only the
    // running downloads change: `result` then holds the active list alone, and `tail`
    // the waiting and stopped downloads that follow it (each an object by gid in list
    // order, read only). Their live items are the last list's where every one of them is
    // provably what a full merge would build; otherwise `lendTail` is called for the
    // objects ({"aria2.tellWaiting": [...], "aria2.tellStopped": [...]}, lent as
    // above) and everything is merged as usual.
    std::vector<const JsonNode *> tail;
    std::function<JsonNode()> lendTail;
};

// A download other than BitTorrent that finished: its file may be a torrent fetched
// from a link, which aria2 is not let parse (see FetchedTorrents).
struct FinishedFile
{
    QString gid;
    QString link;  // the record's "uri"
    QString path;  // the file aria2 wrote
    QString dir;   // the download's folder
};

struct MergeOutcome
{
    // A download finished (or a metadata download handed over) this pass: beep and show
    // the notification.
    bool notify = false;
    QString noticeTitle;  // "Zorvik 下载完成"
    QString noticeText;   // the download's "ntitle" + " 文件下载成功!"
    int items = 0;        // live items built
    // Finished metadata downloads whose records went to their followers; they left the
    // list and removeFinished was called for each.
    QStringList handedOver;
    // Downloads other than BitTorrent that finished this pass (seen finished for the first
    // time: each once).
    QList<FinishedFile> finishedFiles;
    bool stoppedEarly = false;
    int purged = -1;  // records dropped by a pending purge; -1 when none was pending
    bool tailKept = false;  // the tail's items were the last list's (see MergeHooks::tail)
    bool tailKeptBySeal = false;  // ... proven by the last merge's (see DownloadStore::TailSeal)
    bool tailKeptByChain = false;  // ... and the list was built in the same chain: not read
};

// Puts every status object of the answer into one object named by gid, in order: the
// client's results of tellAll ({"aria2.tellActive": [...], "aria2.tellWaiting":
// [...], "aria2.tellStopped": [...]}), the raw multicall result (each list wrapped in one
// more array), or a list that is already flat. Members that are not status objects
// (failed sub-calls) are left out.
void FlattenStatusResult(JsonNode &result);

// Merges the answer into the store and leaves in `result` the live status items named
// by gid: qid renames, the hand-over of finished metadata downloads to their followers,
// DataSourceList, the items themselves, record updates frozen once a download ended,
// hiding of a finished download's leftover files, and a pending purge (against
// this answer's downloads). The live item of a
// download that is not running and changed in nothing since the last passes is the one
// the list had then, taken over from the list the last publish replaced (the store's
// retired tree); that tree is freed here otherwise. Holds the store's lock for the whole
// merge (not for the removeFinished calls).
MergeOutcome MergeStatus(JsonNode &result, DownloadStore &store, const MergeHooks &hooks = {});
