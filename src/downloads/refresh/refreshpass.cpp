#include "refreshpass.h"

#include "downloads/store/downloadstore.h"
#include "fieldsweep.h"
#include "liveitem.h"
#include "recordbatch.h"
#include "statuscodes.h"
#include "treesync.h"

#include "common/util/appstate.h"
#include "common/util/fileutil.h"
#include "common/json/jsontree.h"
#include "common/util/timeutil.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

const QString kNoticeTitle = QStringLiteral("Zorvik 下载完成");
const QString kNoticeSuffix = QStringLiteral(" 文件下载成功!");

// Members the merge adds to an element before and while it becomes a live item; reserved
// at once so that its storage grows only once.
constexpr int kAddedMembers = 26;

enum ElementField : int { EGid, EBitfield, EBittorrent, EStatus, EFollowedBy, EFollowing, ElementFieldCount };
constexpr std::array<std::string_view, ElementFieldCount> kElementFields{"gid",        "bitfield",
                                                                         "bittorrent", "status",
                                                                         "followedBy", "following"};
constexpr FieldSweep<ElementFieldCount> kElementSweep(kElementFields);

enum RecordField : int { RUri, RXpath, RProxyEnable, RAllProxy, RecordFieldCount };
constexpr std::array<std::string_view, RecordFieldCount> kRecordFields{"uri", "Xpath", "ProxyEnable",
                                                                       "all-proxy"};
constexpr FieldSweep<RecordFieldCount> kRecordSweep(kRecordFields);

std::string textOf(const JsonNode *n)
{
    if (!n)
        return {};
    return n->isString() ? std::string(n->str()) : n->toStdString();
}

// What the record pass needs to know about an element.
struct ElementNote
{
    bool followedBy = false;
    bool live = false;  // status code "Live"
    // Of the element as received: with the record's state, it tells whether the source
    // item and the live item of the last passes still hold (see Merge::carryOver).
    std::uint64_t digest = 0;
    std::string following;
};

// What the record pass needs to know about an element, read while it is at hand for its
// gid anyway.
ElementNote readElement(const JsonNode &e, const std::array<int, ElementFieldCount> &pos)
{
    ElementNote note;
    // A parsed element knows it without being read again.
    note.digest = e.digest();
    note.followedBy = pos[EFollowedBy] >= 0;
    if (pos[EFollowing] >= 0)
        note.following = textOf(&e.at(pos[EFollowing]));
    if (pos[EStatus] >= 0)
        note.live = StateOfCode(StatusCode(textOf(&e.at(pos[EStatus])))) == DownloadState::Live;
    return note;
}

// The part of an element's preparation that needs no record: bitfield and announce list
// out, status code in. Only elements that are built into live items need it; those
// carried over are freed as they came.
void prepareElement(JsonNode &e)
{
    const std::array<int, ElementFieldCount> pos = kElementSweep.locate(e);
    if (pos[EStatus] >= 0) {
        const JsonNode &status = std::as_const(e).at(pos[EStatus]);
        const std::string code = StatusCode(textOf(&status));
        if (!(status.isString() && status.str() == code))
            e.at(pos[EStatus]) = JsonNode(code);
    }
    if (pos[EBittorrent] >= 0)
        e.at(pos[EBittorrent]).remove("announceList");
    if (pos[EBitfield] >= 0)
        e.removeAt(pos[EBitfield]);
    e.reserve(e.size() + kAddedMembers);
}

// Moves every status object (an object with a "gid") found below `node` into `into`.
void collectStatusObjects(JsonNode &node, JsonNode &into, std::vector<ElementNote> *notes, int depth)
{
    if (node.isObject()) {
        const std::array<int, ElementFieldCount> pos = kElementSweep.locate(node);
        if (pos[EGid] >= 0) {
            if (notes)
                notes->push_back(readElement(node, pos));
            const JsonNode &gid = std::as_const(node).at(pos[EGid]);
            // Named first, moved in after: the name is read from the element itself.
            JsonNode &slot = into.add(gid.isString() ? gid.str() : std::string_view(textOf(&gid)), JsonNode());
            slot = std::move(node);
            return;
        }
    }
    if (!node.isContainer() || depth > 3)
        return;
    for (int i = 0; i < node.size(); ++i)
        collectStatusObjects(node.at(i), into, notes, depth + 1);
}

