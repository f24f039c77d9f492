// A magnet link end to end on loopback: a tracker (support/tracker.py), a seeding aria2c
// and the program's own service aria2c. The link is added the way the program adds it,
// then refresh passes run on the test thread until the finished metadata download has
// handed its record over to the real download and that download has completed.
#include "aria2/aria2service.h"
#include "common/settings/settingkeys.h"
#include "aria2/aria2client.h"
#include "common/util/appstate.h"
#include "common/util/prompts.h"
#include "common/settings/runtime.h"
#include "common/settings/settings.h"
#include "downloads/commands/adddownloads.h"
#include "downloads/store/downloadstore.h"
#include "downloads/refresh/refreshloop.h"
#include "downloads/refresh/refreshpass.h"
#include "downloads/refresh/showstatus.h"
#include "support/aria2_fixture.h"
#include "support/testenv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <vector>

// Readable QString values in failure messages.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

using namespace aria2test;

namespace {

// Drives one download through two lives, first as a metadata fetch and then as the real transfer,
// and checks what each leaves behind. The fixture owns the helper processes and the store, while
// the test body builds the torrent, starts tracker, seeder and service in that order, and then
// adds the link. From there nothing moves on its own: each call of the refresh loop asks the
// service for status, merges it into the store and lands in a hook, which appends one PassLog. The
// assertions afterwards read that list by pass index, together with the store records, aria2's own
// answers and the files on disk.
constexpr qint64 WaitLimitMs = 60000;  // the whole hand-over and completion
constexpr int PassGapMs = 200;         // between refresh passes
const char *const PayloadName = "zorvik-magnet-payload";
const char *const SystemPython = "/usr/bin/python3";

// Gives an empty string when the tool is not on PATH, which SetUp takes as the reason to skip.
QString program(const char *name)
{
    return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

// Index just past the bencoded value that starts at `at`; -1 when malformed.
qsizetype bencodeEnd(const QByteArray &b, qsizetype at)
{
    // Also catches a -1 passed in from an earlier failed call, so callers may chain two calls and
    // test the results afterwards.
    if (at < 0 || at >= b.size())
        return -1;
    const char c = b.at(at);
    // An integer runs from 'i' to the next 'e': for "i42e" at 0 the 'e' is at 3 and the result is
    // 4.
    if (c == 'i') {
        const qsizetype e = b.indexOf('e', at);
        return e < 0 ? -1 : e + 1;
    }
    // Lists and dictionaries are walked alike, since a dictionary is just keys and values in turn.
    // For "li5ee" p goes from 1 to 4, finds the closing 'e' there and the result is 5.
    if (c == 'l' || c == 'd') {
        qsizetype p = at + 1;
        while (p >= 0 && p < b.size() && b.at(p) != 'e')
            p = bencodeEnd(b, p);
        // The loop also stops on a malformed element or at the end of the data, and neither counts
        // as a closed container.
        return p < 0 || p >= b.size() ? -1 : p + 1;
    }
    // A string is its length, a colon and that many bytes: for "4:info" at 0 the colon is at 1, so
    // the result is 1 + 1 + 4 = 6. A length reaching past the buffer is malformed.
    if (c >= '0' && c <= '9') {
        const qsizetype colon = b.indexOf(':', at);
        bool ok = false;
        const qsizetype length = colon < 0 ? -1 : b.mid(at, colon - at).toLongLong(&ok);
        return ok && length >= 0 && colon + 1 + length <= b.size() ? colon + 1 + length : -1;
    }
    return -1;
}

// Lower-case hex SHA-1 of the bencoded "info" dictionary of a torrent file; empty when
// the file cannot be read or has none.
QString infoHashOf(const QString &torrentPath)
{
    QFile f(torrentPath);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray b = f.readAll();
    // A torrent file is one dictionary, so scanning starts at 1, just behind the leading 'd'.
    if (!b.startsWith('d'))
        return {};
    qsizetype p = 1;
    while (p > 0 && p < b.size() && b.at(p) != 'e') {
        // The key ends where its value begins. A malformed key gives -1, which makes the second
        // call return -1 as well, so one test below covers both.
        const qsizetype keyEnd = bencodeEnd(b, p);
        const qsizetype valueEnd = bencodeEnd(b, keyEnd);
        if (keyEnd < 0 || valueEnd < 0)
            return {};
        // The key's text lies between its colon and keyEnd. The hash must cover the value's bytes
        // exactly as they stand in the file, because re-encoding could change them and with them
        // the torrent's identity.
        const qsizetype colon = b.indexOf(':', p);
        if (b.mid(colon + 1, keyEnd - colon - 1) == "info")
            return QString::fromLatin1(
                QCryptographicHash::hash(b.mid(keyEnd, valueEnd - keyEnd), QCryptographicHash::Sha1).toHex());
        p = valueEnd;
    }
    return {};
}

// The buffer is filled in whole 32-bit words, so size has to be a multiple of four: 4 MiB makes
// 1048576 words. Random content keeps the later byte comparison meaningful.
QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

// Creates missing parent folders first, which "notes/readme.txt" relies on. A short write counts
// as failure just like a file that does not open.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as empty, so comparing the result with non-empty content also
// proves that the file exists.
QByteArray readBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What one refresh pass handed to the display.
struct PassLog
{
    // The next four fields are copied from the merge outcome, before the display step runs.
    bool notify = false;
    QString noticeTitle;
    QString noticeText;
    QStringList handedOver;
    // Starts as Aborted and is replaced by the branch ShowStatusPass reports.
    ShowOutcome::Branch branch = ShowOutcome::Branch::Aborted;
    // The row count last published, carried over unchanged when a pass publishes nothing.
    int rows = 0;
};

// Holds what the test shares between its steps and cleans up after it. TearDown also runs after a
// skip or a failed assertion, so it works from whatever was set by then: the pids, serviceExe and
// the tracker's state.
class MagnetHandOver : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Skipping comes before any setting is touched or Runtime is created, so on this path rt
        // stays null and serviceExe empty, and TearDown tests for both.
        if (program("aria2c").isEmpty() || program("mktorrent").isEmpty() || !QFileInfo::exists(SystemPython))
            GTEST_SKIP() << "aria2c, mktorrent or " << SystemPython << " missing";
        // The closing flag and the settings are global to the process, so they are put into a
        // known state here and set back in TearDown.
        SetAppClosing(false);
        // The service never reaches the internet: the tracker list address refuses at once.
        setting::TrackersUrl.set(QStringLiteral("http://127.0.0.1:%1/best_aria2.txt").arg(testenv::freePort()));
        downDir = testenv::freshDir("downloads");
        setting::DownloadFolder.set(downDir);
        rt = std::make_unique<Runtime>();
        // Kept apart from rt because TearDown uses it to find service processes whose pid was
        // never reported.
        serviceExe = rt->ExecExe();
    }

