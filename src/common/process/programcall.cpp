/*
 * Turns a program and Windows-style parameter text into a program and an argument list, and finds
 * interpreter paths. fromCommandLine first lets NormalizeShellCall re-quote shell parameters, then
 * either converts cmd switches into sh arguments or splits the text with SplitCommandLine.
 * shellCommand takes the same path by building a cmd.exe call, so its script passes through
 * cmdParamsToShArgs too.
 */
#include "programcall.h"

#include "common/process/shellquote.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace {

const QString kShell = QStringLiteral("/bin/sh");

QString withoutSurroundingQuotes(const QString &s)
{
    // The size check is for a lone quote, which both starts and ends the text; it comes back
    // unchanged.
    if (s.size() >= 2 && s.startsWith(u'"') && s.endsWith(u'"'))
        return s.mid(1, s.size() - 2);
    return s;
}

// On this platform "cmd" means the POSIX shell.
bool isCmdProgram(const QString &program)
{
    // On POSIX, QFileInfo splits only at /, so backslashes are turned first: C:\Windows\CMD.EXE
    // gives cmd.exe.
    const QString name = QFileInfo(QString(program).replace(u'\\', u'/')).fileName().toLower();
    return name == u"cmd.exe" || name == u"cmd";
}

// The first token of a command line (quotes group) and the raw text after it.
std::pair<QString, QString> splitFirstToken(const QString &line)
{
    const qsizetype n = line.size();
    qsizetype i = 0;
    while (i < n && line.at(i).unicode() <= 32)
        ++i;
    const qsizetype start = i;
    bool quoted = false;
    // Blanks inside quotes do not end the token: "a b"/cmd /C ls gives a b/cmd and /C ls.
    while (i < n && (quoted || line.at(i).unicode() > 32)) {
        if (line.at(i) == u'"')
            quoted = !quoted;
        ++i;
    }
    QString token = line.mid(start, i - start);
    token.remove(u'"');
    return {token, line.mid(i).trimmed()};
}

// cmd's switches to sh arguments: the text after /C (or /K) becomes the
// script of "sh -c"; /S strips one pair of quotes around it, as cmd does.
// Without /C nothing is run: sh reads the empty standard input and ends.
QStringList cmdParamsToShArgs(const QString &params)
{
    QString rest = params.trimmed();
    bool stripQuotes = false;
    while (rest.startsWith(u'/')) {
        const qsizetype blank = rest.indexOf(u' ');
        const QString sw = (blank < 0 ? rest : rest.left(blank)).toUpper();
        rest = blank < 0 ? QString() : rest.mid(blank + 1);
        if (sw == u"/C" || sw == u"/K") {
            // For /S /C "ls -l" the first and the last quote go, leaving ls -l as the one argument
            // after -c; quotes in between stay.
            if (stripQuotes && rest.startsWith(u'"')) {
                rest.remove(0, 1);
                const qsizetype last = rest.lastIndexOf(u'"');
                if (last >= 0)
                    rest.remove(last, 1);
            }
            return {QStringLiteral("-c"), rest};
        }
        if (sw == u"/S")
            stripQuotes = true;
    }
    return {};
}

} // namespace

ProgramCall ProgramCall::fromCommandLine(const QString &app, const QString &params)
{
    const ShellCall normalized = NormalizeShellCall(app.trimmed(), params, u"sh");
    const QString given = normalized.app.trimmed();
    const QString text = normalized.parem.trimmed();
    const QString bare = withoutSurroundingQuotes(given);

    ProgramCall call;
    call.viaShell = given.isEmpty() || isCmdProgram(bare);
    if (given.isEmpty()) {
        const auto [first, rest] = splitFirstToken(text);
        // A plain cmd arrives here, because NormalizeShellCall moves only names ending in .exe
        // into app.
        if (isCmdProgram(first)) {
            call.program = kShell;
            call.args = cmdParamsToShArgs(rest);
        } else {
            call.args = SplitCommandLine(text, true);
            if (!call.args.isEmpty())
                call.program = call.args.takeFirst();
        }
    } else if (isCmdProgram(bare)) {
        call.program = kShell;
        call.args = cmdParamsToShArgs(text);
    } else {
        call.program = bare;
        call.args = SplitCommandLine(text);
    }
    // The arguments are joined without added quotes, so this text is for display and cannot be
    // split back reliably: cmd.exe with /C ls shows as /bin/sh -c ls.
    const QString shown = call.program == kShell && !call.args.isEmpty()
                              ? kShell + u' ' + call.args.join(u' ')
                              : (given + u' ' + text);
    call.execLine = shown.trimmed();
    return call;
}

ProgramCall ProgramCall::shellCommand(const QString &command)
{
    // The parentheses make a subshell, so an exit 3 inside command ends only that and echo still
    // runs. The "/C (" start also makes normalizeCmdParams leave the text alone.
    return fromCommandLine(QStringLiteral("cmd.exe"), QStringLiteral("/C (") + command
                                                          + QStringLiteral(") || echo ")
                                                          + QLatin1String(FailMarker));
}

QList<std::pair<const char *, QString>> ProgramCall::interpreters(const QString &ownFolder)
{
    static const struct { const char *key; const char *names[2]; } known[] = {
        {"powershell", {"pwsh", "powershell"}},
        {"python", {"python3", "python"}},
        {"cmd", {"sh", nullptr}},
    };
    const QStringList folders{ownFolder};
    QList<std::pair<const char *, QString>> found;
    for (const auto &interp : known) {
        QString path;
        // Each name is tried in ownFolder and then on PATH before the next name, so pwsh on PATH
        // wins over powershell in ownFolder.
        for (const char *name : interp.names) {
            if (!name || !path.isEmpty())
                continue;
            path = QStandardPaths::findExecutable(QLatin1String(name), folders);
            if (path.isEmpty())
                path = QStandardPaths::findExecutable(QLatin1String(name));
        }
        found.append({interp.key, path});
    }
    return found;
}
