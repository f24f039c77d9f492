// The service supervisor against real aria2c processes on loopback, in the test's
// private HOME. Every aria2c a test starts runs BaseDir/aria2c of that HOME; teardown
// stops exactly those processes by pid.
#include "aria2/aria2service.h"
#include "aria2/aria2servicelocator.h"
#include "common/settings/settingkeys.h"
#include "aria2/servicecommandline.h"
#include "aria2/aria2client.h"
#include "common/util/appstate.h"
#include "common/util/fileutil.h"
#include "common/settings/runtime.h"
#include "common/settings/settings.h"
#include "common/util/timeutil.h"
#include "support/aria2_fixture.h"
#include "support/testenv.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <gtest/gtest.h>

#include <utility>

#include <sys/stat.h>
#include <unistd.h>

using namespace aria2test;

namespace {

// A tracker list of exactly `length` characters on `lines` lines.
QByteArray trackerList(int length, int lines = 1)
{
    // Whole entries are added until the text is at least `length` long, then the cut removes the
    // surplus, so the last entry may end in the middle.
    QByteArray text;
    for (int i = 0; text.size() < length; ++i)
        text += "udp://tracker" + QByteArray::number(i) + ".zorvik.test:1337/announce,";
    text.truncate(length);
    // Line breaks replace the characters at 100, 200 and so on, so the length stays exact: three
    // lines put breaks at 100 and 200. The text must be longer than 100 * (lines - 1).
    for (int i = 1; i < lines; ++i)
        text[i * 100] = '\n';
    return text;
}

// The kernel separates arguments with NUL bytes. Turning them into blanks lets a test look for two
// neighbouring arguments as one string. A process that has gone gives an empty text.
QString cmdlineOf(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll().replace('\0', ' '));
}

// The command name stands in parentheses and may itself contain blanks or parentheses, so
// splitting starts after the last ')'. From "12 (a b) S 1 12 12" remains "S 1 12 12", whose index
// 3 is the session. An unreadable file gives 0.
qint64 sessionOf(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    f.open(QIODevice::ReadOnly);
    const QByteArray stat = f.readAll();
    // Fields after the command name: state ppid pgrp session ...
    return stat.mid(stat.lastIndexOf(')') + 2).split(' ').value(3).toLongLong();
}

class Aria2ServiceLive : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable("aria2c").isEmpty())
            GTEST_SKIP() << "aria2c not installed";
        // The closing flag is shared by the whole process. A test that sets it would otherwise cut
        // short the starts of the tests that follow.
        SetAppClosing(false);
        // No test reaches the internet: the list address refuses at once unless a test serves one.
        setting::TrackersUrl.set(QStringLiteral("http://127.0.0.1:%1/best_aria2.txt").arg(testenv::freePort()));
        // Created after the skip check, so a skipped test leaves `exe` empty and TearDown has no
        // processes to look for.
        rt = std::make_unique<Runtime>();
        exe = rt->ExecExe();
    }
    void TearDown() override
    {
        SetAppClosing(false);
        // Only processes of this test's private installation.
        if (!exe.isEmpty()) {
            for (const qint64 pid : processesOf(exe))
                stopProcess(pid);
        }
    }
    // Call this before the code that fetches the list, since the address changes with each server.
    // The handler keeps its own copy of `list`, which therefore may be a temporary.
    void serveTrackers(const QByteArray &list)
    {
        trackers = std::make_unique<CannedHttpServer>(
            [list](const QByteArray &, const QByteArray &) { return httpResponse(200, list); });
        setting::TrackersUrl.set(QStringLiteral("http://127.0.0.1:%1/best_aria2.txt").arg(trackers->port()));
    }
    // An aria2c of this installation started by hand, recognised by `confPath`.
    qint64 startOwn(const QString &confPath, quint16 port, const QStringList &extra = {})
    {
        QStringList args{"--enable-rpc=true", "--dir=" + testenv::freshDir("dl"), "--conf-path=" + confPath,
                         "--rpc-listen-port=" + QString::number(port), "--rpc-listen-all=false"};
        args += extra;
        const qint64 pid = startDetached(exe, args, rt->BaseDir);
        // Waiting for the port lets the caller look the service up at once. This is an EXPECT
        // because ASSERT cannot be used in a function that returns a value, so the pid is returned
        // even when the wait fails.
        EXPECT_TRUE(waitForPort(port)) << port;
        return pid;
    }

    std::unique_ptr<Runtime> rt;
    QString exe;
    std::unique_ptr<CannedHttpServer> trackers;
};

