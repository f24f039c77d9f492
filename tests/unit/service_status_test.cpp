// The status panel's texts and the log tab's data views, from plain inputs and files.
#include "common/settings/runtime.h"
#include "common/settings/settingkeys.h"
#include "downloads/store/downloadstore.h"
#include "downloads/log/logviews.h"
#include "downloads/refresh/servicestatustext.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// Fixed inputs let the tests compare whole panels, and each test alters its own copy. The secret
// is long enough for its first four characters to be shown.
ServiceStatusText::Facts sampleFacts()
{
    ServiceStatusText::Facts f;
    f.secret = "0123456789ABCDEF01";
    f.port = 16811;
    f.pid = 4242;
    // Differs from port on purpose of telling them apart: the running panel prints 16811
    // throughout, while the stopped panel keeps 16811 in the address and prints 17000 as
    // AriacPort.
    f.newPort = 17000;
    f.caption = "Zorvik 0B UpTotal:0B";
    f.exePath = "/home/u/.local/share/Zorvik/aria2c";
    f.exe64 = true;
    f.exeModified = 1700000000;
    f.appPid = 777;
    f.version = "1.36.0";
    f.versionData = "aria2 version 1.36.0\nCopyright (C) 2006, 2019 Tatsuhiro Tsujikawa\n\n";
    f.manualUrl = "https://aria2.example/manual";
    f.lastShutdown = "2026-01-02 03:04:05";
    return f;
}

// Replies are keyed by the RPC method that gave them. The session id is in lower case here because
// the panel has to print it in upper case.
const JsonNode answers = JsonNode::fromJson(R"({
    "aria2.getVersion": {"version": "1.36.0", "enabledFeatures": ["BitTorrent", "HTTPS", "Metalink"]},
    "aria2.getSessionInfo": {"sessionId": "a1b2c3d4e5"}})");

} // namespace

TEST(ServiceStatusText, MasksTheSecret)
{
    // The limit lies between 8 and 9 characters: with 8 nothing is revealed, with 9 the first four
    // are. The four asterisks are the same for every length, so they don't tell how long the
    // secret is; an empty secret stays empty.
    const struct
    {
        const char *secret, *shown;
    } cases[] = {{"", ""}, {"abc", "****"}, {"12345678", "****"}, {"123456789", "1234****"},
                 {"0123456789ABCDEF01", "0123****"}};
    for (const auto &c : cases)
        EXPECT_EQ(ServiceStatusText::MaskSecret(c.secret), c.shown) << c.secret;
}

TEST(ServiceStatusText, RunningPanel)
{
    // The sample leaves secure unset, so no wss line may appear. Each enabled feature gets its own
    // line, indented by two spaces, under the heading for supported protocols.
    const QString text = ServiceStatusText::running(sampleFacts(), answers);
    EXPECT_EQ(text, "WebSocket: ws://token:0123****@127.0.0.1:16811/jsonrpc\r\n"
                    "Zorvik 0B UpTotal:0B\r\n"
                    "\r\n"
                    "SessionId:A1B2C3D4E5\r\n"
                    "ZorvikExe:/home/u/.local/share/Zorvik/aria2c\r\n"
                    "Aria2Pid:4242, Aria2Port:16811, ZorvikPid:777\r\n"
                    "Secret/Token: 0123****\r\n"
                    "Aria2Version:1.36.0 x64:True Unix:1700000000\r\n"
                    "\r\n"
                    "支持协议:\r\n"
                    "  BitTorrent\r\n"
                    "  HTTPS\r\n"
                    "  Metalink\r\n"
                    "\r\n"
                    "aria2 version 1.36.0\r\n"
                    "Copyright (C) 2006, 2019 Tatsuhiro Tsujikawa\r\n"
                    "Documentation: https://aria2.example/manual\r\n"
                    "\r\n"
                    "软件更新时间: 2026-08-15 2026-01-02 03:04:05\r\n");
}

TEST(ServiceStatusText, StoppedPanel)
{
    // stopped() gets no RPC answers, so its panel has neither a session id nor a list of
    // protocols. The two fields changed here show up as AriacPid:0 and x64:False.
    ServiceStatusText::Facts f = sampleFacts();
    f.pid = 0;
    f.exe64 = false;
    EXPECT_EQ(ServiceStatusText::stopped(f), "RPC-Uri: ws://token:0123****@127.0.0.1:16811/jsonrpc\r\n"
                                             "Zorvik 0B UpTotal:0B\r\n"
                                             "ProcessExe:/home/u/.local/share/Zorvik/aria2c\r\n"
                                             "\r\n"
                                             "AriacPid:0, AriacPort:17000\r\n"
                                             "Aria2Version:1.36.0 x64:False\r\n"
                                             "ProcessToken:0123****\r\n"
                                             "\r\n"
                                             "aria2 version 1.36.0\r\n"
                                             "Copyright (C) 2006, 2019 Tatsuhiro Tsujikawa\r\n"
                                             "Documentation: https://aria2.example/manual\r\n"
                                             "\r\n"
                                             "软件更新时间: 2026-08-15 2026-01-02 03:04:05\r\n");
}