void flatten(JsonNode &result, std::vector<ElementNote> *notes)
{
    JsonNode flat = JsonNode::object();
    int count = 0;
    for (int i = 0; i < result.size(); ++i)
        count += result.at(i).size();
    flat.reserve(count);
    if (notes)
        notes->reserve(std::size_t(count));
    collectStatusObjects(result, flat, notes, 0);
    result = std::move(flat);
}

std::vector<std::string> followerGids(const JsonNode &followedBy)
{
    std::vector<std::string> gids;
    if (followedBy.isArray()) {
        for (int i = 0; i < followedBy.size(); ++i)
            gids.push_back(textOf(&followedBy.at(i)));
    } else if (!textOf(&followedBy).empty()) {
        gids.push_back(textOf(&followedBy));
    }
    return gids;
}

// The record's source, proxy and move target, copied into the element.
void attachRecordFields(JsonNode &e, const JsonNode *record)
{
    const std::array<int, RecordFieldCount> rp =
        record ? kRecordSweep.locate(*record) : std::array<int, RecordFieldCount>{-1, -1, -1, -1};
    const auto fromRecord = [&](RecordField f) {
        const JsonNode *v = record ? memberAt(*record, rp[f]) : nullptr;
        if (!v)
            return JsonNode("");
        return v->isString() ? JsonNode(v->str()) : JsonNode(v->toStdString());
    };
    e.add("_uri", fromRecord(RUri));
    e.add("_Xpath", fromRecord(RXpath));
    e.add("_ProxyEnable", fromRecord(RProxyEnable));
    e.add("_all-proxy", fromRecord(RAllProxy));
}

bool sameNames(const JsonNode &a, const JsonNode &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i)
        if (a.keyAt(i) != b.keyAt(i))
            return false;
    return true;
}

// Lines the source list up with the list, item by item, keeping the items it already
// holds (they are brought up to date by SyncNode afterwards).
void alignSource(JsonNode &source, const JsonNode &list)
{
    if (sameNames(source, list))
        return;
    JsonNode aligned = JsonNode::object();
    aligned.reserve(list.size());
    for (int i = 0; i < list.size(); ++i) {
        JsonNode *old = source.find(list.keyAt(i));
        aligned.add(list.keyAt(i), old ? std::move(*old) : JsonNode());
    }
    source = std::move(aligned);
}

class Merge
{
public:
    // Runs under `held`, the store's lock.
    Merge(DownloadStore &store, const DownloadStore::Lock &held, const DownloadStore::Trees &trees,
          const MergeHooks &hooks, MergeOutcome &outcome, JsonNode &retired, bool tailSealHolds,
          bool retiredInChain)
        : m_store(store), m_held(held), m_trees(trees), m_hooks(hooks), m_outcome(outcome), m_retired(retired),
          m_tailSealHolds(tailSealHolds), m_retiredInChain(retiredInChain), m_batch(trees.records, store.qidCounts())
    {
    }

    void run(JsonNode &result)
    {
        if (!m_hooks.tail.empty()) {
            if (tailKeepable(result)) {
                runKeepingTail(result);
                return;
            }
            JsonNode lent = m_hooks.lendTail ? m_hooks.lendTail() : JsonNode::object();
            for (int i = 0; i < lent.size(); ++i)
                result.add(lent.keyAt(i), std::move(lent.at(i)));
        }
        std::vector<ElementNote> notes;
        flatten(result, &notes);
        // Hand-overs and qid links go from the last element to the first, because one
        // element can change another's record. Without them (almost every pass) each
        // element meets only its own record, which is then done while building its live
        // item, when element and record are at hand anyway.
        const bool linked = crossLinked(result, notes);
        if (linked) {
            for (int i = 0; i < result.size(); ++i) {
                giveBack(result.keyAt(i), result.at(i), false);
                prepareElement(result.at(i));
            }
            handOverAndLink(result, notes);
        }
        // Each source item is brought up to date just before its element becomes a live
        // item.
        alignSource(m_trees.source, result);
        m_sourceIsThisPoll = true;
        buildLiveItems(result, linked ? nullptr : &notes);
    }

