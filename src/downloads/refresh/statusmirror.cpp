/*
 * Maintains a local picture of aria2's three download lists so that most of a full poll can be
 * skipped. setAll seeds it with gids and counts, and giveBack fills in the objects once the merge
 * has finished with them. After that, applyPass applies the small answers and names the lists it
 * could not work out, which the caller supplies through setWaiting, setStopped or appendStopped
 * before lending the objects out again. While objects are lent the mirror is not valid, and a pass
 * in that time drops it back to needing a full poll.
 */
#include "statusmirror.h"

#include <algorithm>
#include <atomic>

namespace {

std::string gidOf(const JsonNode &status)
{
    const JsonNode *gid = status.find("gid");
    return gid ? gid->toStdString() : std::string();
}

// A missing or malformed answer reads as an empty list. The static node lets the function return a
// reference in that case too.
const JsonNode &listIn(const JsonNode &results, std::string_view method)
{
    static const JsonNode empty = JsonNode::array();
    const JsonNode *list = results.find(method);
    return list && list->isArray() ? *list : empty;
}

JsonNode arrayOf(const JsonNode &section)
{
    JsonNode out = JsonNode::array();
    out.reserve(section.size());
    for (int i = 0; i < section.size(); ++i)
        out.append(section.at(i));
    return out;
}

} // namespace

StatusMirror::Counts StatusMirror::Counts::fromGlobalStat(const JsonNode &stat)
{
    Counts c;
    if (!stat.isObject())
        return c;
    const auto read = [&stat](std::string_view name) -> std::int64_t {
        const JsonNode *v = stat.find(name);
        // A missing field becomes -1, which makes known() false, so incomplete counts are never
        // taken for zero.
        return v ? v->toInt(-1) : -1;
    };
    c.waiting = read("numWaiting");
    c.stopped = read("numStopped");
    c.stoppedTotal = read("numStoppedTotal");
    return c;
}

void StatusMirror::invalidate()
{
    m_valid = false;
    // With the flag cleared, a giveBack that arrives later does nothing and cannot put old objects
    // into the emptied sections.
    m_lent = false;
    m_changed = true;
    m_active = JsonNode::array();
    m_activeDigest = 0;
    m_waiting = JsonNode::object();
    m_stopped = JsonNode::object();
    m_counts = {};
}

JsonNode StatusMirror::byGid(const JsonNode &list)
{
    JsonNode out = JsonNode::object();
    out.reserve(list.size());
    for (int i = 0; i < list.size(); ++i)
        if (list.at(i).isObject())
            out.add(gidOf(list.at(i)), list.at(i));
    return out;
}

void StatusMirror::removeFrom(JsonNode &section, const std::unordered_set<std::string> &gids)
{
    // Looked up by name: a pass names a few gids, the section may hold thousands.
    for (const std::string &gid : gids)
        if (const int at = std::as_const(section).indexOf(gid); at >= 0)
            section.removeAt(at);
}

// The gids of `list`, each with a null value.
JsonNode StatusMirror::gidsOf(const JsonNode &list)
{
    JsonNode out = JsonNode::object();
    out.reserve(list.size());
    for (int i = 0; i < list.size(); ++i)
        if (list.at(i).isObject())
            out.add(gidOf(list.at(i)), JsonNode());
    return out;
}

void StatusMirror::setAll(const JsonNode &results, Counts counts)
{
    m_active = listIn(results, "aria2.tellActive");
    m_activeDigest = m_active.digest();
    // Just the gids are kept, in aria2's order, each with a null placeholder. The caller still
    // owns the objects, and takeBack later fills the null slots.
    m_waiting = gidsOf(listIn(results, "aria2.tellWaiting"));
    m_stopped = gidsOf(listIn(results, "aria2.tellStopped"));
    m_counts = counts;
    // Without usable counts the next pass would have nothing to compare with, so the mirror stays
    // invalid.
    m_valid = counts.known();
    m_lent = true;
    m_changed = true;
}

