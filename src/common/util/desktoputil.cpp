#include "desktoputil.h"

#include "common/settings/settingkeys.h"

#include "common/util/atomicsave.h"
#include "common/util/prompts.h"
#include "platform/childprocess.h"
#include "platform/executablepath.h"
#include "platform/filemanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>

#include <map>
#include <memory>
#include <mutex>

namespace {

QString programPath()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return platform::executablePath();
}

// Key file string value: no raw line breaks or backslashes.
QString keyFileValue(const QString &text)
{
    QString out;
    for (const QChar c : text) {
        if (c == u'\\')
            out += u"\\\\";
        else if (c == u'\n')
            out += u"\\n";
        else if (c == u'\r')
            out += u"\\r";
        else
            out += c;
    }
    return out;
}

bool writeSendToEntry(const QString &path)
{
    const QString name = QStringLiteral("右键发送到Zorvik");
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Version=1.0\n")
                          + u"Name=" + name + u'\n'
                          + u"Exec=" + DesktopExecArgument(programPath()) + u" AddItem %F\n"
                          + u"Path=" + keyFileValue(QDir::currentPath()) + u'\n'
                          // Every file type derives from application/octet-stream.
                          + u"MimeType=application/octet-stream;inode/directory;\n"
                            u"Terminal=false\n"
                            u"NoDisplay=true\n";
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    return saveFileAtomically(path, entry.toUtf8(), FileAccess::Shared).ok();
}

} // namespace

// One argument of a desktop entry's Exec key: quoted by the freedesktop desktop-entry
// rules, then escaped again as a string value of the key file.
QString DesktopExecArgument(const QString &arg)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : arg) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    quoted += u'"';
    QString value;
    for (const QChar c : quoted) {
        if (c == u'\\')
            value += u"\\\\";
        else if (c == u'%')
            value += u"%%";
        else
            value += c;
    }
    return value;
}

QString OpenFailedText(const QString &target, int openerExit)
{
    const QFileInfo local(target);
    const bool folder = local.isDir();
    const bool file = !folder && local.exists();
    QString text = folder ? QStringLiteral("无法打开文件夹: ")
                   : file ? QStringLiteral("无法打开文件: ")
                          : QStringLiteral("无法打开: ");
    text += target + QStringLiteral("\r\n");
    // xdg-open's exit codes: 2 the file does not exist, 3 no program found for it.
    switch (openerExit) {
    case -1:
        text += QStringLiteral("没有找到打开程序 xdg-open.");
        break;
    case -2:
        text += QStringLiteral("打开程序 xdg-open 异常结束.");
        break;
    case 2:
        text += QStringLiteral("路径不存在.");
        break;
    case 3:
        text += folder ? QStringLiteral("没有安装文件管理器.")
                : file ? QStringLiteral("没有可以打开此类文件的程序.")
                       : QStringLiteral("没有可以打开此链接的程序 (浏览器).");
        break;
    default:
        text += QStringLiteral("打开程序 xdg-open 出错, 退出码 ") + QString::number(openerExit) + u'.';
        break;
    }
    return text;
}

bool ShellOpen(const QString &target)
{
    if (target.isEmpty())
        return false;
    // An existing local path is passed absolute, so a name starting with "-" is never
    // taken for an option.
    const QFileInfo local(target);
    const QString argument = local.exists() ? local.absoluteFilePath() : target;
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        ShowNotice(OpenFailedText(argument, -1), 2);
        return false;
    }
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return QProcess::startDetached(opener, {argument}, QDir::currentPath());

    // Not a child of anything: an opener that still runs (it may wait for the program it
    // started) when this program ends is left running, never killed.
    auto *process = new QProcess;
    ChildProcess::prepare(*process, {.outlivesRun = true, .outlivesProgram = true});
    process->setProgram(opener);
    process->setArguments({argument});
    process->setWorkingDirectory(QDir::currentPath());
    // No pipes: the programs it starts may outlive the watch.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::finished, process,
                     [process, argument](int code, QProcess::ExitStatus status) {
                         process->deleteLater();
                         if (status != QProcess::NormalExit || code != 0)
                             ShowNotice(OpenFailedText(argument, status == QProcess::NormalExit ? code : -2), 2);
                     });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, argument](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        process->deleteLater();
        ShowNotice(OpenFailedText(argument, -1), 2);
    });
    process->start();
    return true;
}

bool RevealInFileManager(const QString &path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        return false;
    const QString folder = info.absolutePath();
    // A file manager that cannot show it: its folder is opened instead.
    if (platform::showInFileManager(info.absoluteFilePath(), [folder] { ShellOpen(folder); }))
        return true;
    // No file manager takes the request: open the folder that holds the item.
    return ShellOpen(folder);
}

QString SendToEntryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + u"/applications/zorvik-sendto.desktop";
}

bool SetSendToShortcut(bool enable)
{
    const QString path = SendToEntryPath();
    const bool exists = QFileInfo::exists(path);
    if (enable) {
        if (exists && setting::SendToShortcutInfo.value().isEmpty())
            return true;
        if (!writeSendToEntry(path))
            return false;
        setting::SendToShortcutInfo.clear();
        return true;
    }
    if (!exists)
        return false;
    setting::SendToShortcutInfo.clear();
    return QFile::remove(path);
}

QString InstanceLockPath(const QString &name)
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    QString safe = name;
    safe.replace(u'/', u'_');
    return dir + u'/' + safe + u".lock";
}

qint64 InstanceOwnerPid(const QString &name)
{
    QLockFile lockFile(InstanceLockPath(name));
    qint64 pid = 0;
    QString host, app;
    return lockFile.getLockInfo(&pid, &host, &app) ? pid : 0;
}

bool IsFirstInstance(const QString &name)
{
    static std::mutex mutex;
    static std::map<QString, std::unique_ptr<QLockFile>> held;  // kept until the process ends

    std::lock_guard lock(mutex);
    if (held.count(name))
        return false;
    auto lockFile = std::make_unique<QLockFile>(InstanceLockPath(name));
    // A running instance holds its lock for hours: only a dead owner makes it stale.
    lockFile->setStaleLockTime(0);
    if (!lockFile->tryLock(0))
        return false;
    held.emplace(name, std::move(lockFile));
    return true;
}