    // Whether a record may have changed: only kept-tail merges, which build the head
    // alone, answer false with certainty.
    bool recordsMayHaveChanged() const { return m_recordsChanged || !m_outcome.tailKept; }

    // Also when the pass failed: the records created so far go into the store, and a
    // pending purge is not left waiting. The purge drops records against this poll's
    // list only; when the merge failed before that list was in place, it drops nothing.
    void finish()
    {
        m_batch.commit();
        if (m_store.PurgePending.load()) {
            if (m_sourceIsThisPoll)
                m_outcome.purged = m_store.purgeRecords(m_held);
            m_store.PurgePending = false;
        }
    }

private:
    // Whether a full merge would carry every item of the tail over from the last list
    // unchanged, in place: the last list, the source list and the head plus tail list
    // name the same downloads in the same order; each tail item's stamp still combines
    // its element's digest with its record's stamp (so neither changed since it was
    // built, and it is not running: running items carry no stamp); and nothing links one
    // download to another (no qid counts, no follower in the head; a linked tail item
    // would have been built without a stamp, since the list held the same downloads), nor
    // is any download in both the head and the tail.
    // While the last merge's tail seal holds, that merge proved it for the source items,
    // and a retired item with a source item's name and stamp is proven with it. A retired
    // list built in the seal's chain and untouched since was proven whole.
    bool tailKeepable(const JsonNode &result)
    {
        if (m_store.PurgePending.load() || !m_store.qidCounts().counts.empty())
            return false;
        const JsonNode *active = result.find("aria2.tellActive");
        if (result.size() != 1 || !active || !active->isArray())
            return false;
        int length = active->size();
        for (const JsonNode *section : m_hooks.tail)
            length += section->size();
        const JsonNode &retired = m_retired;
        const JsonNode &source = m_trees.source;
        if (retired.size() != length || source.size() != length)
            return false;
        int at = 0;
        for (int i = 0; i < active->size(); ++i, ++at) {
            const JsonNode &e = active->at(i);
            if (!e.isObject())
                return false;
            const std::array<int, ElementFieldCount> pos = kElementSweep.locate(e);
            if (pos[EGid] < 0 || pos[EFollowedBy] >= 0 || pos[EFollowing] >= 0)
                return false;
            const JsonNode &gid = e.at(pos[EGid]);
            if (!gid.isString() || retired.keyAt(at) != gid.str() || source.keyAt(at) != gid.str())
                return false;
            // A download listed twice would have its one record changed under its tail item.
            for (const JsonNode *section : m_hooks.tail)
                if (section->indexOf(gid.str()) >= 0)
                    return false;
        }
        if (m_tailSealHolds && m_retiredInChain)
            return true;
        if (m_tailSealHolds) {
            for (; at < length; ++at) {
                const std::uint64_t stamp = source.at(at).stamp();
                if (!stamp || retired.at(at).stamp() != stamp || retired.keyAt(at) != source.keyAt(at))
                    return false;
            }
            return true;
        }
        for (const JsonNode *section : m_hooks.tail) {
            for (int i = 0; i < section->size(); ++i, ++at) {
                const std::string_view gid = section->keyAt(i);
                if (retired.keyAt(at) != gid || source.keyAt(at) != gid)
                    return false;
                const JsonNode *record = m_batch.find(gid);
                const std::uint64_t recordStamp = record ? record->stamp() : 0;
                if (!recordStamp)
                    return false;
                const std::uint64_t itemStamp = CombineDigests(section->at(i).digest(), recordStamp);
                if (retired.at(at).stamp() != itemStamp || source.at(at).stamp() != itemStamp)
                    return false;
            }
        }
        return true;
    }