// Moves the values out but leaves the names and their order in the section, which is how takeBack
// knows where each object belongs.
JsonNode StatusMirror::lend(JsonNode &section)
{
    JsonNode out = JsonNode::array();
    out.reserve(section.size());
    for (int i = 0; i < section.size(); ++i)
        out.append(std::move(section.at(i)));
    return out;
}

JsonNode StatusMirror::lendResults()
{
    JsonNode out = activeResults();
    JsonNode tail = lendTail();
    for (int i = 0; i < tail.size(); ++i)
        out.add(tail.keyAt(i), std::move(tail.at(i)));
    return out;
}

JsonNode StatusMirror::activeResults() const
{
    JsonNode out = JsonNode::object();
    out.add("aria2.tellActive", m_active);
    return out;
}

JsonNode StatusMirror::lendTail()
{
    JsonNode out = JsonNode::object();
    out.add("aria2.tellWaiting", lend(m_waiting));
    out.add("aria2.tellStopped", lend(m_stopped));
    m_lent = true;
    return out;
}

void StatusMirror::stampTail()
{
    // Unique across mirrors: a section of another mirror never takes a known mark.
    static std::atomic<std::uint64_t> last{0};
    // A section that still has its mark keeps it, since that is what tells a merge it did not
    // change. Counting starts at 1 because 0 means unmarked.
    for (JsonNode *section : {&m_waiting, &m_stopped})
        if (!section->stamp())
            section->setStamp(++last);
}

bool StatusMirror::takeBack(JsonNode &section, JsonNode &returned)
{
    for (int i = 0; i < section.size(); ++i) {
        // Slots that hold a value were not lent or have been refilled, so they are left alone. The
        // const access reads the slot without asking for a writable node.
        if (!std::as_const(section).at(i).isNull())
            continue;
        JsonNode *back = returned.find(section.keyAt(i));
        if (!back)
            return false;
        section.at(i) = std::move(*back);
    }
    return true;
}

void StatusMirror::giveBack(JsonNode &returned)
{
    if (!m_lent)
        return;
    m_lent = false;
    // One lent gid missing from the returned objects leaves a hole that cannot be filled, so the
    // whole mirror is dropped and a full poll follows.
    if (!takeBack(m_waiting, returned) || !takeBack(m_stopped, returned))
        invalidate();
}

