// The supervisor's pieces that need no aria2c: ports, the command line, the secret's
// conf file, the listener owner, the locked option table.
#include "aria2/aria2globaloptions.h"
#include "aria2/aria2service.h"
#include "common/settings/settingkeys.h"
#include "aria2/rpclistener.h"
#include "aria2/servicecommandline.h"
#include "common/util/netutil.h"
#include "common/settings/settings.h"
#include "common/settings/runtime.h"
#include "support/aria2_fixture.h"
#include "support/testenv.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Builds launch data, sockets, files and settings by hand and compares what the supervisor's
// helpers make of them with fixed expectations. The command-line tests start from one shared
// launch struct, change a few of its fields and read back the argument list or its quoted text
// form. The secret takes another way: it is written to a conf file, and the command line carries
// just that file's path. Port and listener checks use real sockets of this process. Tests that
// store a setting put it back to empty, since settings outlive a single test.
ServiceLaunch sampleLaunch()
{
    ServiceLaunch l;
    l.dir = "/home/u/Desktop/ZorvikC";
    l.confPath = "/home/u/.local/share/Zorvik/Logs/rpc.conf";
    l.sessionPath = "/home/u/.local/share/Zorvik/Logs/Session";
    l.port = 43210;
    return l;
}

} // namespace

TEST(Aria2ServiceCmd, OptionsInOrderWithoutSecret)
{
    const ServiceCommandLine c = ServiceCommandLine::Build(sampleLaunch());
    const QStringList &a = c.args();
    // These 28 options are compared by position, so adding or moving one in the builder means
    // changing this list and the index 13 used further down.
    const QStringList head{"--dir=/home/u/Desktop/ZorvikC", "--continue=true",
                           "--conf-path=/home/u/.local/share/Zorvik/Logs/rpc.conf", "--rpc-listen-port=43210",
                           "--rpc-save-upload-metadata=true", "--rpc-max-request-size=64M", "--rpc-listen-all=false",
                           "--max-concurrent-downloads=30", "--auto-save-interval=15", "--save-session-interval=15",
                           "--max-download-result=10000", "--file-allocation=none", "--disk-cache=64M",
                           "--optimize-concurrent-downloads=true", "--seed-time=0", "--seed-ratio=0.0",
                           "--save-not-found=true", "--force-save=true", "--bt-max-peers=300",
                           "--bt-request-peer-speed-limit=64M", "--bt-remove-unselected-file=true",
                           "--bt-load-saved-metadata=true", "--bt-save-metadata=true", "--bt-seed-unverified=true",
                           "--log-level=warn", "--auto-file-renaming=false", "--allow-overwrite=true",
                           "--check-certificate=true"};
    // An assertion that stops the test, because the lines below index past the head. The five
    // extra arguments are the user agent, peer agent, peer id prefix, session file and the secure
    // flag, 33 in all.
    ASSERT_EQ(a.size(), head.size() + 5);
    EXPECT_EQ(a.mid(0, head.size()), head);
    // The user agent is matched by its shape and not by its value: the pattern fixes the skeleton
    // and gives ranges for the numbers and words in it.
    EXPECT_TRUE(QRegularExpression(R"(^--user-agent=Mozilla/[A-Z][1-9]\.0 \(compatible; MSIE [1-9][0-9]\.0; )"
                                   R"(Windows NT [1-9]\.[1-9][0-9]?; WOW64; Trident/5\.0; [a-z]{4,12}2; )"
                                   R"(\.NET CLR 2\.0\.[0-9]{4,5}; \.NET CLR 3\.5\.30729; \.NET CLR 3\.0\.[0-9]{4,5}; )"
                                   R"([a-z]{4,12} Center PC [1-9]\.0; [a-z]{7,20}\.3; \.NET4\.0C; \.NET4\.0E\) )"
                                   R"([a-z]{2,12}Browser/[1-9][0-9]\.9\.[0-9]{4,5}\.[1-9][0-9]{2}$)")
                    .match(a.at(head.size()))
                    .hasMatch())
        << a.at(head.size()).toStdString();
    EXPECT_TRUE(QRegularExpression(R"(^--peer-agent=[A-Z][a-z]{4,12} [1-9]\.[1-9][0-9]$)")
                    .match(a.at(head.size() + 1))
                    .hasMatch());
    // The shape allows 10 to 19 characters: two dashes, a capital, 3 to 12 small letters and four
    // digits. That stays below the 20 bytes of a BitTorrent peer id.
    EXPECT_TRUE(QRegularExpression(R"(^--peer-id-prefix=-[A-Z][a-z]{3,12}[1-9][0-9]{3}-$)")
                    .match(a.at(head.size() + 2))
                    .hasMatch());
    EXPECT_EQ(a.at(head.size() + 3), "--save-session=/home/u/.local/share/Zorvik/Logs/Session");
    // The sample launch leaves the secure and input session fields at their defaults, so no
    // certificate, key or input file follows.
    EXPECT_EQ(a.last(), "--rpc-secure=false");

    // The text form quotes the values that may hold blanks.
    EXPECT_TRUE(c.text().startsWith("--dir=\"/home/u/Desktop/ZorvikC\" --continue=true "
                                    "--conf-path=\"/home/u/.local/share/Zorvik/Logs/rpc.conf\" --rpc-listen-port=43210 "))
        << c.text().toStdString();
    EXPECT_TRUE(c.text().contains(" --user-agent=\"Mozilla/"));
    EXPECT_TRUE(c.text().endsWith("--save-session=\"/home/u/.local/share/Zorvik/Logs/Session\" --rpc-secure=false"));
    // On Linux other local users can list the arguments of a process, so the secret must not turn
    // up here. It reaches aria2 through the file named by --conf-path.
    EXPECT_FALSE(c.text().contains("rpc-secret"));
}