// Hands out a port that someone else already holds on 127.0.0.1.
class SquattedService : public Aria2Service
{
public:
    SquattedService(Runtime &rt, quint32 port) : Aria2Service(rt), m_port(port) {}
    // The answer is the same on every call, so a start that tries again meets the same occupied
    // port and has to fail in the end.
    quint32 nextPort() const override { return m_port; }

private:
    quint32 m_port;
};

// Hands out a given port first, then free ones.
class FirstPortThenFree : public Aria2Service
{
public:
    FirstPortThenFree(Runtime &rt, quint32 port) : Aria2Service(rt), m_port(port) {}
    quint32 nextPort() const override
    {
        // exchange returns the old value: false on the first call, which falls through to m_port,
        // and true from then on, which takes the base class's port.
        if (std::exchange(m_given, true))
            return Aria2Service::nextPort();
        return m_port;
    }

private:
    quint32 m_port;
    // Mutable because nextPort() is const but has to remember that the given port was already
    // handed out.
    mutable bool m_given = false;
};

// The async forms, served from this thread's event loop as the window's would be.
Result<bool> startOf(Aria2Service &svc)
{
    // The optional is empty when the task has not ended within 60 seconds. Turning that into a
    // failed Result lets callers check a timeout and a failed start in the same way.
    std::optional<Result<bool>> started = testenv::awaitTask(svc.startAsync(), 60000);
    return started ? *started : Result<bool>(fail("the start did not end"));
}

Result<> stopOf(Aria2Service &svc)
{
    std::optional<Result<>> stopped = testenv::awaitTask(svc.stopAsync(), 60000);
    return stopped ? *stopped : Result<>(fail("the stop did not end"));
}

// Two layers can fail here: the optional on a timeout and the Result inside it on a failed job.
// Either one marks the test as failed and yields a default StartupResult, so the caller can go on
// without touching a missing value.
StartupResult startupOf(Aria2Service &svc)
{
    std::optional<Result<StartupResult>> result = testenv::awaitTask(svc.startupJobAsync(), 60000);
    EXPECT_TRUE(result.has_value());
    if (!result || !*result) {
        ADD_FAILURE() << (result ? result->error().toStdString() : std::string("no result"));
        return StartupResult{};
    }
    return result->value();
}

} // namespace