    // The head merged as usual; the tail's items taken over from the last list, which
    // is what carryOver() would do for each of them.
    void runKeepingTail(JsonNode &result)
    {
        std::vector<ElementNote> notes;
        flatten(result, &notes);
        // The last list becomes this one: its tail stays where it is, its head's items
        // make way for the new elements and are kept aside for the usual carry-over.
        const int head = result.size();
        JsonNode list = std::move(m_retired);
        JsonNode oldHead = JsonNode::object();
        oldHead.reserve(head);
        for (int i = 0; i < head; ++i) {
            oldHead.add(std::as_const(list).keyAt(i), std::move(list.at(i)));
            list.at(i) = std::move(result.at(i));
        }
        m_retired = std::move(oldHead);
        result = std::move(list);
        // A carried item's download forgets its speed samples; few downloads hold any.
        SpeedSamples &speeds = m_store.speedSamples();
        std::vector<std::string> resting;
        for (const std::string &gid : speeds.heldGids())
            for (const JsonNode *section : m_hooks.tail)
                if (section->indexOf(gid) >= 0)
                    resting.push_back(gid);
        for (const std::string &gid : resting)
            speeds.reset(gid);
        // Nothing was lent: nothing goes back.
        m_returnNothing = true;
        m_sourceIsThisPoll = true;
        m_outcome.tailKept = true;
        m_outcome.tailKeptBySeal = m_tailSealHolds;
        m_outcome.tailKeptByChain = m_tailSealHolds && m_retiredInChain;
        buildLiveItems(result, &notes, head);
    }

    // Puts the element as received where the caller wants it back (see MergeHooks).
    void giveBack(std::string_view gid, JsonNode &e, bool move)
    {
        if (!m_hooks.returned || m_returnNothing)
            return;
        if (move)
            m_hooks.returned->add(gid, std::move(e));
        else
            m_hooks.returned->add(gid, std::as_const(e));
    }

    void raiseNotice(const std::string &ntitle)
    {
        m_outcome.notify = true;
        m_outcome.noticeTitle = kNoticeTitle;
        m_outcome.noticeText = QString::fromStdString(ntitle) + kNoticeSuffix;
    }

    // Whether an element can reach beyond its own record: a hand-over, or a record
    // (already there, or getting its qid in this pass) that follows a listed download.
    bool crossLinked(const JsonNode &list, const std::vector<ElementNote> &notes) const
    {
        GidMap<int> following;
        for (const ElementNote &n : notes) {
            if (n.followedBy)
                return true;
            if (!n.following.empty())
                following.emplace(n.following, 0);
        }
        const QidCounts &qids = m_store.qidCounts();
        if (following.empty() && qids.counts.empty())
            return false;
        for (int i = 0; i < list.size(); ++i) {
            const std::string_view gid = list.keyAt(i);
            if (qids.any(gid) || following.find(gid) != following.end())
                return true;
        }
        return false;
    }

    // Records of all elements, from the last element to the first: followers take the
    // name of the download they follow; a finished metadata download hands its record
    // over to its followers and leaves the list; the others note whom they follow.
    void handOverAndLink(JsonNode &list, std::vector<ElementNote> &notes)
    {
        std::vector<bool> handedOver(std::size_t(list.size()), false);
        bool anyHandedOver = false;
        for (int i = list.size() - 1; i >= 0; --i) {
            const std::string gid(list.keyAt(i));
            JsonNode &e = list.at(i);
            m_batch.adoptFollowers(gid);
            JsonNode *record = m_batch.find(gid);
            attachRecordFields(e, record);
            const ElementNote &note = notes[std::size_t(i)];
            if (note.followedBy) {
                m_outcome.handedOver.push_back(QString::fromStdString(gid));
                if (record) {
                    for (const std::string &f : followerGids(*e.find("followedBy")))
                        m_batch.copyMissing(*record, m_batch.obtain(f));
                    // The record is deleted below, so the notice names no title.
                    raiseNotice({});
                }
                m_batch.erase(gid);
                handedOver[std::size_t(i)] = true;
                anyHandedOver = true;
            } else if (record) {
                m_batch.setQid(*record, note.following);
            }
        }
        if (!anyHandedOver)
            return;
        JsonNode kept = JsonNode::object();
        kept.reserve(list.size());
        for (int i = 0; i < list.size(); ++i)
            if (!handedOver[std::size_t(i)])
                kept.add(list.keyAt(i), std::move(list.at(i)));
        list = std::move(kept);
    }