    void TearDown() override
    {
        // Only the processes this test started: the seeder by pid, the service by the pid
        // it reported and any process of this test's private aria2c copy.
        stopProcess(seederPid);
        if (rt && rt->livePid != 0)
            stopProcess(rt->livePid);
        if (!serviceExe.isEmpty())
            for (const qint64 pid : processesOf(serviceExe))
                stopProcess(pid);
        // The tracker gets three seconds to leave on request and is killed after that, so that it
        // does not outlive the test.
        if (tracker.state() != QProcess::NotRunning) {
            tracker.terminate();
            if (!tracker.waitForFinished(3000)) {
                tracker.kill();
                tracker.waitForFinished(2000);
            }
        }
        setting::DownloadFolder.set("");
        SetAppClosing(false);
    }

    // Reads the whole file anew on each call, because the tracker process is still writing to it.
    QString trackerLog() const { return QString::fromUtf8(readBytes(trackerLogPath)); }

    // Starts tracker.py on a free port; true once it accepts connections.
    bool startTracker()
    {
        // The port is stored in the fixture since the announce address is built from it later. The
        // two output files must be set before start(), as QProcess applies them when it launches
        // the process.
        trackerPort = testenv::freePort();
        trackerLogPath = testenv::root() + "/tracker.log";
        tracker.setStandardOutputFile(trackerLogPath);
        tracker.setStandardErrorFile(testenv::root() + "/tracker.err");
        tracker.start(QString::fromLatin1(SystemPython),
                      {QStringLiteral(ZORVIK_SOURCE_DIR "/tests/support/tracker.py"),
                       QString::number(trackerPort), QStringLiteral("120")});
        // A started process may not be listening yet, so the port is tried as well. Without this
        // the seeder's first announce could be refused.
        return tracker.waitForStarted(5000) && waitForPort(trackerPort, 10000);
    }