TEST(Aria2ServiceCmd, SecureOptionsAndSessionInput)
{
    ServiceLaunch l = sampleLaunch();
    l.secure = true;
    l.certificate = "/c/cert.pem";
    l.privateKey = "/c/key.pem";
    l.inputSession = true;
    const QStringList a = ServiceCommandLine::Build(l).args();
    // With the secure flag set, the certificate and key follow it directly. The input file comes
    // last and is the same path as --save-session, so one file is both read at the start and
    // written later.
    EXPECT_EQ(a.mid(a.size() - 4),
              QStringList({"--rpc-secure=true", "--rpc-certificate=/c/cert.pem", "--rpc-private-key=/c/key.pem",
                           "--input-file=/home/u/.local/share/Zorvik/Logs/Session"}));
}

TEST(Aria2ServiceCmd, TheOptimisationOfConcurrentDownloadsFollowsTheUsersChoice)
{
    const auto overrides = [](const char *json) { return JsonNode::fromJson(json); };
    // An empty node means that the user has overridden nothing. Of the four inputs just the
    // explicit "false" turns the option off; an override of another key or a pair such as "5:25"
    // leaves it on.
    EXPECT_TRUE(Aria2GlobalOptions::OptimizeConcurrent(JsonNode()));
    EXPECT_TRUE(Aria2GlobalOptions::OptimizeConcurrent(overrides(R"({"max-concurrent-downloads":"3"})")));
    EXPECT_TRUE(Aria2GlobalOptions::OptimizeConcurrent(overrides(R"({"optimize-concurrent-downloads":"5:25"})")));
    EXPECT_FALSE(Aria2GlobalOptions::OptimizeConcurrent(overrides(R"({"optimize-concurrent-downloads":"false"})")));

    ServiceLaunch l = sampleLaunch();
    l.optimizeConcurrent = false;
    const QStringList a = ServiceCommandLine::Build(l).args();
    // The option keeps its place, the fourteenth, and changes its value there. The next check
    // makes sure that the "true" form is not passed as well.
    EXPECT_EQ(a.indexOf("--optimize-concurrent-downloads=false"), 13);
    EXPECT_FALSE(a.contains("--optimize-concurrent-downloads=true"));
}

TEST(Aria2ServiceCmd, SessionLoadedUpToTheSizeLimit)
{
    const QString dir = testenv::freshDir("session");
    struct Case {
        qint64 size;  // -1: no file
        // An empty file counts as loadable and a missing one does not. The limit itself is still
        // accepted; one byte more is refused.
        bool loaded;
    } cases[] = {{-1, false}, {0, true}, {MaxSessionBytes, true}, {MaxSessionBytes + 1, false}};
    for (const Case &c : cases) {
        const QString path = dir + "/Session" + QString::number(c.size);
        // The size is part of the file name, so each case has its own path and the -1 case finds
        // nothing there.
        if (c.size >= 0) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_TRUE(f.resize(c.size));  // sparse: no data blocks written
        }
        EXPECT_EQ(SessionLoadable(path), c.loaded) << c.size;
    }
    // Pins the number itself. The cases above are all relative to the constant and would pass
    // whatever its value.
    EXPECT_EQ(MaxSessionBytes, 61971520);
}

TEST(Aria2ServiceCmd, RandomNumbersAndWordsStayInRange)
{
    for (int i = 0; i < 500; ++i) {
        // Both bounds belong to the range. A text that is no number would come out of toInt() as
        // 0, which lies outside both ranges and so fails too.
        const int n = RandomIntText(1000, 99999).toInt();
        EXPECT_TRUE(n >= 1000 && n <= 99999) << n;
        const int d = RandomIntText(1, 9).toInt();
        EXPECT_TRUE(d >= 1 && d <= 9) << d;
    }
    EXPECT_TRUE(QRegularExpression("^[a-z]{20}$").match(RandomLetters(20)).hasMatch());
    EXPECT_TRUE(RandomLetters(0).isEmpty());
}

