// The secure (TLS) aria2 service end to end. The test makes two CAs with openssl; each
// signs a server certificate for a host name that the program leads to 127.0.0.1. With
// the trusted CA's certificate the program's own service start, the RPC client, the add
// routine and the refresh loop run a download to its end, and notifications arrive over
// wss. With the other CA's certificate every connection ends in the TLS handshake with an
// error that names the certificate, and a recording TLS server proves that neither the
// secret nor any request got out.
#include "aria2/aria2client.h"
#include "aria2/aria2eventlistener.h"
#include "aria2/aria2service.h"
#include "common/util/appstate.h"
#include "common/util/prompts.h"
#include "common/settings/runtime.h"
#include "common/settings/settingkeys.h"
#include "downloads/commands/adddownloads.h"
#include "downloads/store/downloadstore.h"
#include "downloads/refresh/refreshloop.h"
#include "downloads/refresh/showstatus.h"
#include "support/aria2_fixture.h"
#include "support/testenv.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

using namespace aria2test;

namespace {

const QString kHost = QStringLiteral("zorvik-rpc.test");

// A certificate with its key.
struct KeyPair
{
    QString cert;
    QString key;
};

struct TestPki
{
    QString trustedCa;      // the CA the program is told to trust (rpc-ca-file)
    KeyPair trustedServer;  // kHost, signed by trustedCa
    KeyPair otherServer;    // kHost, signed by a CA the program does not know
};

bool RunOpenssl(const QString &dir, const QStringList &args, QString *output)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), args);
    const bool ok = p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    *output += QString::fromLocal8Bit(p.readAll());
    return ok;
}