    // Waits until the tracker saw an announce of `hash` from `port` with nothing left.
    bool waitForSeederAnnounce(const QString &hash, quint16 port, int ms)
    {
        // Hash and port together pick out the seeder, as the program's service announces the same
        // hash from another port. The spaces around the 0 make it match a whole field.
        const QString line = QStringLiteral("announce %1 %2 0 ").arg(hash).arg(port);
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            if (trackerLog().contains(line))
                return true;
            QThread::msleep(50);
        }
        return false;
    }

    // Asks aria2 directly, bypassing the store. A failed call gives an empty node and, if wanted,
    // the error text, so a test can tell a download that is gone from one the store merely
    // dropped.
    JsonNode ariaStatus(const QString &gid, QString *error = nullptr)
    {
        Aria2Client z(*rt);
        z.tellStatus(gid);
        if (z.ExecList())
            return z.results();
        if (error)
            *error = z.lastError().toText();
        return {};
    }

    // Takes the store's lock for the duration of the read, as the other store helpers here do.
    // None of them may be called while the lock is already held unless that lock is recursive.
    JsonNode records()
    {
        auto lock = store.lock();
        return store.RpcListData();
    }

    // Passes the held lock on to GetItemRecord, which takes it as an argument.
    QString record(const QString &gid, const QString &key)
    {
        auto lock = store.lock();
        return store.GetItemRecord(lock, gid, key);
    }

    // The gid whose status item follows `gid` in the last merged answer.
    QString followerOf(const QString &gid)
    {
        auto lock = store.lock();
        // aria2 links a download created from metadata back to its origin through "following", so
        // the item carrying the old gid there is the real download. An empty string means that no
        // such item was in the answer.
        const JsonNode &source = store.DataSourceList();
        for (int i = 0; i < source.size(); ++i)
            if (source.at(i).text("following") == gid)
                return source.at(i).text("gid");
        return {};
    }

    // Looks for the gid as a key in one of the store's named trees, so each tree can be checked
    // separately after the hand-over.
    bool listed(const char *tree, const QString &gid)
    {
        auto lock = store.lock();
        return store.root()[tree].contains(gid.toStdString());
    }

    // Context for failure messages: every record plus the last 2000 characters of the tracker log,
    // which show whether peers could find each other at all.
    QString diagnostics()
    {
        return QStringLiteral("\nrecords: ") + records().toText(true) + QStringLiteral("\ntracker log:\n")
               + trackerLog().right(2000);
    }

    std::unique_ptr<Runtime> rt;
    QString serviceExe;
    QString downDir;
    ScriptedPrompts prompts;
    // Declared after prompts because it refers to them: members are built in this order and
    // destroyed in reverse.
    ScopedPrompts scope{prompts};
    DownloadStore store;
    JsonNode downOptions = JsonNode::object();
    QProcess tracker;
    quint16 trackerPort = 0;
    QString trackerLogPath;
    // Zero until the seeder has been started.
    qint64 seederPid = 0;
};

} // namespace

