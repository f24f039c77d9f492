#include "instancehandoff.h"

#include "common/desktoputil.h"
#include "common/runtime.h"
#include "common/settingkeys.h"
#include "platform/instancechannel.h"
#include "platform/processtable.h"
#include "shell/maincontroller.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdio>

QStringList ArgumentList(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

bool IsAddItemStart(const QStringList &arguments)
{
    return arguments.size() > 1 && arguments[1] == QLatin1String("AddItem");
}

bool ClaimInstance()
{
    return IsFirstInstance(QString::fromLatin1(InstanceName));
}

bool ReplaceRunningInstance()
{
    EndRunningInstance();
    // The ended instance's lock is taken over as soon as its process is gone.
    QElapsedTimer clock;
    clock.start();
    bool claimed = false;
    while (!(claimed = ClaimInstance()) && clock.elapsed() < 3000)
        QThread::msleep(50);
    return claimed;
}

bool ForwardToRunningInstance(const QStringList &arguments)
{
    const JsonNode list = CommandLineFileList(arguments);
    if (list.isEmpty())
        return false;
    // No window recorded: nothing to send to.
    if (setting::WindowHandle.value() == 0)
        return false;
    return SendToRunningInstance(list.toText());
}

bool EndRunningInstance()
{
    const qint64 pid = setting::WindowPid.value();
    // A stored id may belong to another program by now: only this program is ended.
    return ProcessTable::killIfRunning(pid, QCoreApplication::applicationFilePath());
}

int RunForwardingStart(int &argc, char **argv, const QStringList &arguments)
{
    QCoreApplication app(argc, argv);
    Runtime runtime;
    const int count = CommandLineFileList(arguments).size();
    if (count == 0)
        return 0;  // nothing was asked for
    // The window may be coming up or its socket's backlog full: try for a few seconds,
    // then say so, so that the caller (a file manager, a browser) sees the failure.
    QElapsedTimer clock;
    clock.start();
    do {
        if (ForwardToRunningInstance(arguments))
            return 0;
        QThread::msleep(ForwardRetryPauseMs);
    } while (clock.elapsed() < ForwardRetryMs);
    std::fprintf(stderr, "%s\n",
                 qUtf8Printable(QStringLiteral("Zorvik: 无法把 %1 项交给正在运行的窗口, 未添加.").arg(count)));
    return 1;
}
