// One refresh pass against a real aria2c holding 300, 1000 and 3000 downloads (a mix of
// active, waiting, paused, complete and failed ones), in a private temporary HOME.
// Prints per size: aria2's share (the batched call less its parse), the program's own
// share (parse, merge, live items, show rows, save test) and the peak resident memory.
#include "aria2/aria2service.h"
#include "common/settingkeys.h"
#include "aria2/aria2client.h"
#include "common/appstate.h"
#include "common/runtime.h"
#include "common/settings.h"
#include "downloads/downloadstore.h"
#include "downloads/refreshpass.h"
#include "downloads/showstatus.h"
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
    if (!Aria2Service(rt).RPC_ForceStart()) {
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

    int have = 0;
    for (int n : {300, 1000, 3000}) {
        addDownloads(rt, have, n - have, serverUrl);
        have = n;
        QThread::msleep(1500);  // the finished and failed ones settle
        std::vector<double> aria2Ms, clientMs;
        for (int run = 0; run < 12; ++run) {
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
            parsed.parse(reply);
            const double parseMs = clock.nsecsElapsed() / 1e6;

            JsonNode result = std::move(client.results());
            clock.restart();
            const MergeOutcome merged = MergeStatus(result, store);
            ShowContext ctx;
            ShowStatusPass(result, store, rt, ctx);
            store.saveIfChanged(rt.RpcListDataPath);
            const double passMs = clock.nsecsElapsed() / 1e6;
            (void)merged;
            if (run > 1) {  // the first passes create the records
                aria2Ms.push_back(std::max(0.0, callMs - parseMs));
                clientMs.push_back(parseMs + passMs);
            }
            QThread::msleep(100);
        }
        std::printf("refresh N=%d aria2_ms=%.1f client_ms=%.1f rss_mb=%.0f\n", n, median(aria2Ms),
                    median(clientMs), peakRssMb());
        std::fflush(stdout);
    }

    for (qint64 pid : ProcessTable::pidsRunning(exe))
        ProcessTable::signalIfRuns(pid, exe, ProcessTable::Signal::Terminate);
    server.kill();
    server.waitForFinished();
    QDir(QDir::tempPath() + "/zorvik-bench-dl").removeRecursively();
    return 0;
}
