// Recovery of the aria2 service: when a service that died is started again, and items
// given while it is down waiting for it (also across a close of the window).
#include "aria2/servicewatchdog.h"
#include "common/json/jsontree.h"
#include "common/settings/runtime.h"
#include "downloads/commands/adddownloads.h"
#include "downloads/store/downloadstore.h"
#include "downloads/store/pendingadds.h"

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

class PendingAddsFile : public ::testing::Test
{
protected:
    void SetUp() override { path = testenv::freshDir("pending") + "/PendingAdd.json"; }

    static JsonNode fileContent(const QString &file)
    {
        JsonNode saved;
        return saved.loadFile(file) ? saved : JsonNode();
    }

    JsonNode root = JsonNode::fromJson(R"({"RpcListData":{},"Datalist":{}})");
    DownloadStore store{root};
    Runtime rt;
    QString path;
};

TEST_F(PendingAddsFile, ListsThatArriveWhileOthersWaitAreAppendedNotMerged)
{
    PendingAdds pending(rt, store, path);
    const Result<JsonNode> first = pending.keep(JsonNode::fromJson(R"({"0":"http://a","1":"/b.torrent"})"));
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(pending.queue(first.value()), 2);
    // A second list's positional names continue the numbering; named items keep their names.
    const Result<JsonNode> second = pending.keep(JsonNode::fromJson(R"({"0":"http://c","out":"x.bin"})"));
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second.value().toJson(), R"({"2":"http://c","out":"x.bin"})");
    EXPECT_EQ(pending.queue(second.value()), 4);
    const char *all = R"({"0":"http://a","1":"/b.torrent","2":"http://c","out":"x.bin"})";
    EXPECT_EQ(rt.AddFile().toJson(), all);
    EXPECT_EQ(fileContent(path).toJson(), all);
    EXPECT_EQ(pending.queue(pending.keep(JsonNode::object()).value()), 4);
}

TEST_F(PendingAddsFile, KeptItemsLeaveTheFileOnlyWhenAddedOrRefused)
{
    PendingAdds pending(rt, store, path);
    const Result<JsonNode> kept =
        pending.keep(JsonNode::fromJson(R"({"0":"http://127.0.0.1/a?token=s3cret","1":"http://b","2":"http://c"})"));
    ASSERT_TRUE(kept.ok());
    // In the file at once, and the user's alone: links may carry tokens.
    EXPECT_EQ(fileContent(path).size(), 3);
    EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

    // The window is killed. The next one takes the file up, and the file stays.
    Runtime next;
    JsonNode nextRoot = JsonNode::fromJson(R"({"RpcListData":{}})");
    DownloadStore nextStore(nextRoot);
    next.RpcListDataPath = testenv::freshDir("records") + "/RpcListData.json";
    PendingAdds restored(next, nextStore, path);
    EXPECT_EQ(restored.restore(), 3);
    EXPECT_EQ(next.AddFile().toJson(), R"({"0":"http://127.0.0.1/a?token=s3cret","1":"http://b","2":"http://c"})");
    EXPECT_EQ(fileContent(path).size(), 3);
    // Numbering goes on after the restored items.
    const Result<JsonNode> later = restored.keep(JsonNode::fromJson(R"({"0":"http://d"})"));
    ASSERT_TRUE(later.ok());
    EXPECT_EQ(later.value().toJson(), R"({"3":"http://d"})");

    // aria2 took the first (its record is written), refused the second, had no room for
    // the third: the first two leave, once the records are saved; the third rests.
    nextStore.GetItemRecord(QStringLiteral("0123456789abcdef"), QStringLiteral("uri"), QStringLiteral("http://127.0.0.1/a?token=s3cret"));
    AddOutcome outcome;
    outcome.taken = {0};
    outcome.refused = {1};
    {
        std::lock_guard lock(nextStore.mutex());
        next.AddFile() = JsonNode::object();  // the refresh loop handed them over
    }
    restored.settle(kept.value(), outcome);
    EXPECT_EQ(fileContent(path).toJson(), R"({"2":"http://c","3":"http://d"})");
    EXPECT_EQ(fileContent(next.RpcListDataPath).text("0123456789abcdef/uri"), "http://127.0.0.1/a?token=s3cret");
    EXPECT_EQ(restored.queueResting(), 1);
    EXPECT_EQ(next.AddFile().toJson(), R"({"2":"http://c"})");

    // When the records cannot be saved, a taken item stays until they are.
    ASSERT_TRUE(QFile::remove(next.RpcListDataPath));
    ASSERT_TRUE(QDir().mkpath(next.RpcListDataPath));
    nextStore.GetItemRecord(QStringLiteral("fedcba9876543210"), QStringLiteral("uri"), QStringLiteral("http://d"));
    outcome.taken = {0};
    outcome.refused = {};
    restored.settle(later.value(), outcome);
    EXPECT_EQ(fileContent(path).toJson(), R"({"2":"http://c","3":"http://d"})");
    ASSERT_TRUE(restored.close(false).ok());
    EXPECT_EQ(fileContent(path).size(), 2);
    ASSERT_TRUE(restored.close(true).ok());
    EXPECT_EQ(fileContent(path).toJson(), R"({"2":"http://c"})");

    // Once nothing waits, no file is left behind.
    outcome.taken = {};
    outcome.refused = {0};
    restored.settle(JsonNode::fromJson(R"({"2":"http://c"})"), outcome);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(restored.size(), 0);
}

TEST_F(PendingAddsFile, NothingIsTakenWhenTheFileCannotBeWritten)
{
    ASSERT_TRUE(QDir().mkpath(path));  // a folder where the file belongs
    PendingAdds pending(rt, store, path);
    const Result<JsonNode> kept = pending.keep(JsonNode::fromJson(R"({"0":"http://a"})"));
    EXPECT_FALSE(kept.ok());
    EXPECT_TRUE(kept.error().contains(path)) << kept.error().toStdString();
    EXPECT_EQ(pending.size(), 0);
}

TEST_F(PendingAddsFile, ADamagedFileIsSetAsideNotDropped)
{
    const QString dir = QFileInfo(path).absolutePath();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{\"0\":\"http://a\"");  // cut off
    f.close();
    PendingAdds pending(rt, store, path);
    EXPECT_EQ(pending.restore(), 0);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(QDir(dir).entryList({"PendingAdd.json.broken-*"}, QDir::Files).size(), 1);
    EXPECT_EQ(rt.AddFile().size(), 0);
}