TEST(Aria2ServiceCmd, SecretConfIsReadableByTheUserOnly)
{
    const QString path = testenv::freshDir("conf") + "/rpc.conf";
    // The file exists beforehand with old content and mode 0644. The mode given when a file is
    // created has no effect on one that is already there, so this shows that a rewrite tightens
    // the permissions as well.
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("stale");
    old.close();
    ::chmod(QFile::encodeName(path).constData(), 0644);

    const Result<> written = WriteSecretConf(path, "0123456789ABCDEF01");
    ASSERT_TRUE(written.ok()) << written.error().toStdString();
    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The mask drops the file type bits that st_mode also holds and leaves the nine permission
    // bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The whole content is compared, so nothing of "stale" may remain, and the line must end with
    // a newline.
    EXPECT_EQ(f.readAll(), "rpc-secret=0123456789ABCDEF01\n");

    // A folder that does not exist makes the write fail. The failure comes back as an error text
    // that starts with the path, not as a crash or a silent success.
    const Result<> refused = WriteSecretConf("/nonexistent-dir/rpc.conf", "x");
    EXPECT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().startsWith("ConfPath:/nonexistent-dir/rpc.conf")) << refused.error().toStdString();
}

TEST(Aria2ServiceNet, NewPortIsFreeAndInRange)
{
    Runtime rt;
    Aria2Service svc(rt);
    for (int i = 0; i < 20; ++i) {
        // Several draws, because one lucky port would prove little. Ports below 1024 normally need
        // extra privileges to listen on.
        const quint32 p = svc.nextPort();
        EXPECT_TRUE(p >= 1024 && p <= 65530) << p;
        EXPECT_FALSE(IsPortOpen(int(p))) << p;
    }
}

TEST(Aria2ServiceNet, ListenerOwnerFromProcNet)
{
    // The server listens inside this process, so the test's own pid is the owner. Its empty answer
    // does not matter, as the check is about the listening socket.
    aria2test::CannedHttpServer server([](const QByteArray &, const QByteArray &) { return QByteArray(); });
    ASSERT_NE(server.port(), 0);
    EXPECT_EQ(RpcListenerState(quint32(::getpid()), server.port()), RpcListener::Owned);
    // The parent (the test runner) does not hold the socket: someone else owns the port.
    EXPECT_EQ(RpcListenerState(quint32(::getppid()), server.port()), RpcListener::Foreign);
    // The pid is alive but nobody listens on this port, which must be told apart from a port held
    // by another process.
    EXPECT_EQ(RpcListenerState(quint32(::getpid()), testenv::freePort()), RpcListener::Absent);
}

TEST(Aria2ServiceOptions, LockedOptionTable)
{
    const JsonNode locked = LockedRpcOptions();
    // Stops the test on a wrong size, since index 44 below is the last of 45 entries.
    ASSERT_EQ(locked.size(), 45);
    EXPECT_EQ(locked.nameAt(0), "listen-port");
    EXPECT_EQ(locked.nameAt(44), "rpc-save-upload-metadata");
    EXPECT_EQ(locked.text("listen-port"), "6881-6999");
    EXPECT_EQ(locked.text("rpc-listen-port"), "7929");
    // 64 * 1024 * 1024, the same amount that the command line gives as 64M.
    EXPECT_EQ(locked.text("rpc-max-request-size"), "67108864");
    EXPECT_EQ(locked.text("min-tls-version"), "TLSv1.2");
    for (const char *name : {"conf-path", "no-conf", "check-certificate", "rpc-secure", "enable-rpc"})
        EXPECT_TRUE(locked.contains(name)) << name;
}

TEST(Aria2ServiceOptions, TrackersUrlSetting)
{
    setting::TrackersUrl.set(QString());
    EXPECT_EQ(Aria2Service::TrackersUrl(), QStringLiteral("https://trackerslist.com/best_aria2.txt"));
    EXPECT_TRUE(Aria2Service::TrackersUrl().endsWith("/best_aria2.txt"));
    // A stored address is returned as it stands, without the default mixed in.
    setting::TrackersUrl.set("http://127.0.0.1:1/best_aria2.txt");
    EXPECT_EQ(Aria2Service::TrackersUrl(), "http://127.0.0.1:1/best_aria2.txt");
    setting::TrackersUrl.set(QString());
}

TEST(Aria2ServiceOptions, SecretConfNamedAfterTheSecretWithoutShowingIt)
{
    Runtime rt;
    Aria2Service svc(rt);
    const QString path = svc.SecretConfPath();
    // The folder is escaped because a dot or another special character in its path would otherwise
    // act as part of the pattern.
    EXPECT_TRUE(QRegularExpression("^" + QRegularExpression::escape(rt.LogDir) + "/rpc-[0-9a-f]{16}\\.conf$")
                    .match(path)
                    .hasMatch())
        << path.toStdString();
    // The name is in small hex digits, so a comparison that minded case could miss a secret
    // written in capitals.
    EXPECT_FALSE(path.contains(rt.rpcSecret, Qt::CaseInsensitive));
    EXPECT_EQ(svc.SecretConfPath(), path);
    // The service was built before this change, yet its path follows: the name is worked out from
    // the current secret at each call, and the same secret gives the same path.
    rt.rpcSecret = RuntimeState::NewSecret();
    EXPECT_NE(svc.SecretConfPath(), path);
}