// Works in a fixed order: drop the gids that moved, check the list lengths against the new counts,
// and store the counts and the active list last, because the checks need the previous ones.
StatusMirror::Fetch StatusMirror::applyPass(JsonNode active, const JsonNode &notified, Counts counts)
{
    Fetch fetch;
    // The Fetch returned here is empty although nothing was applied, so the caller has to look at
    // valid() and not just at any().
    if (!m_valid || m_lent || !counts.known()) {
        m_valid = false;
        return fetch;
    }

    // A download is in one list only: the active ones leave the others, and so do the
    // ones aria2 forgot.
    std::unordered_set<std::string> gone;
    for (int i = 0; i < active.size(); ++i)
        gone.insert(gidOf(std::as_const(active).at(i)));
    std::unordered_set<std::string> leftQueue;
    for (int i = 0; i < notified.size(); ++i) {
        m_changed = true;
        const std::string gid(notified.keyAt(i));
        const JsonNode &status = notified.at(i);
        // A null answer means aria2 no longer knows the gid, so it leaves the waiting and the
        // stopped list alike.
        if (!status.isObject()) {
            gone.insert(gid);
            continue;
        }
        const std::string state = status.text("status").toStdString();
        if (state == "waiting" || state == "paused")
            fetch.waiting = true;  // where in the queue it went, no answer tells
        else if (state != "active")
            leftQueue.insert(gid);  // stopped: it arrives with the stopped list's tail
    }
    const int waitingBefore = m_waiting.size();
    removeFrom(m_waiting, gone);
    // These gids leave the waiting list only. If the stopped list already has one, its entry
    // stays.
    removeFrom(m_waiting, leftQueue);
    removeFrom(m_stopped, gone);
    if (m_waiting.size() != waitingBefore)
        m_changed = true;

    // Catches queue changes that no notification named. It works above the cap too: when a full
    // list of ListCap loses an entry, it is one short of the expected length and is fetched again.
    if (m_waiting.size() != std::min<std::int64_t>(counts.waiting, ListCap))
        fetch.waiting = true;

    // The stopped list only grows at its end, and numStoppedTotal counts each stop: when
    // both grew alike, the new entries are the tail; anything else (a result removed,
    // the oldest dropped at aria2's limit) takes the whole list.
    const std::int64_t grown = counts.stopped - m_counts.stopped;
    const std::int64_t stops = counts.stoppedTotal - m_counts.stoppedTotal;
    // Compares the length after the removals above with the previous count, so taking a gid out of
    // the stopped list also forces a full fetch.
    const bool sizeHolds = m_stopped.size() == std::min<std::int64_t>(m_counts.stopped, ListCap);
    if (grown == 0 && stops == 0 && sizeHolds) {
        // unchanged
    } else if (grown > 0 && grown == stops && sizeHolds) {
        // With 5 stopped before and 7 now, and the total up by 2 as well, entries 5 and 6 are
        // fetched. Once the previous count has reached ListCap, new entries lie beyond what the
        // mirror holds and nothing is fetched.
        if (m_counts.stopped < ListCap) {
            fetch.stoppedFrom = int(m_counts.stopped);
            fetch.stoppedCount = int(std::min<std::int64_t>(grown, ListCap - m_counts.stopped));
        }
    } else {
        // One result removed and another finished gives grown 0 but stops 1: the length is the
        // same while the content is not.
        fetch.allStopped = true;
    }
    m_counts = counts;

    const std::uint64_t digest = active.digest();
    // The digest spares a comparison of the two trees, and the size is a cheap second check.
    if (digest != m_activeDigest || active.size() != m_active.size())
        m_changed = true;
    m_active = std::move(active);
    m_activeDigest = digest;
    return fetch;
}

void StatusMirror::setWaiting(const JsonNode &list)
{
    m_waiting = byGid(list);
    m_changed = true;
}

void StatusMirror::setStopped(const JsonNode &list)
{
    m_stopped = byGid(list);
    m_changed = true;
}

void StatusMirror::appendStopped(const JsonNode &tail)
{
    for (int i = 0; i < tail.size() && m_stopped.size() < ListCap; ++i) {
        if (!tail.at(i).isObject())
            continue;
        const std::string gid = gidOf(tail.at(i));
        // Removing first moves a gid that is already listed to the end, where its newest stop
        // belongs, instead of listing it twice.
        m_stopped.remove(gid);
        m_stopped.add(gid, tail.at(i));
    }
    m_changed = true;
}

std::int64_t StatusMirror::unlisted() const
{
    if (!m_counts.known())
        return 0;
    // Each list is clamped by itself, so one that is longer than its count cannot hide downloads
    // missing from the other: 1200 waiting with 1000 listed adds 200.
    return std::max<std::int64_t>(0, m_counts.waiting - m_waiting.size())
           + std::max<std::int64_t>(0, m_counts.stopped - m_stopped.size());
}

// Reading clears the flag, so a change is reported to one caller only.
bool StatusMirror::takeChanged()
{
    const bool changed = m_changed;
    m_changed = false;
    return changed;
}

// Call this while nothing is lent, because lent slots have no objects to copy.
JsonNode StatusMirror::results() const
{
    JsonNode out = JsonNode::object();
    out.add("aria2.tellActive", m_active);
    out.add("aria2.tellWaiting", arrayOf(m_waiting));
    out.add("aria2.tellStopped", arrayOf(m_stopped));
    return out;
}
