#pragma once
// EventPoll: one refresh poll of aria2 that asks only for what changed. With a status
// mirror in place it sends getGlobalStat, tellActive and the tellStatus of the downloads
// aria2's notifications named, in one multicall, and reads the waiting or stopped list
// only when those answers cannot place a change; otherwise (first pass, missed
// notifications, our own list commands, the periodic check) it polls in full. Either
// way its results are what a full poll would have answered.

#include "downloads/refresh/refreshpass.h"
#include "downloads/refresh/statusmirror.h"

#include <QSet>
#include <QString>

class Aria2Client;

class EventPoll
{
public:
    struct Outcome
    {
        bool ok = false;       // aria2 answered
        bool full = false;     // the lists were read in full
        bool changed = true;   // the results differ from the last pass's
        // As the client keeps a full poll's answers (tellActive, tellWaiting,
        // tellStopped); empty when nothing changed or the poll failed. Lent by the
        // mirror: merge them as prepareMerge() sets up, then giveBack().
        JsonNode results = JsonNode::object();
        // `results` hold the active list alone; the waiting and stopped downloads stay
        // with the mirror (see prepareMerge).
        bool tailInMirror = false;
        int requests = 0;      // multicalls sent
        qint64 requestNs = 0;  // spent waiting for aria2's answers (parse included)
    };

    // `full` asks for a full poll; `gids` are the notified downloads since the last pass.
    Outcome pass(Aria2Client &z, const QSet<QString> &gids, bool full);

    // Sets up the merge of `out.results`: where lent elements go back to (`returned`,
    // for giveBack() after the merge) and where the downloads left with the mirror are
    // read. The hooks refer to this object: merge before the next pass.
    void prepareMerge(const Outcome &out, MergeHooks &hooks, JsonNode &returned);
    // The merge's returned elements (MergeHooks::returned) after merging `results`: the
    // mirror lent them and needs them for the next pass.
    void giveBack(JsonNode &returned) { m_mirror.giveBack(returned); }
    void invalidate() { m_mirror.invalidate(); }
    bool valid() const { return m_mirror.valid(); }
    const StatusMirror &mirror() const { return m_mirror; }

private:
    Outcome fullPass(Aria2Client &z);
    static bool exec(Aria2Client &z, Outcome &out);

    StatusMirror m_mirror;
};
