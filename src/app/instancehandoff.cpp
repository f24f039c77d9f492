#include "instancehandoff.h"

#include "common/util/desktoputil.h"
#include "common/settings/runtime.h"
#include "common/settings/settingkeys.h"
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

InstanceAnswer ForwardToRunningInstance(const QStringList &arguments)
{
    const JsonNode list = CommandLineFileList(arguments);
    if (list.isEmpty())
        return {};
    // No window recorded: nothing to send to.
    if (setting::WindowHandle.value() == 0)
        return {};
    return DeliverToRunningInstance(list.toText(), ForwardAnswerWaitMs);
}

bool EndRunningInstance()
{
    // A stored id may belong to another program by now: only this program is ended. After
    // an upgrade the running window's file is gone, and it still is this program.
    return ProcessTable::killIfRunning(instanceHolder(), QCoreApplication::applicationFilePath(), KillWaitMs,
                                       ProcessTable::Replaced::Counts);
}

QString NotTakenText(const QStringList &items, const InstanceAnswer &answer)
{
    using Outcome = InstanceAnswer::Outcome;
    const int taken = answer.outcome == Outcome::Refused ? qBound(0, answer.taken, int(items.size())) : 0;
    const QStringList rest = items.mid(taken);
    QString text;
    switch (answer.outcome) {
    case Outcome::Unconfirmed:
        text = QStringLiteral("Zorvik: 已把 %1 项交给正在运行的窗口, 但它没有确认收下 (可能已结束), 可能未添加:")
                   .arg(rest.size());
        break;
    case Outcome::Refused:
        text = taken > 0 ? QStringLiteral("Zorvik: 正在运行的窗口只收下了前 %1 项, 以下 %2 项未添加").arg(taken).arg(rest.size())
                         : QStringLiteral("Zorvik: 正在运行的窗口没有收下这 %1 项, 未添加").arg(rest.size());
        if (!answer.reason.isEmpty())
            text += QStringLiteral(" (") + answer.reason + u')';
        text += u':';
        break;
    default:
        text = QStringLiteral("Zorvik: 无法把 %1 项交给正在运行的窗口, 未添加:").arg(rest.size());
        break;
    }
    for (const QString &item : rest)
        text += QStringLiteral("\n  ") + item;
    return text;
}

int RunForwardingStart(int &argc, char **argv, const QStringList &arguments)
{
    QCoreApplication app(argc, argv);
    Runtime runtime;
    const JsonNode list = CommandLineFileList(arguments);
    if (list.isEmpty())
        return 0;  // nothing was asked for
    // The window may be coming up, or busy with other senders: try for a few seconds.
    // Once it has the files, never again (a second copy could be added twice).
    QElapsedTimer clock;
    clock.start();
    InstanceAnswer answer;
    for (;;) {
        answer = ForwardToRunningInstance(arguments);
        const bool again = answer.outcome == InstanceAnswer::Outcome::NoAnswer
                           || answer.outcome == InstanceAnswer::Outcome::Busy;
        if (!again || clock.elapsed() >= ForwardRetryMs)
            break;
        QThread::msleep(ForwardRetryPauseMs);
    }
    if (answer.wasTaken())
        return 0;
    // The caller (a file manager, a browser, a script) sees the failure, and the user
    // which items to give again.
    QStringList items;
    for (int i = 0; i < list.size(); ++i)
        items << list.at(i).toString();
    std::fprintf(stderr, "%s\n", qUtf8Printable(NotTakenText(items, answer)));
    return 1;
}
