#include "instancehandoff.h"
#include "common/settingkeys.h"

#include "common/desktoputil.h"
#include "common/runtime.h"
#include "common/settings.h"
#include "platform/instancechannel.h"
#include "platform/processtable.h"
#include "shell/maincontroller.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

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
    ForwardToRunningInstance(arguments);
    return 0;
}
