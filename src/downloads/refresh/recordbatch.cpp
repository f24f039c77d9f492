/*
 * Gathers the records a pass adds and puts them into the records object in one go. obtain() keeps
 * new records in m_fresh, lookups try those before the stored ones, and commit() rebuilds the
 * object once with the new ones in front. QidCounts tells how many records name a gid as their
 * "qid", so adoptFollowers() can skip its scan; a record's "qid" must therefore change only
 * through the batch's methods. The destructor commits, so the records and the counts must outlive
 * the batch.
 */
#include "recordbatch.h"

#include <algorithm>
#include <utility>

namespace {

std::string qidOf(const JsonNode &record)
{
    const JsonNode *q = record.isObject() ? record.find("qid") : nullptr;
    if (!q)
        return {};
    return q->isString() ? std::string(q->str()) : q->toStdString();
}

} // namespace

void QidCounts::rebuild(const JsonNode &records)
{
    // `valid` is set last, after every record is counted. Records without a qid are passed over by
    // add().
    counts.clear();
    for (int i = 0; i < records.size(); ++i)
        add(qidOf(records.at(i)), +1);
    valid = true;
}

void QidCounts::add(std::string_view qid, int delta)
{
    if (qid.empty())
        return;
    auto it = counts.find(qid);
    if (it == counts.end())
        it = counts.emplace(std::string(qid), 0).first;
    // A count that reaches 0 is erased, so the table lists only qids in use. Taking away a qid
    // that was never counted leaves no negative entry behind.
    it->second += delta;
    if (it->second <= 0)
        counts.erase(it);
}

RecordBatch::RecordBatch(JsonNode &records, QidCounts &qids) : m_records(records), m_qids(qids)
{
    if (!m_records.isObject())
        m_records = JsonNode::object();
    // The counts belong to the caller and carry over from batch to batch; the full count is made
    // only when they are not valid.
    if (!m_qids.valid)
        m_qids.rebuild(m_records);
}

RecordBatch::~RecordBatch()
{
    commit();
}

void RecordBatch::countQid(const JsonNode &record, int delta)
{
    m_qids.add(qidOf(record), delta);
}

long RecordBatch::freshPos(std::string_view gid) const
{
    if (m_freshByName.empty())
        return -1;
    const auto it = m_freshByName.find(gid);
    // The newest live one stands in front of the others.
    return it == m_freshByName.end() || it->second.empty() ? -1 : long(it->second.back());
}

void RecordBatch::indexFresh(std::size_t pos)
{
    std::vector<std::size_t> &list = m_freshByName[m_fresh[pos].name];
    // Positions stay in rising order, so the last is the newest. A renamed older record has to
    // slot in: 3 put into a list holding 5 gives 3, 5, and freshPos() still answers 5.
    list.insert(std::upper_bound(list.begin(), list.end(), pos), pos);
}

void RecordBatch::unindexFresh(std::size_t pos)
{
    // Looks the record up by its current name, so this has to run before the name changes.
    const auto it = m_freshByName.find(m_fresh[pos].name);
    if (it == m_freshByName.end())
        return;
    std::vector<std::size_t> &list = it->second;
    list.erase(std::remove(list.begin(), list.end(), pos), list.end());
    if (list.empty())
        m_freshByName.erase(it);
}

JsonNode *RecordBatch::find(std::string_view gid)
{
    const long pos = freshPos(gid);
    // A pointer to a fresh record goes stale at commit(), which moves the record out and clears
    // the list.
    return pos >= 0 ? &m_fresh[std::size_t(pos)].record : m_records.find(gid);
}

JsonNode &RecordBatch::obtain(std::string_view gid)
{
    if (JsonNode *rec = find(gid))
        return *rec;
    // Nothing is counted here, because an empty record has no qid yet.
    m_fresh.push_back(Fresh{std::string(gid), JsonNode::object()});
    indexFresh(m_fresh.size() - 1);
    return m_fresh.back().record;
}

void RecordBatch::erase(std::string_view gid)
{
    // A fresh record is only marked dead. Removing it would shift the positions m_freshByName
    // holds for those behind it. An older record of the same name, if there is one, is found from
    // then on.
    if (const long fresh = freshPos(gid); fresh >= 0) {
        Fresh &f = m_fresh[std::size_t(fresh)];
        countQid(f.record, -1);
        f.dead = true;
        unindexFresh(std::size_t(fresh));
        return;
    }
    const int pos = m_records.indexOf(gid);
    if (pos < 0)
        return;
    // The qid is read from the record, so the count is lowered before the record goes.
    countQid(m_records.at(pos), -1);
    m_records.removeAt(pos);
}

void RecordBatch::adoptFollowers(std::string_view gid)
{
    if (!m_qids.any(gid))
        return;
    // Rare (a metadata download still listed after its follower took over): a scan is fine.
    for (int i = 0; i < m_records.size(); ++i)
        if (m_records.keyAt(i) != gid && qidOf(m_records.at(i)) == gid)
            m_records.rename(i, gid);
    // A record "b" whose qid is "a" is renamed to "a" when called with "a". Its qid stays as it
    // is, so the counts need no change.
    for (std::size_t i = 0; i < m_fresh.size(); ++i) {
        Fresh &f = m_fresh[i];
        if (!f.dead && f.name != gid && qidOf(f.record) == gid) {
            unindexFresh(i);
            f.name = std::string(gid);
            indexFresh(i);
        }
    }
}

bool RecordBatch::setQid(JsonNode &record, std::string_view qid)
{
    if (const JsonNode *q = std::as_const(record).find("qid"); q && q->isString() && q->str() == qid)
        return false;
    // The old qid is counted out while the record still holds it, and the new one in once it is
    // set. Swapping these steps would count the wrong value.
    countQid(record, -1);
    record.set("qid", JsonNode(qid));
    countQid(record, +1);
    return true;
}

void RecordBatch::copyMissing(const JsonNode &from, JsonNode &to)
{
    if (&from == &to || !from.isObject())
        return;
    // The copy may bring in a "qid", so the target is counted out before and in again after.
    // Members it already has keep their values.
    countQid(to, -1);
    for (int i = 0; i < from.size(); ++i)
        if (!to.contains(from.keyAt(i)))
            to.add(from.keyAt(i), from.at(i));
    countQid(to, +1);
}

void RecordBatch::commit()
{
    // If no live record was added, the rebuild is skipped and the object stays as it is.
    const bool anyFresh =
        std::any_of(m_fresh.begin(), m_fresh.end(), [](const Fresh &f) { return !f.dead; });
    if (anyFresh) {
        JsonNode merged = JsonNode::object();
        merged.reserve(int(m_fresh.size()) + m_records.size());
        // Backwards, so the newest comes first: stored X, Y with A and then B added become B, A,
        // X, Y.
        for (auto it = m_fresh.rbegin(); it != m_fresh.rend(); ++it)
            if (!it->dead)
                merged.add(it->name, std::move(it->record));
        for (int i = 0; i < m_records.size(); ++i)
            merged.add(m_records.keyAt(i), std::move(m_records.at(i)));
        m_records = std::move(merged);
    }
    // Leaves the batch empty, so the commit() of the destructor does nothing after an earlier
    // explicit one.
    m_fresh.clear();
    m_freshByName.clear();
}
