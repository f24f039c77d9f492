#pragma once
// StatusMirror: what aria2's last full poll would answer now (the active, waiting and
// stopped lists, in aria2's order), kept up to date from small answers: the active list
// and the global counts every pass, the status of the downloads aria2's notifications
// named, and the waiting or stopped list only when the counts or a notification say that
// it changed in a way the small answers cannot place. The refresh loop merges
// results() exactly as it would merge a full poll.

#include "aria2/aria2client.h"
#include "common/json/jsontree.h"

#include <cstdint>
#include <string>
#include <unordered_set>

class StatusMirror
{
public:
    // The full poll asks for at most this many waiting and stopped downloads.
    static constexpr int ListCap = Aria2Client::TellAllLimit;

    struct Counts
    {
        std::int64_t waiting = -1, stopped = -1, stoppedTotal = -1;
        // From aria2.getGlobalStat's answer; all -1 when it is not one.
        static Counts fromGlobalStat(const JsonNode &stat);
        bool known() const { return waiting >= 0 && stopped >= 0 && stoppedTotal >= 0; }
    };

    // What the small answers could not tell: fetch these before taking results().
    struct Fetch
    {
        bool waiting = false;      // tellWaiting(0, ListCap)
        bool allStopped = false;   // tellStopped(0, ListCap)
        int stoppedFrom = 0;       // else tellStopped(stoppedFrom, stoppedCount) when stoppedCount > 0
        int stoppedCount = 0;
        bool any() const { return waiting || allStopped || stoppedCount > 0; }
    };

    bool valid() const { return m_valid && !m_lent; }
    // Forget everything: the next pass must poll in full.
    void invalidate();

    // A full poll: `results` as the client keeps them by method name (tellActive,
    // tellWaiting, tellStopped), with the counts of the same multicall. The waiting and
    // stopped objects stay with the caller, lent as by lendResults().
    void setAll(const JsonNode &results, Counts counts);

    // One small pass: the active list, the status answers of the notified gids (an
    // object by gid; a gid aria2 no longer knows has a null value) and the counts, all
    // from one multicall. Returns what else must be fetched.
    Fetch applyPass(JsonNode active, const JsonNode &notified, Counts counts);
    // The answers to what applyPass asked for.
    void setWaiting(const JsonNode &list);
    void setStopped(const JsonNode &list);
    void appendStopped(const JsonNode &tail);

    // True when anything differs from what the last takeChanged() saw.
    bool takeChanged();

    // The lists as a full poll's results: {"aria2.tellActive": [...], "aria2.tellWaiting":
    // [...], "aria2.tellStopped": [...]}, copies of the kept objects.
    JsonNode results() const;
    // The same, with the waiting and stopped objects moved out rather than copied: they
    // must come back through giveBack() (the merge returns them) before the next pass,
    // or the mirror is no longer valid.
    JsonNode lendResults();
    // Takes back the lent objects from `returned` (objects by gid).
    void giveBack(JsonNode &returned);

    // The lists in two parts: {"aria2.tellActive": [...]}, a copy, and the waiting and
    // stopped objects, read where they are (objects by gid, in list order) or lent as
    // {"aria2.tellWaiting": [...], "aria2.tellStopped": [...]} (see lendResults).
    JsonNode activeResults() const;
    const JsonNode &waitingSection() const { return m_waiting; }
    const JsonNode &stoppedSection() const { return m_stopped; }
    JsonNode lendTail();
    // Marks the waiting and stopped sections (JsonNode stamps) so that a merge can tell
    // later that they did not change: any change clears the mark. Call before a merge
    // reads them.
    void stampTail();

    // Downloads aria2 holds beyond what the lists read (more than ListCap waiting or
    // stopped), by the counts of the last pass; 0 while the counts are not known.
    std::int64_t unlisted() const;

    int activeCount() const { return m_active.size(); }
    int waitingCount() const { return m_waiting.size(); }
    int stoppedCount() const { return m_stopped.size(); }

private:
    static JsonNode byGid(const JsonNode &list);
    static JsonNode gidsOf(const JsonNode &list);
    static void removeFrom(JsonNode &section, const std::unordered_set<std::string> &gids);
    static JsonNode lend(JsonNode &section);
    bool takeBack(JsonNode &section, JsonNode &returned);

    bool m_valid = false;
    bool m_changed = true;
    JsonNode m_active = JsonNode::array();
    std::uint64_t m_activeDigest = 0;
    JsonNode m_waiting = JsonNode::object();  // by gid, in queue order
    JsonNode m_stopped = JsonNode::object();  // by gid, oldest first
    Counts m_counts;
    bool m_lent = false;  // the waiting and stopped objects are with the merge
};
