// Recovery of the aria2 service: when a service that died is started again, and items
// given while it is down waiting for it (also across a close of the window).
#include "aria2/servicewatchdog.h"
#include "common/jsontree.h"
#include "common/runtime.h"
#include "downloads/downloadstore.h"
#include "downloads/pendingadds.h"

#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

using Verdict = ServiceWatchdog::Verdict;
constexpr qint64 kMinute = 60 * 1000;

struct Observation
{
    bool wanted;
    bool running;
    qint64 atMs;
    Verdict expected;
};

} // namespace

TEST(ServiceWatchdog, RestartsThreeTimesInFiveMinutesThenGivesUp)
{
    const std::vector<Observation> steps{
        {true, true, 0, Verdict::Fine},             // running
        {false, false, 1000, Verdict::Fine},        // stopped on purpose
        {true, false, 2000, Verdict::Restart},      // 1
        {true, true, 3000, Verdict::Fine},
        {true, false, 1 * kMinute, Verdict::Restart},  // 2
        {true, false, 2 * kMinute, Verdict::Restart},  // 3
        {true, false, 3 * kMinute, Verdict::GiveUp},   // a 4th within five minutes of the 1st
        {true, false, 5 * kMinute + 1999, Verdict::GiveUp},
        {true, false, 5 * kMinute + 2000, Verdict::Restart},  // the 1st left the window
        {true, false, 5 * kMinute + 2001, Verdict::GiveUp},
    };
    ServiceWatchdog dog;
    for (size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(dog.observe(steps[i].wanted, steps[i].running, steps[i].atMs), steps[i].expected) << "step " << i;
    EXPECT_EQ(dog.restarts(), 4);
}

class PendingAdds : public ::testing::Test
{
protected:
    JsonNode root = JsonNode::fromJson(R"({"RpcListData":{},"Datalist":{}})");
    DownloadStore store{root};
    Runtime rt;
};

TEST_F(PendingAdds, ListsThatArriveWhileOthersWaitAreAppendedNotMerged)
{
    EXPECT_EQ(QueueForAdding(rt, store, JsonNode::fromJson(R"({"0":"http://a","1":"/b.torrent"})")), 2);
    // A second list's positional names continue the numbering; named items keep their names.
    EXPECT_EQ(QueueForAdding(rt, store, JsonNode::fromJson(R"({"0":"http://c","out":"x.bin"})")), 4);
    EXPECT_EQ(rt.AddFile().toJson(), R"({"0":"http://a","1":"/b.torrent","2":"http://c","out":"x.bin"})");
    EXPECT_EQ(QueueForAdding(rt, store, JsonNode::object()), 4);
}

TEST_F(PendingAdds, WaitingItemsOutliveAClosedWindow)
{
    const QString path = testenv::freshDir("pending") + "/PendingAdd.json";
    QueueForAdding(rt, store, JsonNode::fromJson(R"({"0":"http://127.0.0.1/a?token=s3cret"})"));
    ASSERT_TRUE(SavePendingAdds(rt, store, path).ok());
    // Links may carry tokens: the file is the user's alone.
    EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

    // The next start: a forwarded item came first; the saved one joins it.
    Runtime next;
    JsonNode nextRoot = JsonNode::fromJson(R"({"RpcListData":{}})");
    DownloadStore nextStore(nextRoot);
    QueueForAdding(next, nextStore, JsonNode::fromJson(R"({"0":"/c.torrent"})"));
    EXPECT_EQ(RestorePendingAdds(next, nextStore, path), 1);
    EXPECT_EQ(next.AddFile().toJson(), R"({"0":"/c.torrent","1":"http://127.0.0.1/a?token=s3cret"})");
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(RestorePendingAdds(next, nextStore, path), 0);

    // Nothing waits at the next close: no file is left behind.
    next.AddFile() = JsonNode::object();
    ASSERT_TRUE(SavePendingAdds(next, nextStore, path).ok());
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(PendingAdds, ADamagedFileIsSetAsideNotDropped)
{
    const QString dir = testenv::freshDir("damaged");
    const QString path = dir + "/PendingAdd.json";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{\"0\":\"http://a\"");  // cut off
    f.close();
    EXPECT_EQ(RestorePendingAdds(rt, store, path), 0);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(QDir(dir).entryList({"PendingAdd.json.broken-*"}, QDir::Files).size(), 1);
    EXPECT_EQ(rt.AddFile().size(), 0);
}
