#pragma once
// The download manager's shared trees and the one lock that guards them.
//
// The trees are children of a root object (the main window's Data):
//   "RpcListData"    download records by gid, newest first (kept in RpcListData.json)
//   "Datalist"       live status items as last published to the list
//   "DataSourceList" status objects of the last poll, as merged
//   "DataShowlist"   show rows by gid, in list order
// Children are looked up by name on every use, because the root may grow and move them.
//
// Locking: the refresh loop (worker thread) and the UI take lock() around every access
// to these trees. The mutex is not recursive: the accessors below that take it have an
// overload for callers that hold it already, which takes their lock as proof. The lock
// is never held across a modal dialog, an aria2 call or the processing of UI events.
//
// Stamps: the refresh pass recognises records, source items, live items and show rows
// it left as they are by their stamps (JsonNode::stamp), so a pass over 3000 unchanged
// downloads reads next to nothing. Any non-const access clears a stamp, which makes it
// safe whatever a command does, and costs only a rebuild: code that merely reads these
// trees should read them through const references.

#include "downloads/list/downloadlistsnapshot.h"
#include "downloads/refresh/recordbatch.h"
#include "downloads/refresh/speedsamples.h"

#include "common/json/jsontree.h"

#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

class DownloadStore
{
public:
    // Passed as the value, this text makes GetItemRecord / GetItemName read; it is
    // never stored.
    static QString ReadMarker() { return QStringLiteral("*#*#*#"); }

    // A store with a root of its own.
    DownloadStore();
    // A store over the caller's root, which must outlive it.
    explicit DownloadStore(JsonNode &root);
    DownloadStore(const DownloadStore &) = delete;
    DownloadStore &operator=(const DownloadStore &) = delete;

    using Lock = std::unique_lock<std::mutex>;
    std::mutex &mutex() { return m_mutex; }
    [[nodiscard]] Lock lock() { return Lock(m_mutex); }

    // The trees (created empty when missing). Call with the lock held, and do not keep
    // the references past the lock.
    JsonNode &root() { return *m_root; }
    JsonNode &RpcListData() { return child("RpcListData"); }
    JsonNode &DatalistJson() { return child("Datalist"); }
    JsonNode &DataSourceList() { return child("DataSourceList"); }
    JsonNode &DataShowlist() { return child("DataShowlist"); }
    SpeedSamples &speedSamples() { return m_speeds; }

    // All four trees at once: creating one could move the others, so code that holds
    // several references takes them from here.
    struct Trees
    {
        JsonNode &records;  // RpcListData
        JsonNode &live;     // DatalistJson
        JsonNode &source;   // DataSourceList
        JsonNode &show;     // DataShowlist
    };
    Trees trees();

    // With the read marker: the member `key` of the record of `gid` (empty text when
    // either is missing; nothing is created). Any other value (empty included) is stored
    // as text, the record being created at the front when missing; returns the value.
    QString GetItemRecord(const QString &gid, const QString &key, const QString &val = ReadMarker());
    QString GetItemRecord(const Lock &held, const QString &gid, const QString &key,
                          const QString &val = ReadMarker());
    // The same on the live items, except that a gid that is not 16 characters long or
    // has no live item gives empty text and changes nothing.
    QString GetItemName(const QString &gid, const QString &key, const QString &val = ReadMarker());
    QString GetItemName(const Lock &held, const QString &gid, const QString &key,
                        const QString &val = ReadMarker());

    // Replaces the records with the file's object. A missing file gives an empty store
    // and success; a file that cannot be read or is not a JSON object (InvalidData) gives an
    // empty store and a failure that says why, and the file is left as it is (for the caller
    // to keep aside). Replace the records only this way: the merge's bookkeeping starts afresh.
    Result<> loadStore(const QString &path);
    // Writes the records to the file (atomically, UTF-8 without byte-order mark,
    // indented), whatever changed; the change test below starts from this state.
    Result<> saveStore(const QString &path);

    enum class SaveResult { Unchanged, Saved, Failed };
    // Saves only when the records changed in anything but "completedLength" since the
    // last save (the first call always saves). The test compares a compact image of the
    // records with the image of the last save: no copy of the tree, no JSON text. A
    // record whose stamp is still the one it had at the save is not read at all; the
    // others get a stamp once they are found equal.
    SaveResult saveIfChanged(const QString &path, QString *error = nullptr);
    // MD5 (32 upper-case hex characters) of that image: equal digests mean that only
    // "completedLength" values differ.
    QString contentDigest();

    // Takes a tree that is no longer needed (the list a publish replaced), so that the
    // UI thread does not spend its time freeing it; the next merge frees it on the
    // worker. At most one waits: a second one frees the first.
    void retire(JsonNode &&tree);
    void retire(const Lock &held, JsonNode &&tree);
    void releaseRetired();
    // The waiting tree, for the caller to free (null when none waits).
    JsonNode takeRetired();