TEST_F(Aria2ServiceLive, StartsFindsAgainFromAFreshRunAndStops)
{
    // One character more than the 1000 that are still refused as too short, so this is the
    // shortest list that gets used.
    const QByteArray list = trackerList(1001);
    serveTrackers(list);
    Aria2Service svc(*rt);
    const StartupResult started = startupOf(svc);
    ASSERT_TRUE(started.running) << started.startError.toStdString();
    EXPECT_TRUE(started.startError.isEmpty());
    EXPECT_TRUE(QRegularExpression(R"(^\d+\.\d+\.\d+$)").match(started.version).hasMatch())
        << started.version.toStdString();
    EXPECT_EQ(rt->Version, started.version);

    // aria2c runs from the tools copy in BaseDir, with the secret in a user-only file.
    const QList<qint64> pids = processesOf(rt->BaseDir + "/aria2c");
    ASSERT_EQ(pids.size(), 1);
    // The pid recorded in the Runtime has to be the one process found by its executable path,
    // otherwise the checks below would look at the wrong process.
    const quint32 pid = rt->livePid;
    EXPECT_EQ(pids.at(0), pid);
    EXPECT_TRUE(rt->IsRunning);
    // A session of its own: it outlives the window and the terminal that started it.
    EXPECT_NE(sessionOf(pid), sessionOf(::getpid()));
    const QString cmdline = cmdlineOf(pid);
    // Other users can read a command line through /proc, so only the path of the conf file may
    // appear there, not the secret itself.
    EXPECT_FALSE(cmdline.contains(rt->rpcSecret));
    EXPECT_TRUE(cmdline.contains("--conf-path=" + svc.SecretConfPath())) << cmdline.toStdString();
    EXPECT_TRUE(cmdline.contains("--rpc-listen-port=" + QString::number(rt->livePort.load())));
    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(svc.SecretConfPath()).constData(), &st), 0);
    // The mask keeps the permission bits and drops the file type that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // What the start leaves behind.
    const QString shellExec = setting::ServiceCommandLine.value();
    EXPECT_TRUE(shellExec.startsWith(rt->BaseDir + "/aria2c --enable-rpc=true --dir=\"")) << shellExec.toStdString();
    EXPECT_FALSE(shellExec.contains(rt->rpcSecret));
    EXPECT_EQ(setting::ServiceHosts.value(), QStringLiteral("{\"%1\":\"127.0.0.1\"}").arg(pid));
    // Positive while the service is meant to run; the stop at the end of this test sets it back to
    // 0.
    EXPECT_GT(SettingValue("ForceStart").toLongLong(), 0);
    JsonNode def;
    ASSERT_TRUE(def.parse(setting::Aria2DefaultOptions.value()));
    // Empty although the start also pushes a tracker list: the stored defaults hold the values
    // from before that push.
    EXPECT_EQ(def.text("bt-tracker"), "");
    EXPECT_EQ(def.text("max-concurrent-downloads"), "30");
    EXPECT_EQ(def.text("check-certificate"), "true");
    QFile conf(rt->ConfigPath);
    ASSERT_TRUE(conf.open(QIODevice::ReadOnly));
    // The file begins with the UTF-8 byte order mark, directly followed by the JSON object.
    EXPECT_TRUE(conf.readAll().startsWith("\xEF\xBB\xBF{"));

    // The tracker list went into aria2 and into the stored option set.
    EXPECT_EQ(rt->Action().text("Addtrackerslist"), "1001");
    // The same list has to be in three places: the option set in memory, the options read from the
    // running aria2c, and the encoded setting that a later run loads.
    EXPECT_EQ(rt->userOptions().text("bt-tracker"), QString::fromLatin1(list));
    EXPECT_EQ(svc.liveOptions().text("bt-tracker"), QString::fromLatin1(list));
    JsonNode stored;
    ASSERT_TRUE(stored.parse(rt->Decode(setting::Aria2Options.value())));
    EXPECT_EQ(stored.text("bt-tracker"), QString::fromLatin1(list));
    EXPECT_EQ(setting::TrackersUpdated.value(), NowText("yyyy-mm-dd"));
    EXPECT_FALSE(QFile::exists(rt->TrackersPath));

    // A new window run finds the same service again and starts nothing.
    {
        // A second Runtime in the same HOME reads the same settings, so it gets the same secret
        // and conf path, and with them can recognise the running process.
        Runtime again;
        Aria2Service svc2(again);
        svc2.CheckLive();
        EXPECT_TRUE(again.IsRunning);
        EXPECT_EQ(again.livePid.load(), pid);
        EXPECT_EQ(again.livePort.load(), rt->livePort.load());
        Aria2Client z(again);
        z.getVersion();
        EXPECT_TRUE(z.Exec()) << z.lastError().toStdString();
        // The whole startup job reports success while the process count stays at one, which shows
        // that it took over the running service instead of launching another.
        EXPECT_TRUE(startupOf(svc2).running);
        EXPECT_EQ(processesOf(rt->BaseDir + "/aria2c").size(), 1);
        // The blocking form finds it too.
        EXPECT_TRUE(svc2.StartupJob().running);
        EXPECT_EQ(processesOf(rt->BaseDir + "/aria2c").size(), 1);
    }

    // After a clean stop the process has gone and the Runtime holds neither a live pid nor the
    // running flag, so a later start does not mistake the old pid for a service.
    ASSERT_TRUE(stopOf(svc).ok());
    EXPECT_FALSE(processAlive(pid));
    EXPECT_FALSE(rt->IsRunning);
    EXPECT_EQ(rt->livePid.load(), 0u);
    EXPECT_EQ(SettingValue("ForceStart"), "0");
}