    // The live items, first to last, each after its source item. With `notes` each
    // element's own record work comes first, and what did not change since the last
    // passes is carried over.
    // The items from `kept` on are in place already.
    void buildLiveItems(JsonNode &list, const std::vector<ElementNote> *notes, int kept = -1)
    {
        JsonNode &source = m_trees.source;
        LiveItemBuilder builder(NowText(QStringLiteral("yyyy-mm-dd")).toStdString());
        const int end = kept < 0 ? list.size() : kept;
        int i = 0;
        for (; i < end; ++i) {
            if (m_hooks.shouldStop ? m_hooks.shouldStop() : AppClosing()) {
                m_outcome.stoppedEarly = true;
                break;
            }
            const std::string_view gid = list.keyAt(i);
            // The item of that gid in the list the last publish replaced: usually at the
            // same position, else found by name.
            const bool inPlace = i < m_retired.size() && m_retired.keyAt(i) == gid;
            JsonNode *old = inPlace ? &m_retired.at(i) : retiredElsewhere(gid);
            if (notes && old && carryOver(list.at(i), *old, i, gid, (*notes)[std::size_t(i)]))
                continue;
            // The old item goes now, so that the new one is built from the storage just
            // given back, still in the caches.
            if (inPlace)
                *old = JsonNode();
            JsonNode &e = list.at(i);
            if (!notes) {
                SyncNode(source.at(i), e);
                source.at(i).setStamp(0);
                JsonNode &record = m_batch.obtain(gid);
                noteBuilt(builder, builder.build(e, record, m_store.speedSamples()), gid);
                continue;
            }
            const ElementNote &note = (*notes)[std::size_t(i)];
            giveBack(gid, e, false);
            const JsonNode *known = m_batch.find(gid);
            const std::uint64_t recordStamp = known ? known->stamp() : 0;
            const std::uint64_t itemStamp = recordStamp ? CombineDigests(note.digest, recordStamp) : 0;
            prepareElement(e);
            const bool qidChanged = ownRecordStep(e, gid, note);
            SyncNode(source.at(i), e);
            source.at(i).setStamp(itemStamp);
            JsonNode &record = m_batch.obtain(gid);
            const LiveItemBuilder::Notes built = builder.build(e, record, m_store.speedSamples());
            // A record left as it was keeps its stamp; any other gets a new one.
            const bool recordKept = recordStamp && !qidChanged && !built.recordChanged;
            record.setStamp(recordKept ? recordStamp : m_store.newStamp());
            m_recordsChanged |= !recordKept;
            // A running download's item also depends on its speed samples: never carried.
            if (!note.live)
                e.setStamp(itemStamp);
            noteBuilt(builder, built, gid);
        }
        if (i == end && kept >= 0) {
            m_outcome.items += list.size() - kept;
            return;
        }
        // Elements not reached stay as they are, and the source list gets them too.
        for (; i < end; ++i) {
            if (notes) {
                giveBack(list.keyAt(i), list.at(i), false);
                prepareElement(list.at(i));
                ownRecordStep(list.at(i), list.keyAt(i), (*notes)[std::size_t(i)]);
            }
            SyncNode(source.at(i), list.at(i));
            source.at(i).setStamp(0);
        }
    }

    void noteBuilt(const LiveItemBuilder &builder, const LiveItemBuilder::Notes &built, std::string_view gid)
    {
        ++m_outcome.items;
        if (built.finishedNow)
            raiseNotice(builder.ntitle());
        if (built.finishedNow && !builder.isBittorrent() && !builder.mainPath().empty())
            m_outcome.finishedFiles.append({QString::fromUtf8(gid.data(), qsizetype(gid.size())),
                                            QString::fromStdString(builder.recordUri()),
                                            QString::fromStdString(builder.mainPath()),
                                            QString::fromStdString(builder.dir())});
        if (built.isDone && m_store.firstFinishSeen(m_held, gid)) {
            HideFile(QString::fromStdString(builder.aria2Path()));
            HideFile(QString::fromStdString(builder.torrentPath()));
            HideFile(QString::fromStdString(builder.torrent2Path()));
        }
    }

    JsonNode *retiredElsewhere(std::string_view gid)
    {
        const int pos = std::as_const(m_retired).indexOf(gid);
        return pos < 0 ? nullptr : &m_retired.at(pos);
    }

