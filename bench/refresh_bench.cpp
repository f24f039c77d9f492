// One refresh pass against a real aria2c holding 300, 1000 and 3000 downloads (a mix of
// 20 active, waiting, paused, complete and failed ones), in a private temporary HOME, read
// two ways in the same run: in full (every list, every key, over HTTP as before) and
// driven by aria2's notifications (global counts, the active list and what the
// notifications named, read over a WebSocket as the refresh loop does).
// Prints per size and way: aria2's share (the calls less their parse), the program's
// own share (parse, merge, live items, show rows, save test), aria2's CPU time per pass
// as a share of one core at one pass a second, and the peak resident memory.
#include "aria2/aria2eventlistener.h"
#include "aria2/aria2service.h"
#include "common/settings/settingkeys.h"
#include "aria2/aria2client.h"
#include "common/util/appstate.h"
#include "common/settings/runtime.h"
#include "common/settings/settings.h"
#include "downloads/store/downloadstore.h"
#include "downloads/refresh/eventpoll.h"
#include "downloads/refresh/refreshpass.h"
#include "downloads/refresh/showstatus.h"
#include "platform/processtable.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <unistd.h>
#include <cstdio>
#include <vector>

namespace {

quint16 freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

double peakRssMb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    f.open(QIODevice::ReadOnly);
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

// CPU seconds (user + system) the process used so far.
double cpuSeconds(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = f.readAll();
    // Fields after the command name, which is in parentheses and may hold spaces.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble();
    return ticks / double(sysconf(_SC_CLK_TCK));
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Adds `count` downloads in batches: every tenth active on the slow server, the rest
// spread over paused, failing, finished and waiting ones.
void addDownloads(Runtime &rt, int from, int count, const QString &server)
{
    const int batch = 200;
    for (int start = from; start < from + count; start += batch) {
        Aria2Client z(rt);
        for (int i = start; i < std::min(from + count, start + batch); ++i) {
            JsonNode options = JsonNode::object();
            options.add("dir", QString(QDir::tempPath() + "/zorvik-bench-dl"));
            QString url;
            switch (i % 10) {
            case 0: url = server + "/big.bin?" + QString::number(i); break;  // active or waiting
            case 1: case 2: url = "http://127.0.0.1:9/fail-" + QString::number(i); break;  // error
            case 3: case 4: url = server + "/small.bin?" + QString::number(i); break;  // complete
            default:
                url = server + "/big.bin?" + QString::number(i);
                options.add("pause", "true");
            }
            options.add("max-download-limit", "20K");
            // One file each: aria2 refuses a second download into a file in progress.
            options.add("out", QStringLiteral("dl-%1.bin").arg(i));
            z.addUri(url, options, 0);
        }
        z.Exec();
    }
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());
    QCoreApplication app(argc, argv);
    SetAppClosing(false);
    setting::TrackersUrl.set(QStringLiteral("http://127.0.0.1:%1/none").arg(freePort()));

    // The payloads: a tiny file that completes at once and a large sparse one.
    const QString www = home.path() + "/www";
    QDir().mkpath(www);
    QFile(www + "/small.bin").open(QIODevice::WriteOnly);
    QFile big(www + "/big.bin");
    big.open(QIODevice::WriteOnly);
    big.resize(qint64(1) << 30);
    big.close();
    const quint16 port = freePort();
    QProcess server;
    server.start("/usr/bin/python3", {QStringLiteral(ZORVIK_SOURCE_DIR "/tests/support/throttled_http.py"), www,
                                      QString::number(port), "100000", "600"});
    server.waitForReadyRead(10000);

    Runtime rt;
    Runtime::setInstance(&rt);
    const QString exe = rt.ExecExe();
    if (!Aria2Service(rt).start()) {
        std::fprintf(stderr, "aria2c did not start\n");
        return 1;
    }

    JsonNode root = JsonNode::object();
    for (const char *name : {"RpcListData", "Datalist", "DataSourceList", "DataShowlist"})
        root.add(name, JsonNode::object());
    DownloadStore store(root);
    Aria2Client client(rt);
    client.isworker = true;
    const QString serverUrl = QStringLiteral("http://127.0.0.1:%1").arg(port);

    {
        // Twenty downloads run at once.
        Aria2Client z(rt);
        JsonNode conf = JsonNode::object();
        conf.add("max-concurrent-downloads", "20");
        conf.add("optimize-concurrent-downloads", "false");
        z.changeGlobalOption(conf);
        z.Exec();
    }
    const qint64 aria2Pid = rt.livePid.load();
    Aria2EventListener listener;
    listener.follow(quint32(aria2Pid), quint16(rt.livePort.load()));
    const auto pump = [&app](int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            app.processEvents(QEventLoop::AllEvents, 10);
    };

    constexpr int kRuns = 30;  // aria2's CPU time is read in 10 ms ticks
    int have = 0;
    for (int n : {300, 1000, 3000}) {
        addDownloads(rt, have, n - have, serverUrl);
        have = n;
        pump(1500);  // the finished and failed ones settle
        int active = 0;
        {
            Aria2Client z(rt);
            z.getGlobalStat();
            z.Exec();
            active = int(z.results().integer("aria2.getGlobalStat/numActive"));
        }

        // In full.
        std::vector<double> aria2Ms, clientMs;
        double cpuBefore = cpuSeconds(aria2Pid);
        int measured = 0;
        for (int run = 0; run < kRuns; ++run) {
            QElapsedTimer clock;
            clock.start();
            if (!client.tellAll()) {
                std::fprintf(stderr, "poll failed\n");
                break;
            }
            const double callMs = clock.nsecsElapsed() / 1e6;
            // The parse is the program's work: measure it on the same reply text.
            const std::string reply = client.lastResponse().toJson();
            clock.restart();
            JsonNode parsed;
            if (!parsed.parse(reply))
                std::fprintf(stderr, "refresh_bench: the reply is not JSON\n");
            const double parseMs = clock.nsecsElapsed() / 1e6;

            JsonNode result = std::move(client.results());
            clock.restart();
            MergeStatus(result, store);
            ShowContext ctx;
            ShowStatusPass(result, store, rt, ctx);
            store.saveIfChanged(rt.RpcListDataPath);
            const double passMs = clock.nsecsElapsed() / 1e6;
            if (run == 1)
                cpuBefore = cpuSeconds(aria2Pid);
            if (run > 1) {  // the first passes create the records
                aria2Ms.push_back(std::max(0.0, callMs - parseMs));
                clientMs.push_back(parseMs + passMs);
                ++measured;
            }
            pump(100);
        }
        double cpuPct = measured ? (cpuSeconds(aria2Pid) - cpuBefore) / measured * 100 : 0;
        std::printf("refresh N=%d active=%d mode=full aria2_ms=%.2f client_ms=%.2f aria2_cpu=%.2f rss_mb=%.0f\n",
                    n, active, median(aria2Ms), median(clientMs), cpuPct, peakRssMb());
        std::fflush(stdout);

        // Driven by notifications, from a full read like the loop's first pass.
        EventPoll events;
        // The loop's worker reads over a WebSocket beside the listener's.
        client.setReadsOverWebSocket(true);
        listener.takeChanges();
        {
            EventPoll::Outcome first = events.pass(client, {}, true);
            MergeHooks hooks;
            JsonNode returned = JsonNode::object();
            events.prepareMerge(first, hooks, returned);
            MergeStatus(first.results, store, hooks);
            events.giveBack(returned);
            ShowContext ctx;
            ShowStatusPass(first.results, store, rt, ctx);
        }
        aria2Ms.clear();
        clientMs.clear();
        measured = 0;
        int fullReads = 0, tailsKept = 0, tailsBySeal = 0, tailsByChain = 0;
        cpuBefore = cpuSeconds(aria2Pid);
        for (int run = 0; run < kRuns; ++run) {
            pump(100);
            const Aria2EventListener::Changes changes = listener.takeChanges();
            QElapsedTimer clock;
            clock.start();
            EventPoll::Outcome out = events.pass(client, changes.gids, !changes.complete);
            const double passCallMs = clock.nsecsElapsed() / 1e6;
            const double callMs = out.requestNs / 1e6;
            fullReads += out.full;
            const std::string reply = client.lastResponse().toJson();
            clock.restart();
            JsonNode parsed;
            if (!parsed.parse(reply))
                std::fprintf(stderr, "refresh_bench: the reply is not JSON\n");
            const double parseMs = clock.nsecsElapsed() / 1e6 * out.requests;
            clock.restart();
            if (out.changed) {
                MergeHooks hooks;
                JsonNode returned = JsonNode::object();
                events.prepareMerge(out, hooks, returned);
                const MergeOutcome merged = MergeStatus(out.results, store, hooks);
                tailsKept += merged.tailKept;
                tailsBySeal += merged.tailKeptBySeal;
                tailsByChain += merged.tailKeptByChain;
                events.giveBack(returned);
                ShowContext ctx;
                ShowStatusPass(out.results, store, rt, ctx);
                store.saveIfChanged(rt.RpcListDataPath);
            }
            const double passMs = clock.nsecsElapsed() / 1e6;
            // Besides the requests, the pass kept the mirror and copied its lists.
            aria2Ms.push_back(std::max(0.0, callMs - parseMs));
            clientMs.push_back(parseMs + (passCallMs - callMs) + passMs);
            ++measured;
        }
        client.setReadsOverWebSocket(false);
        cpuPct = measured ? (cpuSeconds(aria2Pid) - cpuBefore) / measured * 100 : 0;
        std::printf("refresh N=%d active=%d mode=events aria2_ms=%.2f client_ms=%.2f aria2_cpu=%.2f rss_mb=%.0f"
                    " full_reads=%d tails_kept=%d (by seal %d, unread %d)\n",
                    n, active, median(aria2Ms), median(clientMs), cpuPct, peakRssMb(), fullReads, tailsKept,
                    tailsBySeal, tailsByChain);
        std::fflush(stdout);
    }

    for (qint64 pid : ProcessTable::pidsRunning(exe))
        ProcessTable::signalIfRuns(pid, exe, ProcessTable::Signal::Terminate);
    server.kill();
    server.waitForFinished();
    QDir(QDir::tempPath() + "/zorvik-bench-dl").removeRecursively();
    return 0;
}