TEST_F(Aria2ServiceLive, FirstOfTwoOwnProcessesIsUsedOthersIgnored)
{
    Aria2Service svc(*rt);
    // The conf file has to exist before the aria2c that is given its path as --conf-path starts.
    ASSERT_TRUE(WriteSecretConf(svc.SecretConfPath(), rt->rpcSecret).ok());
    const QString otherConf = testenv::freshDir("other") + "/rpc.conf";
    ASSERT_TRUE(WriteSecretConf(otherConf, "FFFFFFFFFFFFFFFFFF").ok());

    // Same executable, another installation's conf: started first, still not ours.
    startOwn(otherConf, testenv::freePort());
    const quint16 p1 = testenv::freePort();
    // The secret turns up in a value here only to show that the logged list masks it.
    const qint64 first = startOwn(svc.SecretConfPath(), p1, {"--log=" + testenv::root() + "/x-" + rt->rpcSecret});
    const quint16 p2 = testenv::freePort();
    const qint64 second = startOwn(svc.SecretConfPath(), p2);
    // "First" in the checks below means the lower pid. Pids normally rise but can wrap around; the
    // test then ends here instead of failing with a misleading result.
    ASSERT_LT(first, second);

    // Emptied first, so that what is read below was written by this CheckLive.
    setting::ServiceLookupError.set(QString());
    svc.CheckLive();
    EXPECT_TRUE(rt->IsRunning);
    EXPECT_EQ(rt->livePid.load(), quint32(first));
    EXPECT_EQ(rt->livePort.load(), p1);
    EXPECT_EQ(rt->liveHost.value(), "127.0.0.1");

    const QString logged = setting::ServiceLookupError.value();
    JsonNode list;
    ASSERT_TRUE(list.parse(logged)) << logged.toStdString();
    // Two entries for each of our processes: indexes 0 and 1 belong to the first, 2 and 3 to the
    // second. A size of 4 also proves that the process with the other conf file is not listed.
    ASSERT_EQ(list.size(), 4);
    EXPECT_EQ(list.nameAt(0), "Pid");
    EXPECT_EQ(list.at(0).toInt(), first);
    EXPECT_EQ(list.nameAt(3), "CommandLine");
    EXPECT_EQ(list.at(2).toInt(), second);
    // Both command lines go into a setting, so the secret must be masked there: "x-" followed by
    // the secret becomes "x-********".
    EXPECT_FALSE(logged.contains(rt->rpcSecret));
    EXPECT_TRUE(logged.contains("x-********"));
}

