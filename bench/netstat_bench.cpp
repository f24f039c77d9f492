// One full scan of the process and port viewer with this machine's sockets and
// processes: read the TCP tables, find every socket's holder, name the programs.
// Prints: netstat rows=<n> processes=<p> scan_ms=<median of 15>
#include "netstat/connectionlist.h"
#include "platform/tcptable.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

int main()
{
    std::vector<double> times;
    size_t rows = 0;
    int processes = 0;
    for (int i = 0; i < 15; ++i) {
        QElapsedTimer clock;
        clock.start();
        const TcpTable table = TcpTable::read();
        const auto built = ConnectionList::build(table, QStringLiteral("/usr/bin/aria2c"));
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
        rows = built.size();
        processes = table.processesSeen();
    }
    std::sort(times.begin(), times.end());
    std::printf("netstat rows=%zu processes=%d scan_ms=%.2f\n", rows, processes, times[times.size() / 2]);
    return 0;
}
