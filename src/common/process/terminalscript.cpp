/*
 * Builds quoted shell lines, saves scripts and opens them in a terminal window. A caller saves
 * first and then opens the same path, which is why both failure notices in OpenInTerminal() say
 * the script is already saved.
 */
#include "terminalscript.h"

#include "common/util/atomicsave.h"
#include "common/process/shellquote.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

QString ShellCommandLine(const QString &program, const QStringList &args)
{
    QStringList words{QuoteArg(program, u"sh")};
    for (const QString &a : args)
        words << QuoteArg(a, u"sh");
    return words.join(u' ');
}

QString TerminalProgram()
{
    const QString terminal = qEnvironmentVariable("TERMINAL");
    if (!terminal.isEmpty())
        return terminal;
    return QStandardPaths::findExecutable(QStringLiteral("x-terminal-emulator"));
}

Result<> SaveTerminalScript(const QString &path, const QString &text)
{
    const Result<> saved = saveFileAtomically(path, text.toUtf8());
    // The mode is set after the save, because the replacement puts a new file under this name.
    if (saved)
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return saved;
}

Result<> OpenInTerminal(const QString &path)
{
    const QString terminal = TerminalProgram();
    if (terminal.isEmpty())
        return fail(QStringLiteral("没有找到可用的终端程序, 请设置 TERMINAL 环境变量后重试. 脚本已保存: ") + path);
    // Started detached, so the terminal neither blocks this program nor ends with it.
    if (!QProcess::startDetached(terminal, {QStringLiteral("-e"), path}))
        return fail(QStringLiteral("终端程序无法启动: ") + terminal + QStringLiteral(". 脚本已保存: ") + path);
    return {};
}
