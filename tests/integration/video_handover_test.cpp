// Formats of an analysed page handed to a real aria2c on loopback through the add
// routine: the file arrives whole, with the format's headers, inside the output folder
// whatever the title says; playlists and manifests are not handed over.
#include "aria2/aria2client.h"
#include "common/util/prompts.h"
#include "common/settings/runtime.h"
#include "downloads/commands/adddownloads.h"
#include "downloads/store/downloadstore.h"
#include "support/aria2_fixture.h"
#include "support/testenv.h"
#include "video/aria2handover.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace aria2test;

namespace {

// Members are built before SetUp runs, so rt already exists when attachLoopbackAria2 writes the
// port and pid of the new aria2c into it.
class HandOverLive : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip ends SetUp here, but gtest still calls TearDown, which then passes the initial
        // pid of 0 to stopProcess.
        if (installedProgram("aria2c").isEmpty())
            GTEST_SKIP() << "aria2c not installed";
        downDir = testenv::freshDir("downloads");
        pid = attachLoopbackAria2(rt, downDir);
        ASSERT_NE(pid, 0) << "aria2c did not come up";
    }
    void TearDown() override { stopProcess(pid); }

    // A failed call gives a default JsonNode instead of failing the test, so the polling below can
    // simply ask again.
    JsonNode status(const QString &gid)
    {
        Aria2Client z(rt);
        z.tellStatus(gid);
        return z.ExecList() ? z.results() : JsonNode();
    }

    Runtime rt;
    DownloadStore store;
    JsonNode downOptions = JsonNode::object();
    ScriptedPrompts prompts;
    // Declared after prompts, so it is destroyed first and the object it refers to outlives it.
    ScopedPrompts scope{prompts};
    QString downDir;
    qint64 pid = 0;
};

} // namespace

TEST_F(HandOverLive, DirectFormatArrivesWholeWithItsHeadersInsideTheFolder)
{
    QByteArray video(300000, '\0');
    // The values repeat every 251 bytes (0, 7, 14 and so on), which lines up with no power-of-two
    // block, so a missing or swapped block shows in the comparison.
    for (int i = 0; i < video.size(); ++i)
        video[i] = char(i * 7 % 251);
    // Runs on the server's thread and reads video by reference, so video is declared first and
    // stays unchanged. A HEAD request gets the same Content-Length without a body.
    CannedHttpServer server([&video](const QByteArray &head, const QByteArray &) {
        QByteArray r = "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: "
                       + QByteArray::number(video.size()) + "\r\nConnection: close\r\n\r\n";
        return head.startsWith("HEAD") ? r : r + video;
    });
    ASSERT_NE(server.port(), 0);
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server.port());
    JsonNode page = JsonNode::fromJson(
        QStringLiteral(R"({"id":"v1","fulltitle":"../../x","PostUrl":"%1/page","formats":{
            "720p":{"format_id":"720p","ext":"mp4","protocol":"http","url":"%1/v.mp4",
                    "http_headers":{"User-Agent":"ZorvikTestUA/1","Referer":"%1/page"}},
            "hls":{"format_id":"hls","ext":"mp4","protocol":"m3u8_native","url":"%1/master.m3u8"}}})")
            .arg(base)
            .toStdString());
    // One level deeper than the fresh folder, so the title's "../../x" would lead to the parent of
    // "videos", a place the test can check.
    const QString outdir = testenv::freshDir("videos") + "/inner";
    QDir().mkpath(outdir);

    Aria2HandOver h = BuildAria2HandOver(page, {"720p", "hls"}, outdir, {});
    // Two formats are asked for but only 720p gives an address; the m3u8_native one leaves a log
    // line instead.
    ASSERT_EQ(h.urls.size(), 1);
    EXPECT_TRUE(h.log.last().startsWith(QStringLiteral("跳过"))) << h.log.last().toStdString();
    downOptions = h.options;
    DownloadAdder adder(rt, store, downOptions);
    ASSERT_TRUE(testenv::awaitTask(adder.AddDownloads(h.urls, h.extra)));
    EXPECT_EQ(prompts.texts("notice"), QStringList{QStringLiteral("计划添加:1条下载项, 成功1条.")});

    JsonNode records;
    {
        // The lock covers only this read and is released before the long wait below.
        auto lock = store.lock();
        records = store.RpcListData();
    }
    ASSERT_EQ(records.size(), 1);
    const QString gid = records.nameAt(0);
    EXPECT_EQ(records.at(0).text("VideoItemChekd"), "720p");
    // The record keeps the address of the page, not that of the media file.
    EXPECT_EQ(records.at(0).text("videoUrl"), base + "/page");
    ASSERT_TRUE(testenv::pumpUntil([&] { return status(gid).text("status") == u"complete"; }, 20000))
        << status(gid).toStdString();

    // The title "../../x" is reduced to "x" and takes the format's ext.
    QFile file(outdir + "/x.mp4");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "not inside the output folder";
    EXPECT_EQ(file.readAll(), video);
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(outdir).dir().absolutePath() + "/../x.mp4"));
    // downDir is aria2c's own --dir; a file here would mean the output folder of this download was
    // not applied.
    EXPECT_FALSE(QFileInfo::exists(downDir + "/x.mp4"));

    // aria2c may send more than one request, so one head with each header is enough, while the
    // manifest must be in none. The leading line break ties a match to the start of a header line.
    bool agentSeen = false, refererSeen = false, manifestAsked = false;
    for (const QByteArray &head : server.heads()) {
        agentSeen = agentSeen || head.contains("\r\nUser-Agent: ZorvikTestUA/1");
        refererSeen = refererSeen || head.contains(QByteArray("\r\nReferer: " + base.toUtf8() + "/page"));
        manifestAsked = manifestAsked || head.contains("master.m3u8");
    }
    EXPECT_TRUE(agentSeen);
    EXPECT_TRUE(refererSeen);
    EXPECT_FALSE(manifestAsked);
}
