// The JSON-RPC client against a real aria2c on loopback.
#include "aria2/aria2client.h"
#include "common/settings/settingkeys.h"
#include "common/settings/runtime.h"
#include "common/settings/settings.h"
#include "support/aria2_fixture.h"
#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace aria2test;

namespace {

// Empty when aria2c is not on the PATH; the tests here take that as the reason to skip.
QString aria2Program()
{
    return QStandardPaths::findExecutable(QStringLiteral("aria2c"));
}

// One aria2c for the whole suite, started with this installation's secret.
class Aria2ClientLive : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite. livePid is set only after the port answers,
    // and SetUp relies on that to tell a running server from one that failed to start.
    static void SetUpTestSuite()
    {
        // Created before the server starts, because its rpcSecret goes onto aria2c's command line
        // and the clients later use the same object.
        s_rt = new RuntimeState;
        if (aria2Program().isEmpty())
            return;
        s_dir = testenv::freshDir("client-live");
        const quint16 port = testenv::freePort();
        s_pid = startDetached(aria2Program(),
                              {"--no-conf=true", "--enable-rpc=true", "--rpc-listen-all=false",
                               "--rpc-listen-port=" + QString::number(port), "--rpc-secret=" + s_rt->rpcSecret,
                               "--dir=" + s_dir, "--enable-color=false", "--file-allocation=none"});
        // The process exists before it listens; without this wait the first call could reach a
        // closed port.
        if (s_pid && waitForPort(port)) {
            s_rt->livePort = port;
            s_rt->livePid = quint32(s_pid);
        }
    }
    static void TearDownTestSuite()
    {
        stopProcess(s_pid);
        delete s_rt;
        s_rt = nullptr;
    }
    void SetUp() override
    {
        // A missing program skips the test, while an installed one that did not come up fails it.
        if (aria2Program().isEmpty())
            GTEST_SKIP() << "aria2c not installed";
        ASSERT_NE(s_rt->livePid.load(), 0u) << "aria2c did not come up";
    }

    // One server and one state serve all tests of the suite, so a test that adds downloads has to
    // clear them away again.
    static inline RuntimeState *s_rt = nullptr;
    static inline qint64 s_pid = 0;
    static inline QString s_dir;
};

} // namespace

TEST_F(Aria2ClientLive, SingleCallAndMulticallWithTheToken)
{
    Aria2Client z(*s_rt);
    // Calls are only queued here; Exec sends them. The answer of a single call is then found under
    // its method name, as in "aria2.getVersion/version".
    z.getVersion();
    ASSERT_TRUE(z.Exec()) << z.lastError().toStdString();
    EXPECT_FALSE(z.results().text("aria2.getVersion/version").isEmpty());
    EXPECT_EQ(z.lastResponse().text("jsonrpc"), "2.0");

    // Three calls in one system.multicall: each sub-call must carry the token.
    z.getVersion();
    z.getGlobalStat();
    z.tellActive();
    ASSERT_TRUE(z.Exec()) << z.lastError().toStdString();
    const JsonNode &res = z.results();
    // The results keep the order in which the calls were queued, and each one also carries its
    // method name: index 2 is tellActive, whose answer is an array even with nothing active.
    ASSERT_EQ(res.size(), 3);
    EXPECT_TRUE(res.at(0).contains("version"));
    EXPECT_TRUE(res.at(1).contains("numActive"));
    EXPECT_TRUE(res.at(2).isArray());
    EXPECT_EQ(res.nameAt(2), "aria2.tellActive");
}

TEST_F(Aria2ClientLive, WrongTokenEndsInQError)
{
    // Takes the port and process id of the running server, so the secret is the only thing that
    // differs and the refusal can come from nothing else.
    RuntimeState other;
    other.rpcSecret = QStringLiteral("0123456789ABCDEF01");
    other.livePort = s_rt->livePort.load();
    other.livePid = s_rt->livePid.load();
    Aria2Client z(other);
    z.getGlobalStat();
    EXPECT_FALSE(z.Exec());
    // A refused call leaves no results; the server's whole error reply is kept in lastError, here
    // with code 1 and the request's id.
    EXPECT_TRUE(z.results().isEmpty());
    EXPECT_EQ(z.lastError().integer("error/code"), 1);
    EXPECT_EQ(z.lastError().text("error/message"), "Unauthorized");
    EXPECT_TRUE(z.lastError().contains("id"));
}

TEST_F(Aria2ClientLive, ExecListOfGlobalOptionsIsTheOptionObject)
{
    Aria2Client z(*s_rt);
    z.getGlobalOption();
    // ExecList puts the answer itself at the top, so "dir" is read without the method name that
    // Exec's results need in front.
    ASSERT_TRUE(z.ExecList());
    EXPECT_EQ(z.results().text("dir"), s_dir);
    EXPECT_TRUE(z.results().contains("max-concurrent-downloads"));
}

