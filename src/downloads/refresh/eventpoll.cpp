/*
 * Keeps the status mirror in step with aria2 at the cost of one or two requests a pass. A short
 * pass feeds its answers to the mirror, which says what lists it still needs; a second request
 * fetches those. When a request fails, the mirror is invalidated and the next pass polls in full;
 * when an answer arrives but cannot be used, the full poll follows at once. prepareMerge() then
 * connects the mirror to the merge of the pass's results.
 */
#include "eventpoll.h"

#include "aria2/aria2client.h"

#include <QElapsedTimer>

namespace {

// The answer at `i` of the last request of `count` calls (one call goes alone, more as a
// multicall): its value, or null for a failed call.
JsonNode answerAt(Aria2Client &z, int i, int count)
{
    const JsonNode *all = z.lastResponse().find("result");
    if (all && count == 1)
        return *all;
    // In a multicall each good answer comes wrapped in an array of one element, while a failed
    // call leaves an error object. Anything not of that shape therefore reads as null, which
    // callers detect with isArray() or known().
    if (!all || !all->isArray() || i >= all->size())
        return {};
    const JsonNode &one = all->at(i);
    return one.isArray() && one.size() == 1 ? one.at(0) : JsonNode();
}

} // namespace

bool EventPoll::exec(Aria2Client &z, Outcome &out)
{
    QElapsedTimer clock;
    clock.start();
    const bool ok = z.Exec();
    // Added up rather than assigned, because a pass may send a second request.
    out.requestNs += clock.nsecsElapsed();
    return ok;
}

EventPoll::Outcome EventPoll::fullPass(Aria2Client &z)
{
    Outcome out;
    out.full = true;
    out.requests = 1;
    z.getGlobalStat();
    z.tellActive();
    z.tellWaiting(0, StatusMirror::ListCap);
    z.tellStopped(0, StatusMirror::ListCap);
    out.ok = exec(z, out);
    if (!out.ok) {
        m_mirror.invalidate();
        return out;
    }
    JsonNode &results = z.results();
    const JsonNode *stat = results.find("aria2.getGlobalStat");
    // `stat` points into `results`, so the counts are read before the member is removed. What
    // remains are the three lists the mirror takes.
    const StatusMirror::Counts counts = StatusMirror::Counts::fromGlobalStat(stat ? *stat : JsonNode());
    results.remove("aria2.getGlobalStat");
    m_mirror.setAll(results, counts);
    // The answer is not used: out.changed keeps its default of true, so every successful full pass
    // counts as changed.
    m_mirror.takeChanged();
    out.results = std::move(results);
    return out;
}

EventPoll::Outcome EventPoll::pass(Aria2Client &z, const QSet<QString> &gids, bool full)
{
    if (full || !m_mirror.valid())
        return fullPass(z);

    Outcome out;
    out.requests = 1;
    z.getGlobalStat();
    z.tellActive();
    // Fixes one order for the calls and their answers: the gid at position i is answered at 2 + i,
    // behind getGlobalStat and tellActive. Three gids make five calls, with their answers at 2 to
    // 4.
    const QStringList named(gids.begin(), gids.end());
    for (const QString &gid : named)
        z.tellStatus(gid);
    const int calls = 2 + int(named.size());
    if (!exec(z, out)) {
        m_mirror.invalidate();
        return out;
    }
    const StatusMirror::Counts counts = StatusMirror::Counts::fromGlobalStat(answerAt(z, 0, calls));
    JsonNode active = answerAt(z, 1, calls);
    JsonNode notified = JsonNode::object();
    for (int i = 0; i < named.size(); ++i)
        notified.add(named[i].toStdString(), answerAt(z, 2 + i, calls));
    if (!counts.known() || !active.isArray()) {
        m_mirror.invalidate();
        return fullPass(z);
    }

    const StatusMirror::Fetch fetch = m_mirror.applyPass(std::move(active), notified, counts);
    if (fetch.any()) {
        ++out.requests;
        // The stopped list counts once, whether read whole or in part. With both lists asked for,
        // waiting is answer 0 and stopped answer 1; a single list is sent alone and is answer 0.
        const int more = int(fetch.waiting) + int(fetch.allStopped || fetch.stoppedCount > 0);
        if (fetch.waiting)
            z.tellWaiting(0, StatusMirror::ListCap);
        if (fetch.allStopped)
            z.tellStopped(0, StatusMirror::ListCap);
        else if (fetch.stoppedCount > 0)
            z.tellStopped(fetch.stoppedFrom, fetch.stoppedCount);
        if (!exec(z, out)) {
            // applyPass() has already run, but the lists it asked for did not arrive, so the
            // mirror cannot be built upon.
            m_mirror.invalidate();
            return out;
        }
        const JsonNode waiting = fetch.waiting ? answerAt(z, 0, more) : JsonNode::array();
        // If only the waiting list was asked for, this holds that same answer. The check below and
        // the branches after it then leave it unused.
        const JsonNode stopped = answerAt(z, more - 1, more);
        if (!waiting.isArray() || (more > int(fetch.waiting) && !stopped.isArray())) {
            m_mirror.invalidate();
            return fullPass(z);
        }
        if (fetch.waiting)
            m_mirror.setWaiting(waiting);
        if (fetch.allStopped)
            m_mirror.setStopped(stopped);
        else if (fetch.stoppedCount > 0)
            m_mirror.appendStopped(stopped);
    }
    out.ok = true;
    out.changed = m_mirror.takeChanged();
    // Without a change, `results` stays an empty object and tailInMirror false.
    if (out.changed) {
        out.results = m_mirror.activeResults();
        out.tailInMirror = true;
    }
    return out;
}

void EventPoll::prepareMerge(const Outcome &out, MergeHooks &hooks, JsonNode &returned)
{
    hooks.returned = &returned;
    // Results of a full pass hold all the lists themselves, so the merge needs only the place for
    // returned elements.
    if (!out.tailInMirror)
        return;
    m_mirror.stampTail();
    hooks.tail = {&m_mirror.waitingSection(), &m_mirror.stoppedSection()};
    hooks.lendTail = [this] { return m_mirror.lendTail(); };
}
