// Starts a long child (`sleep 600`) through ProcessRunner as the window starts its tools,
// prints the child's pid and waits to be killed.
//
// Usage: child_holder main|worker|outlives
//   main      the child is started from the main thread
//   worker    from a second thread, which stays alive holding its runner
//   outlives  from the main thread, marked to outlive the program
#include "common/process/processrunner.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

namespace {

[[noreturn]] void waitForever()
{
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

void startChild(bool outlives)
{
    auto runner = std::make_unique<ProcessRunner>();
    runner->Timeout = 0;
    runner->OutlivesApp = outlives;
    runner->ExecArgs(QStringLiteral("sleep"), {QStringLiteral("600")});
    std::printf("%lld\n", static_cast<long long>(runner->processId()));
    std::fflush(stdout);
    waitForever();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const char *mode = argc > 1 ? argv[1] : "main";
    if (std::strcmp(mode, "worker") == 0) {
        std::thread worker([] { startChild(false); });
        worker.join();
    }
    startChild(std::strcmp(mode, "outlives") == 0);
}