TEST_F(Aria2ServiceLive, SquattedPortFailsTheStartAndGetsNoSecret)
{
    CannedHttpServer squatter([](const QByteArray &, const QByteArray &) { return httpResponse(200, "{}"); });
    // The squatter answers every request with 200, so a start that only asked whether something
    // replies on the port would take it for aria2c.
    SquattedService svc(*rt, squatter.port());
    QElapsedTimer t;
    t.start();
    const Result<bool> started = startOf(svc);
    ASSERT_FALSE(started.ok()) << "start succeeded on a squatted port";
    EXPECT_EQ(started.errorCode(), ErrorCode::PortInUse);
    EXPECT_TRUE(started.error().startsWith(QStringLiteral("1001:PortInUse:%1").arg(squatter.port())))
        << started.error().toStdString();
    // The bound shows that the foreign owner of the port is noticed early, not after a long wait
    // for an answer.
    EXPECT_LT(t.elapsed(), 4000);
    EXPECT_FALSE(rt->IsRunning);
    // An RPC request carries the secret in its body, so not even one body may have arrived.
    EXPECT_EQ(squatter.bodies().size(), 0);
    // The aria2c it launched (listening on [::1] only) does not linger.
    QElapsedTimer gone;
    // Ending a process takes a moment, so the check polls for up to three seconds before it counts
    // a leftover as a failure.
    gone.start();
    while (!processesOf(exe).isEmpty() && gone.elapsed() < 3000)
        QThread::msleep(50);
    EXPECT_TRUE(processesOf(exe).isEmpty());
}

TEST_F(Aria2ServiceLive, ClosingWindowEndsTheStartWait)
{
    Aria2Service svc(*rt);
    // A marker value: a start that runs to its end stores aria2's options here, so an unchanged
    // "-" shows that this step was not reached.
    setting::Aria2DefaultOptions.set("-");
    // The timer fires in the event loop that startOf runs while it waits, so the flag changes in
    // the middle of the start.
    QTimer::singleShot(300, [] { SetAppClosing(true); });
    QElapsedTimer t;
    t.start();
    const Result<bool> started = startOf(svc);
    ASSERT_TRUE(started.ok()) << started.error().toStdString();
    // Closing is not an error: the Result is ok but holds false, so callers have to check the
    // value as well as ok().
    EXPECT_FALSE(started.value());
    EXPECT_LT(t.elapsed(), 1500);
    // Nothing was pushed into the service it left behind.
    EXPECT_EQ(setting::Aria2DefaultOptions.value(), "-");
    EXPECT_FALSE(rt->Action().contains("DFName"));
}

