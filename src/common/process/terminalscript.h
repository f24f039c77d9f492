#pragma once
// Scripts run in the desktop's terminal emulator: a POSIX shell script whose every word is
// quoted, saved private to the user and executable, started by `$TERMINAL`, else
// `x-terminal-emulator`, with the argument list "-e" and the script's path.

#include "base/result.h"

#include <QString>
#include <QStringList>

// One shell command line: `program` and `args`, each in POSIX single quotes.
QString ShellCommandLine(const QString &program, const QStringList &args);

// Saves `text` as `path`: replaced atomically, mode 0700.
Result<> SaveTerminalScript(const QString &path, const QString &text);
// Starts the terminal emulator on the script `path`; fails with the notice text when no
// terminal is there or it does not start.
Result<> OpenInTerminal(const QString &path);

// The terminal emulator to use: `$TERMINAL`, else `x-terminal-emulator` on PATH; empty
// when there is none.
QString TerminalProgram();