TEST_F(MagnetHandOver, MetadataRecordMovesToTheFollowerWhichCompletes)
{
    // One clock for the whole test. Later limits and the timing line are taken relative to
    // setupMs, so a slow set-up does not eat into the time allowed for the download.
    QElapsedTimer total;
    total.start();

    // --- payload, torrent and info hash ------------------------------------------------
    const QString name = QString::fromLatin1(PayloadName);
    const QString seedRoot = testenv::freshDir("seed");
    const QString payload = seedRoot + "/" + name;
    // One large and one tiny file in a subfolder make this a multi-file torrent, whose content
    // lands in a folder named after it. The title and DirPath checks depend on that.
    const QByteArray big = randomBytes(4 * 1024 * 1024);
    const QByteArray small = "小文件 small file\n";
    ASSERT_TRUE(writeBytes(payload + "/data.bin", big));
    ASSERT_TRUE(writeBytes(payload + "/notes/readme.txt", small));

    // The tracker has to be up before the torrent is made, because its port is part of the
    // announce address written into the torrent.
    ASSERT_TRUE(startTracker()) << "tracker did not come up: " << readBytes(testenv::root() + "/tracker.err").toStdString();
    const QString announce = QStringLiteral("http://127.0.0.1:%1/announce").arg(trackerPort);
    const QString torrent = testenv::freshDir("torrent") + "/x.torrent";
    {
        QProcess mk;
        // "-l 16" asks for pieces of 2^16 bytes, 64 KiB, so the 4 MiB file alone spans 64 of them.
        // "-n" fixes the name that the download folder is expected to have.
        mk.start(program("mktorrent"), {"-a", announce, "-l", "16", "-n", name, "-o", torrent, payload});
        ASSERT_TRUE(mk.waitForFinished(30000) && mk.exitCode() == 0) << mk.readAllStandardError().toStdString();
    }
    const QString hash = infoHashOf(torrent);
    // SHA-1 has 20 bytes, hence 40 hex digits. An empty result from infoHashOf fails here rather
    // than as a magnet link that never finds a peer.
    ASSERT_EQ(hash.size(), 40) << "no info dictionary in " << torrent.toStdString();

    // --- the seeder ------------------------------------------------------------------------
    const quint16 seederPort = testenv::freePort();
    // The integrity check makes aria2 recognise the existing files as complete, and a ratio of 0.0
    // lets it seed without a ratio limit. DHT, local discovery and peer exchange are off, which
    // leaves the tracker as the way to be found.
    seederPid = startDetached(program("aria2c"),
                              {"--no-conf=true", "--dir=" + seedRoot, "--check-integrity=true",
                               "--seed-ratio=0.0", "--bt-tracker=" + announce, "--bt-exclude-tracker=*",
                               "--bt-tracker-interval=1", "--enable-dht=false", "--enable-dht6=false",
                               "--bt-enable-lpd=false", "--enable-peer-exchange=false", "--disable-ipv6=true",
                               "--listen-port=" + QString::number(seederPort), "--file-allocation=none",
                               "--enable-color=false", "--summary-interval=0",
                               "--log=" + testenv::root() + "/seeder.log", "--log-level=notice", torrent},
                              seedRoot);
    ASSERT_NE(seederPid, 0);
    // The link is added only after this, so that the service's first announce can already be
    // answered with a complete peer.
    ASSERT_TRUE(waitForSeederAnnounce(hash, seederPort, 20000))
        << "the seeder never announced itself complete" << diagnostics().toStdString();

    // --- the program's service -----------------------------------------------------------
    const Result<bool> started = Aria2Service(*rt).start();
    // An error and a plain false both end here, since valueOr turns the error into false.
    ASSERT_TRUE(started.valueOr(false)) << "service start failed: " << started.error().toStdString();
    ASSERT_TRUE(rt->IsRunning);
    // TearDown stops the service by this pid, so it must be known before the test goes on.
    ASSERT_NE(rt->livePid.load(), 0u);
    ASSERT_TRUE(processAlive(rt->livePid));
    // Set-up ends here. Both waiting loops below share the deadline setupMs + WaitLimitMs: with
    // 3000 ms of set-up they give up at 63000 ms on this clock.
    const qint64 setupMs = total.elapsed();

    // --- the magnet link, added as the program adds it ----------------------------------
    const QString magnet = "magnet:?xt=urn:btih:" + hash + "&dn=" + name + "&tr=" + announce;
    {
        // Scoped so that the adder is gone before the refresh passes start. The task is awaited to
        // its end, so the record exists when the next block reads it.
        DownloadAdder adder(*rt, store, downOptions);
        JsonNode items = JsonNode::object();
        items.add("m", JsonNode(magnet));
        ASSERT_TRUE(testenv::awaitTask(adder.AddDownloads(items)));
    }
    QString metaGid;
    {
        const JsonNode added = records();
        // Exactly one record, keyed by the gid of the metadata download. The prompts' texts are
        // printed because a refused link may show up there.
        ASSERT_EQ(added.size(), 1) << added.toText(true).toStdString() << prompts.texts().join('\n').toStdString();
        metaGid = added.nameAt(0);
    }
    ASSERT_EQ(metaGid.size(), 16);
    EXPECT_EQ(record(metaGid, "uri"), magnet);
    // Read before any refresh pass, because the hand-over is expected to carry these values to
    // another record, and by then this one is gone.
    const QString metaAddtime = record(metaGid, "addtime");
    const QString metaSha1 = record(metaGid, "SHA1");
    EXPECT_FALSE(metaAddtime.isEmpty());
    EXPECT_FALSE(metaSha1.isEmpty());
    {
        QString error;
        EXPECT_EQ(ariaStatus(metaGid, &error).text("gid"), metaGid) << error.toStdString();
    }

    // --- refresh passes ---------------------------------------------------------------------
    std::vector<PassLog> passes;
    int rowsShown = 0;
    RefreshLoop::Hooks hooks;
    hooks.diskFreeFolder = [this] { return downDir; };
    // Plays the part of the display within a pass: logs the merge outcome, runs ShowStatusPass on
    // the same result and remembers the row count. It captures locals by reference, so the loop
    // must not run beyond this test body.
    hooks.showStatus = [&](JsonNode &result, const MergeOutcome &outcome) {
        PassLog log;
        log.notify = outcome.notify;
        log.noticeTitle = outcome.noticeTitle;
        log.noticeText = outcome.noticeText;
        log.handedOver = outcome.handedOver;
        ShowContext ctx;
        ctx.version = rt->Version;
        // Tells the pass whether the previous ones left rows on display, which is why rowsShown
        // lives outside the hook.
        ctx.listHasRows = rowsShown > 0;
        const ShowOutcome shown = ShowStatusPass(result, store, *rt, ctx);
        log.branch = shown.branch;
        // Counters and rows are taken over from a live pass alone. A live pass that publishes
        // nothing leaves rowsShown as it was.
        if (shown.branch == ShowOutcome::Branch::Live) {
            shown.storeCounters(*rt);
            if (shown.publish)
                rowsShown = shown.rowCount;
        }
        log.rows = rowsShown;
        passes.push_back(log);
    };
    RefreshLoop loop(*rt, store, hooks);

    // Until the hand-over. Meanwhile the record of the metadata download describes it:
    // its title and folder are kept to tell them from the follower's own.
    int handOverPass = -1;
    QString metaTitle, metaDirPath;
    while (handOverPass < 0 && total.elapsed() < setupMs + WaitLimitMs) {
        ASSERT_TRUE(loop.pass());
        ASSERT_FALSE(passes.empty());
        ASSERT_EQ(passes.back().branch, ShowOutcome::Branch::Live) << diagnostics().toStdString();
        if (!passes.back().handedOver.isEmpty()) {
            // Passes are indexed from 0: a hand-over in the third pass leaves three entries and
            // gives index 2.
            handOverPass = int(passes.size()) - 1;
        } else {
            // Overwritten in each pass before the hand-over, so the last values seen remain. They
            // stay empty if the very first pass already hands over.
            metaTitle = record(metaGid, "title");
            metaDirPath = record(metaGid, "DirPath");
            QThread::msleep(PassGapMs);
        }
    }
    ASSERT_GE(handOverPass, 0) << "no hand-over within " << WaitLimitMs << " ms" << diagnostics().toStdString();
    const qint64 handOverMs = total.elapsed() - setupMs;

    // The hand-over pass: the metadata download left aria2 and the store; its record now
    // lives under the follower's gid.
    EXPECT_EQ(passes[std::size_t(handOverPass)].handedOver, QStringList{metaGid});
    const QString follower = followerOf(metaGid);
    ASSERT_EQ(follower.size(), 16) << diagnostics().toStdString();
    EXPECT_NE(follower, metaGid);
    {
        const JsonNode now = records();
        EXPECT_FALSE(now.contains(metaGid.toStdString())) << now.toText(true).toStdString();
        EXPECT_TRUE(now.contains(follower.toStdString())) << now.toText(true).toStdString();
    }
    {
        QString error;
        const JsonNode gone = ariaStatus(metaGid, &error);
        EXPECT_TRUE(gone.isNull() || gone.isEmpty()) << "aria2 still lists " << metaGid.toStdString() << ": "
                                                     << gone.toText().toStdString();
        // The error must name the gid, which separates "unknown download" from a service that
        // failed to answer for another reason.
        EXPECT_TRUE(error.contains(metaGid)) << error.toStdString();
    }
    EXPECT_FALSE(listed("DataSourceList", metaGid));
    EXPECT_FALSE(listed("Datalist", metaGid));
    EXPECT_FALSE(listed("DataShowlist", metaGid));
    EXPECT_TRUE(listed("Datalist", follower));
    // Members the follower lacked come from the metadata download's record ...
    EXPECT_EQ(record(follower, "uri"), magnet);
    EXPECT_EQ(record(follower, "addtime"), metaAddtime);
    EXPECT_EQ(record(follower, "SHA1"), metaSha1);
    EXPECT_EQ(record(follower, "ProxyEnable"), "0");
    // ... while its own are about the real download, not the metadata.
    EXPECT_EQ(record(follower, "qid"), metaGid);
    EXPECT_EQ(record(follower, "title"), name);
    EXPECT_EQ(record(follower, "DirPath"), downDir + "/" + name) << diagnostics().toStdString();
    if (handOverPass > 0) {  // the metadata download was seen before it finished
        EXPECT_NE(metaTitle, name);
        EXPECT_NE(metaDirPath, downDir + "/" + name);
    }
    // One notice, without a title: the handed-over record is gone.
    EXPECT_TRUE(passes[std::size_t(handOverPass)].notify);
    EXPECT_EQ(passes[std::size_t(handOverPass)].noticeTitle, "Zorvik 下载完成");
    EXPECT_EQ(passes[std::size_t(handOverPass)].noticeText, " 文件下载成功!");

    // Until the follower completes.
    int donePass = -1;
    while (donePass < 0 && total.elapsed() < setupMs + WaitLimitMs) {
        // Tested before another pass is run, because the follower may already be done in the
        // hand-over pass. Then donePass equals handOverPass.
        if (record(follower, "status") == "Done" && record(follower, "isDone") == "1") {
            donePass = int(passes.size()) - 1;
            break;
        }
        QThread::msleep(PassGapMs);
        ASSERT_TRUE(loop.pass());
        ASSERT_EQ(passes.back().branch, ShowOutcome::Branch::Live) << diagnostics().toStdString();
    }
    ASSERT_GE(donePass, 0) << "the follower did not complete within " << WaitLimitMs << " ms"
                           << diagnostics().toStdString();
    const qint64 doneMs = total.elapsed() - setupMs;

    // Two more passes: nothing is noticed again and the metadata download stays gone.
    for (int i = 0; i < 2; ++i) {
        QThread::msleep(PassGapMs);
        ASSERT_TRUE(loop.pass());
    }

    int handOvers = 0;
    std::vector<int> noticed;
    // Goes over all passes, the two extra ones included, so a repeated notice would appear as one
    // more index in noticed.
    for (std::size_t i = 0; i < passes.size(); ++i) {
        if (!passes[i].handedOver.isEmpty())
            ++handOvers;
        if (passes[i].notify)
            noticed.push_back(int(i));
    }
    EXPECT_EQ(handOvers, 1);
    // The hand-over and the follower's completion are each noticed once.
    std::vector<int> expected{handOverPass};
    // With a hand-over in pass 3 and completion in pass 8 the list must be {3, 8}. When both fall
    // in one pass they share a single notice.
    if (donePass != handOverPass)
        expected.push_back(donePass);
    EXPECT_EQ(noticed, expected);
    EXPECT_EQ(passes[std::size_t(donePass)].noticeText, " 文件下载成功!");

    EXPECT_FALSE(records().contains(metaGid.toStdString()));
    EXPECT_EQ(record(follower, "uri"), magnet);
    EXPECT_EQ(record(follower, "status"), "Done");
    EXPECT_EQ(record(follower, "isDone"), "1");
    EXPECT_EQ(ariaStatus(follower).text("status"), "complete");
    EXPECT_TRUE(ariaStatus(metaGid).isEmpty());
    // One row and one counted download, although aria2 had two: the metadata download must not be
    // counted beside its follower.
    EXPECT_EQ(passes.back().rows, 1);
    EXPECT_EQ(rt->AllCount.load(), 1);
    EXPECT_EQ(rt->DoneCount.load(), 1);

    // The payload arrived intact.
    EXPECT_EQ(readBytes(downDir + "/" + name + "/data.bin"), big);
    EXPECT_EQ(readBytes(downDir + "/" + name + "/notes/readme.txt"), small);

    std::fprintf(stderr, "[ timing ] set-up %lld ms, hand-over after %lld ms (pass %d), completed after %lld ms "
                         "(pass %d), %zu passes\n",
                 static_cast<long long>(setupMs), static_cast<long long>(handOverMs), handOverPass,
                 static_cast<long long>(doneMs), donePass, passes.size());
}