TEST(ServiceStatusText, SecureLineInBothPanels)
{
    ServiceStatusText::Facts f = sampleFacts();
    f.secure = true;
    f.vhost = "dl.example.org";
    // The same line is expected in both panels but at different places: straight after the plain
    // ws address when running, and after the ProcessExe line when stopped.
    const QString line = "WebSocket: wss://token:0123****@:dl.example.org:16811/jsonrpc\r\n";
    const QString running = ServiceStatusText::running(f, answers);
    EXPECT_TRUE(running.startsWith("WebSocket: ws://token:0123****@127.0.0.1:16811/jsonrpc\r\n" + line))
        << running.toStdString();
    const QString stopped = ServiceStatusText::stopped(f);
    EXPECT_TRUE(stopped.contains("ProcessExe:/home/u/.local/share/Zorvik/aria2c\r\n" + line + "\r\nAriacPid:"))
        << stopped.toStdString();
}

TEST(ServiceStatusText, AnUnansweredBatchShowsTheErrorAndNeverTheSecret)
{
    ServiceStatusText::Facts f = sampleFacts();
    // Whatever carries the secret (here the caption and the error) shows it masked.
    f.caption = "caption with 0123456789ABCDEF01";
    const JsonNode error = JsonNode::fromJson(R"({"msg":"Couldn't connect to server","token":"0123456789ABCDEF01"})");
    // Masking must also reach into the serialized error: only the token's value changes, and the
    // rest of the JSON keeps its text and order.
    const QString text = ServiceStatusText::unanswered(f, error);
    EXPECT_EQ(text, R"({"msg":"Couldn't connect to server","token":"0123****"})"
                    "\r\nDocumentation: https://aria2.example/manual\r\n"
                    "\r\n软件更新时间: 2026-08-15 2026-01-02 03:04:05\r\n");
    // The caption altered above goes into these two panels. Only the full secret is looked for, as
    // its first four characters may be shown.
    for (const QString &panel : {ServiceStatusText::running(f, answers), ServiceStatusText::stopped(f)})
        EXPECT_FALSE(panel.contains(f.secret)) << panel.toStdString();
}

// Members are built in the order they are declared, so rt and store must stay above views, which
// is given both.
class LogViewsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A new fixture is built for each test, but these files stay on disk; without the removal
        // MissingFiles could find what FilesAndTrees wrote.
        for (const QString &path : {rt.SessionPath, rt.ConfigPath, rt.HistoryVlistPath})
            QFile::remove(path);
    }
    // ASSERT_TRUE needs a function returning void and leaves only this helper, not the calling
    // test. The file is closed on return, so the bytes are written out before a view reads them.
    static void write(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    Runtime rt;
    DownloadStore store;
    LogViews views{rt, store};
};

TEST_F(LogViewsTest, MissingFiles)
{
    // A missing session or configuration file gives a message for the user, a missing history
    // gives an empty JSON object that still parses, and an unknown view name gives an empty text.
    EXPECT_EQ(views.text("DM"), "Session 文件不存在！");
    EXPECT_EQ(views.text("Conf"), "Conf.json 文件不存在！");
    EXPECT_EQ(views.text("Yudown"), "{}");
    EXPECT_EQ(views.text("nothing"), "");
}

TEST_F(LogViewsTest, FilesAndTrees)
{
    write(rt.SessionPath, "http://127.0.0.1/a.bin\n gid=0123456789abcdef\n");
    write(rt.ConfigPath, "{\"dir\":\"/tmp\"}\n");
    write(rt.HistoryVlistPath, R"({"first":{"n":1},"second":{"n":2},"third":{"n":3}})");
    {
        // The tree is replaced under the store's lock, and the braces release it before any view
        // is asked for.
        const auto lock = store.lock();
        store.DatalistJson() = JsonNode::fromJson(R"({"0123456789abcdef":{"status":"active"}})");
    }
    // Both files are shown as they stand, including the final line break, not parsed and written
    // anew.
    EXPECT_EQ(views.text("DM"), "http://127.0.0.1/a.bin\n gid=0123456789abcdef\n");
    EXPECT_EQ(views.text("Conf"), "{\"dir\":\"/tmp\"}\n");
    const JsonNode history = JsonNode::fromJson(views.text("Yudown").toStdString());
    ASSERT_EQ(history.size(), 3);
    // The history is shown in reverse: the last entry of the file comes first.
    EXPECT_EQ(history.nameAt(0), "third");
    EXPECT_EQ(history.nameAt(2), "first");
    EXPECT_EQ(JsonNode::fromJson(views.text("DData").toStdString()).text("0123456789abcdef/status"), "active");

    // The runtime tree is shown whole, the secret masked wherever it stands.
    rt.Action()["Marker"] = JsonNode("seen");
    // Puts a second copy of the secret where an ordinary value stands, so masking only the field
    // it belongs to would not be enough.
    rt.Action()["Secret"] = JsonNode(rt.rpcSecret);
    const QString data = views.text("DataJson");
    EXPECT_EQ(JsonNode::fromJson(data.toStdString()).text("Action/Marker"), "seen");
    EXPECT_FALSE(data.contains(rt.rpcSecret));
    // The masked form has to be there, so leaving the secret out altogether would fail too.
    EXPECT_TRUE(data.contains(ServiceStatusText::MaskSecret(rt.rpcSecret)));
}