TEST_F(Aria2ClientLive, AddedDownloadsAreDrivenByGid)
{
    if (QStandardPaths::findExecutable("mktorrent").isEmpty())
        GTEST_SKIP() << "mktorrent not installed";
    const QString src = testenv::freshDir("torrent-src");
    QFile data(src + "/payload.bin");
    ASSERT_TRUE(data.open(QIODevice::WriteOnly));
    // With "-l 18" a piece has 2^18 = 262144 bytes, so 300000 bytes make two pieces, the second
    // one shorter.
    data.write(QByteArray(300000, 'z'));
    data.close();
    const QString torrent = src + "/payload.torrent";
    QProcess mk;
    // The tracker, like the download address below, is on loopback, so the test needs no outside
    // network.
    mk.start("mktorrent", {"-a", "http://127.0.0.1:9/announce", "-l", "18", "-n", "payload.bin", "-o", torrent,
                           src + "/payload.bin"});
    ASSERT_TRUE(mk.waitForFinished(10000));
    ASSERT_TRUE(QFile::exists(torrent));

    Aria2Client z(*s_rt);
    // Set anew for each of the two calls. Paused downloads do not start, so the status read below
    // is settled and does not depend on timing.
    z.addOptions()["pause"] = "true";
    z.addUri("http://127.0.0.1:9/never.bin", z.addOptions(), 0);
    z.addOptions()["pause"] = "true";
    // The torrent travels as Base64 with CR LF line breaks.
    z.addTorrent(torrent, z.addOptions());
    ASSERT_TRUE(z.Exec()) << z.lastError().toStdString();
    // The two calls use different methods, so each GID can be looked up by method name. A GID is
    // 16 hexadecimal digits.
    const QString uriGid = z.results().text("aria2.addUri");
    const QString btGid = z.results().text("aria2.addTorrent");
    EXPECT_EQ(uriGid.size(), 16);
    EXPECT_EQ(btGid.size(), 16);

    z.tellStatus(btGid);
    ASSERT_TRUE(z.ExecList());
    EXPECT_EQ(z.results().text("status"), "paused");
    // This name is stored inside the torrent file, so finding it shows that aria2 received and
    // decoded the upload intact.
    EXPECT_EQ(z.results().text("bittorrent/info/name"), "payload.bin");

    z.forceRemove(uriGid);
    z.forceRemove(btGid);
    // Sent before the next two calls are queued: aria2 drops the result of a download only once
    // that download has stopped. forceRemove answers with the GID it was given.
    ASSERT_TRUE(z.Exec()) << z.lastError().toStdString();
    EXPECT_EQ(z.results().at(0).toString(), uriGid);
    z.removeDownloadResult(uriGid);
    // Clears the remaining stopped results, the torrent's among them, from the server that the
    // suite shares.
    z.purgeDownloadResult();
    EXPECT_TRUE(z.Exec()) << z.lastError().toStdString();
}

// Stands outside the fixture because it needs a server with TLS switched on, and so a state, port
// and process of its own.
TEST(Aria2ClientTls, UntrustedCertificateIsATransportFailure)
{
    if (aria2Program().isEmpty() || QStandardPaths::findExecutable("openssl").isEmpty())
        GTEST_SKIP() << "aria2c or openssl not installed";
    const QString dir = testenv::freshDir("tls");
    QProcess ssl;
    // The certificate names the same host the client will ask for, so a name mismatch cannot be
    // the cause of the refusal. "-nodes" leaves the key without a passphrase, so aria2c can load
    // it unattended.
    ssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                          "-subj", "/CN=rpc.zorvik.test",
                          "-addext", "subjectAltName=DNS:rpc.zorvik.test", "-days", "1", "-keyout",
                          dir + "/key.pem", "-out", dir + "/cert.pem"});
    ASSERT_TRUE(ssl.waitForFinished(20000));
    ASSERT_TRUE(QFile::exists(dir + "/cert.pem"));

    RuntimeState rt;
    const quint16 port = testenv::freePort();
    const qint64 pid = startDetached(aria2Program(),
                                     {"--no-conf=true", "--enable-rpc=true", "--rpc-listen-all=false",
                                      "--rpc-listen-port=" + QString::number(port), "--rpc-secret=" + rt.rpcSecret,
                                      "--rpc-secure=true", "--rpc-certificate=" + dir + "/cert.pem",
                                      "--rpc-private-key=" + dir + "/key.pem", "--dir=" + dir});
    ASSERT_NE(pid, 0);
    // Only a listening server makes the failure below a matter of the certificate; a refused
    // connection would fail the call as well.
    ASSERT_TRUE(waitForPort(port));
    rt.livePort = port;
    rt.livePid = quint32(pid);
    // The secure host name is reached at loopback; its self-signed certificate is refused.
    rt.liveHost = QStringLiteral("rpc.zorvik.test");
    Aria2Client z(rt);
    z.getVersion();
    EXPECT_FALSE(z.Exec());
    // The handshake fails before any JSON-RPC reply exists, so the text is under "msg" and not
    // under "error/message" as with a wrong token.
    const QString msg = z.lastError().text("msg");
    EXPECT_TRUE(msg.contains("certificate", Qt::CaseInsensitive)) << msg.toStdString();
    KeepRpcFailure(z);
    // The stored setting has to hold the same text the client reported, unchanged.
    EXPECT_EQ(setting::LastRpcError.value(), msg);
    // The suite's teardown knows nothing of this server, so the test ends it itself.
    stopProcess(pid);
}
