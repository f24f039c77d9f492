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

namespace {

bool waitForInstanceLock(int ms)
{
    QElapsedTimer clock;
    clock.start();
    bool claimed = false;
    while (!(claimed = ClaimInstance()) && clock.elapsed() < ms)
        QThread::msleep(50);
    return claimed;
}

qint64 instanceHolder()
{
    const qint64 owner = InstanceOwnerPid(QString::fromLatin1(InstanceName));
    return owner > 0 ? owner : setting::WindowPid.value();
}

} // namespace

bool ReplaceRunningInstance(qint64 *holder)
{
    // The polite way first: the window saves its records and ends by itself.
    if (AskRunningInstanceToClose() && waitForInstanceLock(CloseWaitMs))
        return true;
    // It does not answer (hung, or an older build): end it, once it is known to be ours.
    if (EndRunningInstance() && waitForInstanceLock(KillWaitMs))
        return true;
    if (ClaimInstance())
        return true;  // it ended meanwhile
    if (holder)
        *holder = instanceHolder();
    return false;
}

QString CannotReplaceText(qint64 holder)
{
    return QStringLiteral("Zorvik 已在运行 (进程 %1), 无法结束它.\r\n请先关闭正在运行的窗口, 再启动.").arg(holder);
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
    // A stored id may belong to another program by now: only this program is ended. After
    // an upgrade the running window's file is gone, and it still is this program.
    return ProcessTable::killIfRunning(instanceHolder(), QCoreApplication::applicationFilePath(), KillWaitMs,
                                       ProcessTable::Replaced::Counts);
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