    // Set by the purge command; the next merge drops every record whose gid the poll it
    // processed did not list, and clears it. A pass whose poll failed clears it and drops
    // nothing.
    std::atomic<bool> PurgePending{false};
    // Drops the records whose gid the last poll the merge processed did not list (no item
    // in DataSourceList: aria2 forgot the download); returns how many went. Not against
    // DatalistJson, which is stale while another tab shows.
    int purgeRecords();
    int purgeRecords(const Lock &held);

    // Whether the last poll the merge processed listed `gid` (its status objects are
    // DataSourceList, by gid): aria2 still knows the download.
    bool wasPolled(const Lock &held, std::string_view gid);

    // The merge's count of records by "qid" (see QidCounts).
    QidCounts &qidCounts() { return m_qids; }

    // True the first time it is asked for a gid during this run (hiding the leftover
    // files of a finished download once is enough).
    bool firstFinishSeen(std::string_view gid);
    bool firstFinishSeen(const Lock &held, std::string_view gid);

    // A stamp no tree of this store has had yet (see JsonNode::stamp): records carry one
    // for each state the merge or the change test knew them in.
    std::uint64_t newStamp() { return ++m_lastStamp; }

    // Left by the last merge when it kept the tail of the list (see MergeHooks::tail):
    // the stamps it gave RpcListData and DataSourceList at its end, and those the tail
    // sections had. While all of them stand, nothing touched those containers since, and
    // what that merge proved of the tail still holds. Zero records: none.
    struct TailSeal
    {
        std::uint64_t records = 0, source = 0;
        std::vector<std::uint64_t> sections;
        // Shared by merges in a row that kept the tail while the seal held: the tails of
        // the lists they built were proven for the same records and sections.
        std::uint64_t chain = 0;
    };
    TailSeal &tailSeal() { return m_tailSeal; }

    // The list the display pass published last and the one before (the merge takes one
    // of them back): the stamp each was given then, and the tail seal chain of the merge
    // that built it (0: none). A list that kept its stamp was not touched since.
    struct PublishedList
    {
        std::uint64_t stamp = 0, chain = 0;
    };
    std::array<PublishedList, 2> &publishedLists() { return m_publishedLists; }

    // What the display pass read from a live item, kept by position in the list, so that
    // an item carried over unchanged (same stamp) is not read again.
    struct ShownItem
    {
        std::uint64_t stamp = 0;  // the item's; 0: nothing kept
        std::array<char, 16> gid{};
        bool listed = false;      // complete ("Eline"), so counted and shown
        bool active = false;      // "Live"
        bool waiting = false;     // "Stop" or "Wait"
        bool failed = false;      // "Errd"
        bool finished = false;    // "Done"
        std::int64_t connections = 0, numPieces = 0, uploadLength = 0, uploadSpeed = 0;
        std::int64_t shownSpeed = 0, completed = 0, total = 0;
        std::uint32_t rgb = 0;    // the row's colour and weight
        bool bold = false;
    };
    std::vector<ShownItem> &shownItems() { return m_shown; }

    // The rows the display pass published last (null before the first publish); they
    // correspond row for row to DataShowlist.
    std::shared_ptr<const DownloadListSnapshot> &publishedRows() { return m_published; }
    // The stamp of the live item each published row was made from (0: none), so that a
    // row that only moved is taken over whole.
    std::vector<std::uint64_t> &publishedStamps() { return m_publishedStamps; }

    // Where a record's bytes lie in the image of the last save, and its stamp then.
    struct SavedRecord
    {
        std::uint64_t stamp = 0;
        std::size_t offset = 0, length = 0;
    };

private:
    JsonNode &child(std::string_view name);
    void buildImage(std::string &out);
    bool sameAsSaved();
    void rememberSaved();
    void rememberRecordsStamp();

    JsonNode m_ownRoot;
    JsonNode *m_root;
    std::mutex m_mutex;
    SpeedSamples m_speeds;
    std::string m_image, m_savedImage;  // change-test images: a record's, the last save's
    std::vector<SavedRecord> m_savedLayout;
    bool m_haveSaved = false;
    std::uint64_t m_savedRecordsStamp = 0;  // RpcListData's stamp when last saved or tested
    QidCounts m_qids;
    JsonNode m_retired;
    std::unordered_set<std::string, GidHash, std::equal_to<>> m_finishSeen;
    std::uint64_t m_lastStamp = 0;
    std::vector<ShownItem> m_shown;
    std::shared_ptr<const DownloadListSnapshot> m_published;
    std::vector<std::uint64_t> m_publishedStamps;
    TailSeal m_tailSeal;
    std::array<PublishedList, 2> m_publishedLists;
};

// The gid of a list row given its sub-item texts: the last one when there are more than
// two and it is exactly 16 characters long; else empty text.
QString GetItemGid(const QStringList &subItems);