TEST_F(Aria2ServiceLive, GlobalOptionsArePushedAndVerified)
{
    Aria2Service svc(*rt);
    ASSERT_TRUE(WriteSecretConf(svc.SecretConfPath(), rt->rpcSecret).ok());
    // Started by hand, so no option has been pushed by the service's own start before the cases
    // run.
    startOwn(svc.SecretConfPath(), testenv::freePort());
    svc.CheckLive();
    ASSERT_TRUE(rt->IsRunning);

    // errConf is what OptionMismatch holds afterwards: "-" if it was not touched, empty on
    // success, else the option with the value read back. The rows build on each other: "abc" is
    // rejected and reports 7 because the row before set 7. "1M" is reported as 1 * 1024 * 1024 =
    // 1048576, which differs from the text sent and so counts as a mismatch.
    struct Case {
        const char *name;
        const char *options;
        bool ok;
        QString errConf;
    } cases[] = {
        {"nothing to change", "{}", false, "-"},
        {"taken as sent", R"({"max-concurrent-downloads":"7","max-overall-upload-limit":"0"})", true, ""},
        {"rejected value", R"({"max-concurrent-downloads":"abc"})", false, "max-concurrent-downloads=7"},
        {"unknown option", R"({"zorvik-no-such-option":"1"})", false, "zorvik-no-such-option=**#"},
        {"value read back changed", R"({"max-overall-download-limit":"1M"})", false,
         "max-overall-download-limit=1048576"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for every row, so that a text left by the row before cannot pass for this row's
        // result.
        setting::OptionMismatch.set("-");
        EXPECT_EQ(svc.UpdateGlobalConf(JsonNode::fromJson(c.options)), c.ok);
        EXPECT_EQ(setting::OptionMismatch.value(), c.errConf);
    }

    JsonNode &live = svc.liveOptions();
    // liveOptions() hands out the Runtime's own node, not a copy, so changes through either one
    // are seen by both.
    EXPECT_EQ(&live, &rt->liveOptionsNode());
    EXPECT_EQ(live.text("max-concurrent-downloads"), "7");
    EXPECT_EQ(live.text("bt-tracker"), "");
    // Strictly rising keys mean that the options are sorted and that no key occurs twice.
    for (int i = 1; i < live.size(); ++i)
        EXPECT_LT(live.keyAt(i - 1), live.keyAt(i));
}

TEST_F(Aria2ServiceLive, TrackerListOnlyWhenLongAndOnOneOrTwoLines)
{
    Aria2Service svc(*rt);
    // The third line makes the difference between the two flags: such a list is not used, but the
    // day is still recorded as fetched. A list that is too short leaves the date alone.
    struct Case {
        const char *name;
        QByteArray list;
        bool used;
        bool dated;  // Cretrackerslist written
    } cases[] = {
        {"1000 characters", trackerList(1000), false, false},
        {"1001 characters, one line", trackerList(1001), true, true},
        {"1001 characters, two lines", trackerList(1001, 2), true, true},
        {"1001 characters, three lines", trackerList(1001, 3), false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        serveTrackers(c.list);
        // The marker shows whether this call wrote the date, whatever the row before left behind.
        setting::TrackersUpdated.set("-");
        EXPECT_EQ(svc.fetchTrackerList(), c.used ? QString::fromLatin1(c.list) : QString());
        EXPECT_EQ(setting::TrackersUpdated.value() != "-", c.dated);
        EXPECT_FALSE(QFile::exists(rt->TrackersPath));
        EXPECT_EQ(rt->Action().text("DFPath"), rt->TrackersPath);
    }

    trackers.reset();  // refused: five quick attempts, then nothing
    EXPECT_EQ(svc.fetchTrackerList(), "");
    EXPECT_FALSE(QFile::exists(rt->TrackersPath));
}

TEST_F(Aria2ServiceLive, ExecutableRenewedOncePerBuildUnlessInUse)
{
    Aria2Service svc(*rt);
    const QDateTime old(QDate(2001, 1, 1), QTime(0, 0));
    // Run this only while nothing executes the file, since Linux refuses to open a running program
    // for writing. A failing ASSERT leaves just the lambda, not the test.
    const auto markOld = [&] {
        QFile f(exe);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
    };
    const auto modified = [&] { return QFileInfo(exe).lastModified(); };

    markOld();
    // A stamp that differs from BuildStamp is what triggers the renewal.
    setting::InstalledBuild.set("2000-01-01");
    svc.RenewExecutable();
    EXPECT_EQ(setting::InstalledBuild.value(), Aria2Service::BuildStamp);
    EXPECT_GT(modified(), old);  // a fresh copy
    EXPECT_TRUE(QFileInfo(exe).isExecutable());

    // Renewed once per build stamp.
    markOld();
    // The stamp now matches, so the file has to keep the old time; a second copy would show as a
    // newer one.
    svc.RenewExecutable();
    EXPECT_EQ(modified(), old);

    // While our service runs the file, it stays and the stamp is kept for the next start.
    ASSERT_TRUE(WriteSecretConf(svc.SecretConfPath(), rt->rpcSecret).ok());
    const qint64 pid = startOwn(svc.SecretConfPath(), testenv::freePort());
    setting::InstalledBuild.set("2000-01-01");
    svc.RenewExecutable();
    // The old stamp has to stay, otherwise the next start would take the renewal as done and keep
    // the old executable.
    EXPECT_EQ(setting::InstalledBuild.value(), "2000-01-01");
    EXPECT_EQ(modified(), old);
    // If the file had been replaced, the link would end in " (deleted)" and the process could no
    // longer be recognised by its path.
    EXPECT_EQ(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)), QFileInfo(exe).canonicalFilePath());
    svc.CheckLive();
    EXPECT_EQ(rt->livePid.load(), quint32(pid));
}

