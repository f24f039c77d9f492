#pragma once
// Command-line text helpers: quoting arguments for the interpreters a command
// line may go to, normalising calls of a shell program, and splitting a
// parameter text into argv the way a Windows program's runtime does.

#include <QString>
#include <QStringList>
#include <QStringView>

// A program and its parameter text, as handed to ProcessRunner::Exec.
struct ShellCall
{
    QString app;
    QString parem;
};

// True when the file name of `program` (lower case) is "cmd.exe",
// "powershell.exe" or "pwsh.exe".
bool IsShellProgram(QStringView program);

// Re-quotes the argument part of shell calls so that arguments survive the
// shell: cmd's "/S /C \"\"prog\" args || echo marker\"" form and PowerShell's
// "-File script args". `cmdKind` is the quoting kind used for the cmd form
// ("cmd"; "sh" where that form ends up in a POSIX shell).
ShellCall NormalizeShellCall(const QString &app, const QString &parem,
                             QStringView cmdKind = u"cmd");

// Splits `text` into tokens (blanks end a token outside double quotes; "" inside
// quotes is a literal quote) and joins them quoted for `kind`, one blank apart.
QString QuoteArgs(QStringView text, QStringView kind);

// One argument quoted for `kind`: "ps" (Windows argv rules in double quotes),
// "py" (double quotes doubled), "sh" (POSIX single quotes), anything else cmd
// (caret escapes, %% and doubled quotes, in double quotes).
QString QuoteArg(QStringView token, QStringView kind);

// Splits a parameter text into arguments by the Windows runtime rules:
// blanks separate outside quotes; 2n backslashes before a quote give n and the
// quote toggles quoting; 2n+1 give n and a literal quote; other backslashes are
// literal; "" inside quotes is a literal quote. With `firstIsProgram` the first
// token is read as a program name: quotes group, backslashes are literal.
QStringList SplitCommandLine(QStringView text, bool firstIsProgram = false);
