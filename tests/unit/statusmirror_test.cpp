// What the status mirror asks for after a small pass: nothing when the counts and the
// notifications explain every change, the stopped list's tail when downloads stopped,
// and a whole list when only aria2 could tell where something went.
#include "downloads/refresh/statusmirror.h"

#include <gtest/gtest.h>

namespace {

JsonNode status(const std::string &gid, const std::string &state)
{
    JsonNode s = JsonNode::object();
    s.add("gid", gid);
    s.add("status", state);
    return s;
}

JsonNode list(std::initializer_list<std::pair<const char *, const char *>> items)
{
    JsonNode out = JsonNode::array();
    for (const auto &[gid, state] : items)
        out.append(status(gid, state));
    return out;
}

StatusMirror::Counts counts(std::int64_t waiting, std::int64_t stopped, std::int64_t total)
{
    StatusMirror::Counts c;
    c.waiting = waiting;
    c.stopped = stopped;
    c.stoppedTotal = total;
    return c;
}

// What the merge returns after merging `results`: every object by gid.
void giveAllBack(StatusMirror &m, const JsonNode &results)
{
    JsonNode back = JsonNode::object();
    for (int l = 0; l < results.size(); ++l)
        for (int i = 0; i < results.at(l).size(); ++i)
            back.add(results.at(l).at(i).text("gid").toStdString(), results.at(l).at(i));
    m.giveBack(back);
}

// Active a1, a2; waiting w1, w2 (w2 paused); stopped s1.
StatusMirror startingMirror()
{
    StatusMirror m;
    JsonNode all = JsonNode::object();
    all.add("aria2.tellActive", list({{"a1", "active"}, {"a2", "active"}}));
    all.add("aria2.tellWaiting", list({{"w1", "waiting"}, {"w2", "paused"}}));
    all.add("aria2.tellStopped", list({{"s1", "complete"}}));
    m.setAll(all, counts(2, 1, 1));
    giveAllBack(m, all);
    m.takeChanged();
    return m;
}

struct Case
{
    const char *name;
    JsonNode active;
    std::vector<std::pair<std::string, const char *>> notified;  // state "" = unknown to aria2
    StatusMirror::Counts counts;
    bool waiting, allStopped;
    int stoppedFrom, stoppedCount;
    int waitingLeft;  // waiting entries the mirror holds afterwards
};

} // namespace

TEST(StatusMirror, AsksOnlyForWhatTheSmallAnswersCannotPlace)
{
    const JsonNode both = list({{"a1", "active"}, {"a2", "active"}});
    const std::vector<Case> cases{
        {"nothing happened", both, {}, counts(2, 1, 1), false, false, 0, 0, 2},
        {"a waiting download started", list({{"a1", "active"}, {"a2", "active"}, {"w1", "active"}}),
         {{"w1", "active"}}, counts(1, 1, 1), false, false, 0, 0, 1},
        {"a download completed", list({{"a2", "active"}}), {{"a1", "complete"}}, counts(2, 2, 2), false, false, 1, 1,
         2},
        {"two stopped, one unnoticed", list({}), {{"a1", "error"}}, counts(2, 3, 3), false, false, 1, 2, 2},
        {"a download paused", list({{"a2", "active"}}), {{"a1", "paused"}}, counts(3, 1, 1), true, false, 0, 0, 2},
        {"another client queued one", both, {}, counts(3, 1, 1), true, false, 0, 0, 2},
        {"another client removed a waiting one", both, {{"w1", "removed"}}, counts(1, 2, 2), false, false, 1, 1, 1},
        {"a result was removed", both, {{"s1", ""}}, counts(2, 0, 1), false, true, 0, 0, 2},
        {"the oldest result dropped at the limit", list({{"a2", "active"}}), {{"a1", "complete"}}, counts(2, 1, 2),
         false, true, 0, 0, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StatusMirror m = startingMirror();
        JsonNode notified = JsonNode::object();
        for (const auto &[gid, state] : c.notified)
            notified.add(gid, *state ? status(gid, state) : JsonNode());
        const StatusMirror::Fetch f = m.applyPass(c.active, notified, c.counts);
        EXPECT_TRUE(m.valid());
        EXPECT_EQ(f.waiting, c.waiting);
        EXPECT_EQ(f.allStopped, c.allStopped);
        EXPECT_EQ(f.stoppedCount, c.stoppedCount);
        if (c.stoppedCount) {
            EXPECT_EQ(f.stoppedFrom, c.stoppedFrom);
        }
        EXPECT_EQ(m.waitingCount(), c.waitingLeft);
        // What is fetched counts as a change once it is set.
        EXPECT_EQ(m.takeChanged() || f.any(), std::string(c.name) != "nothing happened");
    }
}

TEST(StatusMirror, TheTailJoinsTheStoppedListInAria2sOrder)
{
    StatusMirror m = startingMirror();
    m.applyPass(list({}), JsonNode::object(), counts(2, 3, 3));
    m.appendStopped(list({{"a2", "error"}, {"a1", "complete"}}));
    const JsonNode r = m.results();
    const JsonNode &stopped = *r.find("aria2.tellStopped");
    ASSERT_EQ(stopped.size(), 3);
    EXPECT_EQ(stopped.at(0).text("gid"), "s1");
    EXPECT_EQ(stopped.at(1).text("gid"), "a2");
    EXPECT_EQ(stopped.at(2).text("gid"), "a1");
    EXPECT_EQ(r.find("aria2.tellActive")->size(), 0);
}

TEST(StatusMirror, ListsBeyondWhatAFullPollShowsAreReadAgain)
{
    // aria2 queues more than a full poll lists: when one starts, another slides into view.
    StatusMirror m;
    JsonNode waiting = JsonNode::array();
    for (int i = 0; i < StatusMirror::ListCap; ++i)
        waiting.append(status("w" + std::to_string(i), "waiting"));
    JsonNode all = JsonNode::object();
    all.add("aria2.tellActive", JsonNode::array());
    all.add("aria2.tellWaiting", waiting);
    all.add("aria2.tellStopped", JsonNode::array());
    m.setAll(all, counts(StatusMirror::ListCap + 5, 0, 0));
    giveAllBack(m, all);
    EXPECT_EQ(m.unlisted(), 5);  // held by aria2, not read: the status line names them
    EXPECT_EQ(startingMirror().unlisted(), 0);
    JsonNode notified = JsonNode::object();
    notified.add("w0", status("w0", "active"));
    const StatusMirror::Fetch f =
        m.applyPass(list({{"w0", "active"}}), notified, counts(StatusMirror::ListCap + 4, 0, 0));
    EXPECT_TRUE(f.waiting);

    // Unknown counts (a failed global stat) leave the mirror unusable: read in full.
    StatusMirror broken = startingMirror();
    broken.applyPass(JsonNode::array(), JsonNode::object(), StatusMirror::Counts{});
    EXPECT_FALSE(broken.valid());
}

TEST(StatusMirror, LentObjectsMustAllComeBack)
{
    StatusMirror m = startingMirror();
    JsonNode lent = m.lendResults();
    EXPECT_FALSE(m.valid());
    const std::string before = lent.toJson();
    giveAllBack(m, lent);
    EXPECT_TRUE(m.valid());
    EXPECT_EQ(m.results().toJson(), before);

    // One object kept by the merge (a download handed over to its follower): read again.
    lent = m.lendResults();
    lent.find("aria2.tellStopped")->clear();
    giveAllBack(m, lent);
    EXPECT_FALSE(m.valid());
}