TEST_F(Aria2ServiceLive, ShutdownThatMustKillReportsIt)
{
    Aria2Service svc(*rt);
    // Started with another secret: the polite RPC request is refused.
    ASSERT_TRUE(WriteSecretConf(svc.SecretConfPath(), "ABABABABABABABABAB").ok());
    // The process is recognised as ours by its conf path, although the secret inside differs from
    // the Runtime's. That is why CheckLive finds it while its RPC refuses us.
    const qint64 pid = startOwn(svc.SecretConfPath(), testenv::freePort());
    svc.CheckLive();
    ASSERT_EQ(rt->livePid.load(), quint32(pid));
    const Result<> stopped = stopOf(svc);
    // The part after "res:" is empty because the refused request brought no answer; the rest names
    // the process that was then ended by force.
    EXPECT_EQ(stopped.error(), QStringLiteral("res:, Rpc_Pid:%1, TerminateApp:True").arg(pid));

    QElapsedTimer t;
    t.start();
    // The stop returns once the process has been told to end, so its disappearance is awaited
    // separately.
    while (processAlive(pid) && t.elapsed() < 2000)
        QThread::msleep(20);
    EXPECT_FALSE(processAlive(pid));
}

TEST_F(Aria2ServiceLive, SecureServiceIsReachedAtItsHostName)
{
    if (QStandardPaths::findExecutable("openssl").isEmpty())
        GTEST_SKIP() << "openssl not installed";
    const QString dir = testenv::freshDir("tls");
    QProcess ssl;
    // A self-signed certificate for the test's host name, valid for one day. -nodes leaves the key
    // unencrypted, so aria2c can load it without asking for a password.
    ssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                          "-subj", "/CN=rpc.zorvik.test", "-addext", "subjectAltName=DNS:rpc.zorvik.test", "-days",
                          "1", "-keyout", dir + "/key.pem", "-out", dir + "/cert.pem"});
    ASSERT_TRUE(ssl.waitForFinished(20000));
    SettingValue("rpc-secure", "true");
    setting::RpcVirtualHost.set("rpc.zorvik.test");
    setting::RpcCertificate.set(dir + "/cert.pem");
    setting::RpcPrivateKey.set(dir + "/key.pem");

    Aria2Service svc(*rt);
    const Result<bool> started = startOf(svc);
    // Put back before the first ASSERT that could leave the test, so that the setting is not left
    // on when the start fails.
    SettingValue("rpc-secure", QString());
    ASSERT_TRUE(started.ok() && started.value()) << started.error().toStdString();
    const quint32 pid = rt->livePid;
    EXPECT_EQ(setting::ServiceHosts.value(), QStringLiteral("{\"%1\":\"rpc.zorvik.test\"}").arg(pid));
    EXPECT_EQ(rt->liveHost.value(), "rpc.zorvik.test");
    // Two neighbouring arguments checked as one string, which works because cmdlineOf joins them
    // with blanks.
    EXPECT_TRUE(cmdlineOf(pid).contains("--rpc-secure=true --rpc-certificate=" + dir + "/cert.pem"));

    // TLS to the service at loopback, verified: this self-signed certificate is refused.
    Aria2Client z(*rt);
    z.getVersion();
    // The start above counts as successful although this client refuses the certificate, so a
    // running service does not imply that its RPC can be reached.
    EXPECT_FALSE(z.Exec());
    EXPECT_TRUE(z.lastError().text("msg").contains("certificate", Qt::CaseInsensitive))
        << z.lastError().toStdString();
}