// Makes CA `stem`-ca.pem/.key in `dir` and a server certificate `stem`.pem/.key for kHost
// signed by it.
bool MakeCaAndServer(const QString &dir, const QString &stem, QString *output)
{
    const QStringList ecKey{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    const QString ext = testenv::writeFile(
        QStringLiteral("pki-%1.ext").arg(stem),
        "subjectAltName=DNS:" + kHost.toUtf8() + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    return RunOpenssl(dir,
                      QStringList{"req", "-x509"} + ecKey
                          + QStringList{"-subj", "/CN=Zorvik test CA " + stem, "-days", "2", "-addext",
                                        "basicConstraints=critical,CA:TRUE", "-addext",
                                        "keyUsage=critical,keyCertSign,cRLSign", "-keyout", stem + "-ca.key",
                                        "-out", stem + "-ca.pem"},
                      output)
           && RunOpenssl(dir,
                         QStringList{"req", "-new"} + ecKey
                             + QStringList{"-subj", "/CN=" + kHost, "-keyout", stem + ".key", "-out", stem + ".csr"},
                         output)
           && RunOpenssl(dir,
                         {"x509", "-req", "-in", stem + ".csr", "-CA", stem + "-ca.pem", "-CAkey", stem + "-ca.key",
                          "-set_serial", "2", "-days", "2", "-extfile", ext, "-out", stem + ".pem"},
                         output);
}

class SecureRpc : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (installedProgram("aria2c").isEmpty() || QStandardPaths::findExecutable("openssl").isEmpty())
            GTEST_SKIP() << "aria2c or openssl not installed";
        const QString dir = testenv::freshDir("pki");
        QString output;
        ASSERT_TRUE(MakeCaAndServer(dir, "trusted", &output) && MakeCaAndServer(dir, "other", &output))
            << output.toStdString();
        pki.trustedCa = dir + "/trusted-ca.pem";
        pki.trustedServer = {dir + "/trusted.pem", dir + "/trusted.key"};
        pki.otherServer = {dir + "/other.pem", dir + "/other.key"};

        SetAppClosing(false);
        setting::TrackersUrl.set(QStringLiteral("http://127.0.0.1:%1/none.txt").arg(testenv::freePort()));
        setting::RpcSecure.set(true);
        setting::RpcVirtualHost.set(kHost);
        setting::RpcCaFile.set(pki.trustedCa);
    }

    void TearDown() override
    {
        loop.reset();
        for (auto *p : {server.get(), recorder.get()}) {
            if (p) {
                p->kill();
                p->waitForFinished();
            }
        }
        if (rt) {
            for (const qint64 pid : processesOf(rt->ExecExe()))
                stopProcess(pid);
            Runtime::setInstance(nullptr);
        }
        setting::RpcSecure.set(false);
        for (const TextSetting &s : {setting::RpcVirtualHost, setting::RpcCaFile, setting::RpcCertificate,
                                     setting::RpcPrivateKey, setting::ServiceHosts})
            s.clear();
    }

    // Starts the program's own service with `pair` through its start routine.
    bool startService(const KeyPair &pair)
    {
        setting::RpcCertificate.set(pair.cert);
        setting::RpcPrivateKey.set(pair.key);
        rt = std::make_unique<Runtime>();
        Runtime::setInstance(rt.get());
        return Aria2Service(*rt).start().valueOr(false) && rt->IsRunning;
    }

    // Serves `bytes` of data as /file.bin at `rate` bytes per second.
    QString serve(qint64 bytes, int rate)
    {
        QString url;
        server = serveThrottledFile(bytes, rate, &url);
        EXPECT_TRUE(server);
        return url;
    }

    // Starts the recording TLS server with `pair`; its port, 0 when it did not come up.
    quint16 startRecorder(const KeyPair &pair)
    {
        recordFile = testenv::root() + "/recorded.bin";
        QFile::remove(recordFile);
        const quint16 port = testenv::freePort();
        recorder = std::make_unique<QProcess>();
        recorder->setProcessChannelMode(QProcess::MergedChannels);
        recorder->start("/usr/bin/python3", {ZORVIK_SOURCE_DIR "/tests/support/tls_recorder.py",
                                             QString::number(port), pair.cert, pair.key, recordFile, "60"});
        // It listens before it says so; a probe of the port would count as a client.
        recorderOutput.clear();
        if (!nextRecorderLine().startsWith("ready"))
            return 0;
        return port;
    }

    // The recorder's next report line ("handshake failed: ...", "received N").
    QString nextRecorderLine()
    {
        testenv::pumpUntil([&] {
            recorder->waitForReadyRead(20);
            recorderOutput += recorder->readAll();
            return recorderOutput.contains('\n');
        });
        const qsizetype end = recorderOutput.indexOf('\n');
        const QByteArray line = end < 0 ? QByteArray() : recorderOutput.left(end);
        recorderOutput.remove(0, end + 1);
        return QString::fromUtf8(line).trimmed();
    }

    QByteArray recorded() const
    {
        QFile f(recordFile);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    TestPki pki;
    ScriptedPrompts prompts;
    ScopedPrompts scoped{prompts};
    std::unique_ptr<Runtime> rt;
    std::unique_ptr<QProcess> server;
    std::unique_ptr<QProcess> recorder;
    QString recordFile;
    QByteArray recorderOutput;  // what the recorder printed that no line was taken from yet
    std::unique_ptr<RefreshLoop> loop;
};

} // namespace