    // An element that equals the one of the last passes, of a download that is not
    // running and whose record nobody changed since, would be built into the very item
    // the list had then, and would leave its source item and record as they are. Such an
    // item is taken over from the retired list instead: its stamp, and the source item's,
    // are the digest of the element combined with the stamp its record had, and any
    // change made to either since cleared the stamp.
    bool carryOver(JsonNode &e, JsonNode &old, int i, std::string_view gid, const ElementNote &note)
    {
        if (note.live)
            return false;
        const JsonNode *record = m_batch.find(gid);
        const std::uint64_t recordStamp = record ? record->stamp() : 0;
        if (!recordStamp)
            return false;
        const std::uint64_t itemStamp = CombineDigests(note.digest, recordStamp);
        if (old.stamp() != itemStamp || std::as_const(m_trees.source).at(i).stamp() != itemStamp)
            return false;
        // What the item's build does besides: a download that is not running forgets its
        // speed samples. (A finished one had its leftovers hidden when the item was built.)
        m_store.speedSamples().reset(gid);
        giveBack(gid, e, true);
        e = std::move(old);
        ++m_outcome.items;
        return true;
    }

    // The record work of an element that meets no other record; true when it changed
    // the record.
    bool ownRecordStep(JsonNode &e, std::string_view gid, const ElementNote &note)
    {
        JsonNode *record = m_batch.find(gid);
        attachRecordFields(e, record);
        return record && m_batch.setQid(*record, note.following);
    }

    DownloadStore &m_store;
    const DownloadStore::Lock &m_held;
    const DownloadStore::Trees &m_trees;
    const MergeHooks &m_hooks;
    MergeOutcome &m_outcome;
    JsonNode &m_retired;
    const bool m_tailSealHolds;
    const bool m_retiredInChain;
    RecordBatch m_batch;
    bool m_recordsChanged = false;  // a record built with element notes got a new stamp
    bool m_sourceIsThisPoll = false;  // DataSourceList holds this poll's downloads
    bool m_returnNothing = false;     // the caller lent no element of this list
};

} // namespace

void FlattenStatusResult(JsonNode &result)
{
    flatten(result, nullptr);
}

MergeOutcome MergeStatus(JsonNode &result, DownloadStore &store, const MergeHooks &hooks)
{
    // What the last publish replaced is taken over or freed here, on the worker, not on
    // the UI thread.
    JsonNode retired = store.takeRetired();

    MergeOutcome outcome;
    {
        const auto guard = store.lock();
        const DownloadStore::Trees trees = store.trees();
        // Read before the merge touches anything; a merge that ends otherwise than by
        // keeping the tail leaves no seal.
        std::vector<std::uint64_t> sections;
        for (const JsonNode *section : hooks.tail)
            sections.push_back(section->stamp());
        const std::uint64_t recordsStamp = trees.records.stamp();
        bool recordsChanged = true;
        DownloadStore::TailSeal &seal = store.tailSeal();
        const bool sectionsStamped =
            !sections.empty() && std::find(sections.begin(), sections.end(), 0) == sections.end();
        const bool sealHolds = sectionsStamped && seal.records && recordsStamp == seal.records
                               && trees.source.stamp() == seal.source && sections == seal.sections;
        const std::uint64_t chain = sealHolds ? seal.chain : 0;
        bool retiredInChain = false;
        for (const DownloadStore::PublishedList &list : store.publishedLists())
            retiredInChain |= chain && retired.stamp() && list.stamp == retired.stamp() && list.chain == chain;
        seal = {};
        {
            Merge merge(store, guard, trees, hooks, outcome, retired, sealHolds, retiredInChain);
            try {
                merge.run(result);
            } catch (...) {
                merge.finish();
                throw;
            }
            merge.finish();
            recordsChanged = merge.recordsMayHaveChanged();
        }
        // A merge that kept the tail changed no record or source item of it: what it
        // proved holds until one of the containers is touched. When it changed no record
        // at all, the records keep the stamp they had, which the save test may know.
        if (outcome.tailKept && !outcome.stoppedEarly && sectionsStamped) {
            seal.records = recordsStamp && !recordsChanged ? recordsStamp : store.newStamp();
            trees.records.setStamp(seal.records);
            seal.source = store.newStamp();
            trees.source.setStamp(seal.source);
            seal.sections = std::move(sections);
            seal.chain = chain ? chain : store.newStamp();
        }
    }
    // aria2 is called without the lock, which the UI may want meanwhile.
    if (hooks.removeFinished)
        for (const QString &gid : std::as_const(outcome.handedOver))
            hooks.removeFinished(gid);
    return outcome;
}