TEST_F(Aria2ServiceLive, LostSettingsTakeTheSecretBackInsteadOfStartingASecondService)
{
    // The temporary Aria2Service is gone after this statement, but the aria2c it started keeps
    // running; the rest of the test depends on that.
    ASSERT_TRUE(Aria2Service(*rt).start().valueOr(false));
    const QString secret = rt->rpcSecret;
    const quint32 pid = rt->livePid;
    ASSERT_NE(pid, 0u);

    // The settings file is gone: the next run makes a new secret of its own.
    ASSERT_TRUE(QFile::remove(Settings::filePath()));
    // The tracker address was lost with the settings file, so it is set again before anything can
    // fetch from the default one.
    setting::TrackersUrl.set(QStringLiteral("http://127.0.0.1:%1/best_aria2.txt").arg(testenv::freePort()));
    Runtime next;
    // With equal secrets the checks below would pass without anything being taken back.
    ASSERT_NE(next.rpcSecret, secret);

    Aria2Service nextService(next);
    const StartupResult started = startupOf(nextService);
    EXPECT_TRUE(started.running);
    // The new run drops its own secret for the one the running service uses, in memory and in the
    // settings, and so keeps the same pid and a single process.
    EXPECT_EQ(next.rpcSecret, secret);
    EXPECT_EQ(setting::RpcSecret.value(), secret);
    EXPECT_EQ(next.livePid, pid);
    EXPECT_EQ(processesOf(exe).size(), 1);

    // A conf file outside the data folder, or one whose name is not its secret's, is not ours.
    [[maybe_unused]] const Result<> stopped = Aria2Service(next).stop();
    const QString stray = testenv::freshDir("stray") + "/rpc-0000000000000000.conf";
    testenv::writeFile("stray.conf", "rpc-secret=ABCDEF0123456789AB\n");
    ASSERT_TRUE(QFile::copy(testenv::root() + "/stray.conf", stray));
    const qint64 strayPid = startOwn(stray, testenv::freePort());
    ASSERT_NE(strayPid, 0);
    // Without a stored secret the third Runtime has to make a new one, the situation in which a
    // running service's secret could be adopted.
    setting::RpcSecret.clear();
    Runtime third;
    Aria2ServiceLocator locator(third);
    EXPECT_FALSE(locator.AdoptSecretOfRunningService());
    EXPECT_NE(third.rpcSecret, QStringLiteral("ABCDEF0123456789AB"));
}

TEST_F(Aria2ServiceLive, APortBoundByAnotherProcessIsLeftForAFreeOneAndNeverGetsTheSecret)
{
    // Bound on 127.0.0.1 but not listening: aria2c can then listen on [::1] only.
    const quint16 port = testenv::freePort();
    // The second argument leaves the socket bound without listening, so connections to it are
    // refused until listen() is called below.
    PortSquatter squatter(port, false);
    ASSERT_TRUE(squatter.ok());
    // The first attempt gets the occupied port, the next one a free port. Unlike with
    // SquattedService, the start can therefore recover and succeed.
    FirstPortThenFree svc(*rt, port);
    const Result<bool> started = startOf(svc);
    ASSERT_TRUE(started.ok() && started.value()) << started.error().toStdString();
    EXPECT_TRUE(rt->IsRunning);
    EXPECT_NE(rt->livePort.load(), port);

    // The squatter listens now: nothing of ours reaches it, the service answers.
    ASSERT_TRUE(squatter.listen());
    Aria2Client z(*rt);
    z.getVersion();
    EXPECT_TRUE(z.ExecList()) << z.lastError().toText().toStdString();
    EXPECT_EQ(squatter.acceptArrived(), 0);

    // The aria2c left on [::1] does not linger: one service runs.
    QElapsedTimer gone;
    gone.start();
    while (processesOf(exe).size() > 1 && gone.elapsed() < 3000)
        QThread::msleep(50);
    // Exactly one has to remain: none would mean that the cleanup also hit the service in use.
    EXPECT_EQ(processesOf(exe).size(), 1);
}