TEST_F(SecureRpc, ADownloadRunsThroughTheVerifiedService)
{
    ASSERT_TRUE(startService(pki.trustedServer));
    const quint32 pid = rt->livePid;
    EXPECT_TRUE(setting::ServiceCommandLine.value().contains("--rpc-secure=true"))
        << setting::ServiceCommandLine.value().toStdString();
    EXPECT_EQ(setting::ServiceHosts.value(), QStringLiteral("{\"%1\":\"%2\"}").arg(pid).arg(kHost));
    EXPECT_EQ(rt->liveHost.value(), kHost);
    {
        Aria2Client z(*rt);
        z.getVersion();
        ASSERT_TRUE(z.Exec()) << z.lastError().toStdString();
        EXPECT_FALSE(z.results().text("aria2.getVersion/version").isEmpty()) << z.results().toStdString();
    }
    {
        // Reads over a WebSocket take the same checked TLS.
        Aria2Client z(*rt);
        z.setReadsOverWebSocket(true);
        z.getVersion();
        ASSERT_TRUE(z.Exec()) << z.lastError().toStdString();
        EXPECT_TRUE(z.lastAnsweredOverWebSocket());
        EXPECT_FALSE(z.results().text("aria2.getVersion/version").isEmpty()) << z.results().toStdString();
    }

    // Added through the add routine, followed by the refresh loop to the end.
    JsonNode root = JsonNode::object();
    for (const char *name : {"RpcListData", "Datalist", "DataSourceList", "DataShowlist"})
        root.add(name, JsonNode::object());
    DownloadStore store(root);
    JsonNode options = JsonNode::object();
    DownloadAdder adder(*rt, store, options);
    const QString url = serve(6 * 1024 * 1024, 2 * 1024 * 1024);
    JsonNode items = JsonNode::object();
    items.add("0", url);
    ASSERT_TRUE(testenv::awaitTask(adder.AddDownloads(items)));
    QString gid;
    {
        std::lock_guard lock(store.mutex());
        ASSERT_EQ(store.RpcListData().size(), 1);
        gid = store.RpcListData().nameAt(0);
    }

    bool seenLive = false;
    RefreshLoop::Hooks hooks;
    hooks.showStatus = [&](JsonNode &result, const MergeOutcome &) {
        for (int i = 0; i < result.size(); ++i) {
            const JsonNode &item = result.at(i);
            if (item.text("gid") == gid && item.text("_status") == "Live" && item.integer("_downloadSpeed") > 0)
                seenLive = true;
        }
        ShowContext ctx;
        ctx.version = rt->Version;
        ShowStatusPass(result, store, *rt, ctx);
    };
    loop = std::make_unique<RefreshLoop>(*rt, store, std::move(hooks));
    QElapsedTimer clock;
    clock.start();
    while (store.GetItemRecord(gid, "isDone") != "1" && clock.elapsed() < 30000) {
        ASSERT_TRUE(loop->pass());
        QThread::msleep(700);
    }
    EXPECT_EQ(store.GetItemRecord(gid, "status"), "Done");
    EXPECT_TRUE(seenLive);
    EXPECT_EQ(QFileInfo(rt->InitialDir() + "/file.bin").size(), 6 * 1024 * 1024);
    EXPECT_TRUE(setting::LastRpcError.value().isEmpty()) << setting::LastRpcError.value().toStdString();
}

TEST_F(SecureRpc, NotificationsArriveOverWss)
{
    ASSERT_TRUE(startService(pki.trustedServer));
    Aria2EventListener listener;
    QStringList heard;
    QObject::connect(&listener, &Aria2EventListener::downloadEvent, &listener,
                     [&](const QString &method, const QString &) { heard << method; });
    listener.follow(rt->livePid, quint16(rt->livePort.load()));
    ASSERT_TRUE(testenv::pumpUntil([&] { return listener.isConnected(); }))
        << listener.lastTlsError().toStdString();
    listener.takeChanges();

    Aria2Client z(*rt);
    z.addUri(QStringLiteral("http://127.0.0.1:%1/none.bin").arg(testenv::freePort()), JsonNode::object(), 0);
    ASSERT_TRUE(z.ExecList()) << z.lastError().toStdString();
    const QString gid = z.results().toString();
    ASSERT_TRUE(testenv::pumpUntil([&] { return heard.contains("aria2.onDownloadError"); }));
    const Aria2EventListener::Changes changes = listener.takeChanges();
    EXPECT_TRUE(changes.complete);
    EXPECT_EQ(changes.gids, QSet<QString>{gid});
    EXPECT_TRUE(listener.lastTlsError().isEmpty());
}

TEST_F(SecureRpc, AServiceWithACertificateOfAnotherCaIsRefusedWithTheReason)
{
    // The service runs; only the program's calls to it fail.
    ASSERT_TRUE(startService(pki.otherServer));
    Aria2Client z(*rt);
    z.getVersion();
    EXPECT_FALSE(z.Exec());
    EXPECT_TRUE(z.sendFailed());
    EXPECT_TRUE(z.failureText().contains("certificate", Qt::CaseInsensitive)) << z.failureText().toStdString();
    KeepRpcFailure(z);
    EXPECT_EQ(setting::LastRpcError.value(), z.failureText());
    {
        Aria2Client reader(*rt);
        reader.setReadsOverWebSocket(true);
        reader.getVersion();
        EXPECT_FALSE(reader.Exec());
        EXPECT_FALSE(reader.lastAnsweredOverWebSocket());
        EXPECT_TRUE(reader.failureText().contains("certificate", Qt::CaseInsensitive))
            << reader.failureText().toStdString();
    }

    Aria2EventListener listener;
    listener.follow(rt->livePid, quint16(rt->livePort.load()));
    ASSERT_TRUE(testenv::pumpUntil([&] { return !listener.lastTlsError().isEmpty(); }));
    EXPECT_FALSE(listener.isConnected());
    EXPECT_TRUE(listener.lastTlsError().contains("certificate", Qt::CaseInsensitive))
        << listener.lastTlsError().toStdString();
    EXPECT_FALSE(listener.takeChanges().complete);
}

TEST_F(SecureRpc, WhetherARequestLeavesDependsOnTheCertificateAlone)
{
    // The same recording server, once with a certificate the program trusts (the request
    // with the secret arrives: the recording works), then with ones it does not: signed
    // by another CA, or by the test's CA while no CA file is set (the system's store
    // does not know it).
    struct Case
    {
        const char *name;
        KeyPair pair;
        QString caFile;
        bool trusted;
    };
    const Case cases[] = {
        {"trusted", pki.trustedServer, pki.trustedCa, true},
        {"other CA", pki.otherServer, pki.trustedCa, false},
        {"system store", pki.trustedServer, QString(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setting::RpcCaFile.set(c.caFile);
        const quint16 port = startRecorder(c.pair);
        ASSERT_NE(port, 0);
        const quint32 pid = quint32(recorder->processId());

        RuntimeState state;
        state.livePort = port;
        state.livePid = pid;
        state.liveHost = kHost;
        Aria2Client z(state);
        z.getVersion();
        EXPECT_FALSE(z.Exec());
        const QString reply = nextRecorderLine();
        if (c.trusted) {
            EXPECT_TRUE(reply.startsWith("received ")) << reply.toStdString();
            EXPECT_TRUE(recorded().contains(state.rpcSecret.toUtf8()));
            EXPECT_FALSE(z.sendFailed());
        } else {
            EXPECT_TRUE(reply.startsWith("handshake failed")) << reply.toStdString();
            EXPECT_TRUE(recorded().isEmpty()) << recorded().toStdString();
            EXPECT_TRUE(z.failureText().contains("certificate", Qt::CaseInsensitive)) << z.failureText().toStdString();
        }

        // The notification socket: its upgrade request goes out only after a trusted handshake.
        setting::ServiceHosts.set(QStringLiteral("{\"%1\":\"%2\"}").arg(pid).arg(kHost));
        QFile::remove(recordFile);
        Aria2EventListener listener;
        listener.follow(pid, port);
        const QString opened = nextRecorderLine();
        listener.follow(0, 0);
        EXPECT_FALSE(listener.isConnected());
        if (c.trusted) {
            EXPECT_TRUE(opened.startsWith("received ")) << opened.toStdString();
            EXPECT_TRUE(recorded().startsWith("GET /jsonrpc ")) << recorded().toStdString();
        } else {
            EXPECT_TRUE(opened.startsWith("handshake failed")) << opened.toStdString();
            EXPECT_TRUE(recorded().isEmpty()) << recorded().toStdString();
        }
        recorder->kill();
        recorder->waitForFinished();
    }
}
