#pragma once
// ProgramCall: what ProcessRunner starts for a program and its parameter text written
// by the Windows command-line rules. The text becomes an argument list (no shell sees
// it); only "cmd" (cmd.exe, or a blank program with cmd as the first token) runs the
// POSIX shell, its /C text becoming the script of "sh -c".

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

struct ProgramCall
{
    // Printed by a Dos command when it ends with a non-zero exit code.
    static constexpr const char *FailMarker = "**#11021#**";

    QString program;    // a path or a bare name to find on PATH; empty: nothing to run
    QStringList args;   // arguments after the program
    QString execLine;   // what was run, as the run's record shows it
    bool viaShell = false;  // run through the shell, or the first token is the program

    // The call for `app` with the parameter text `params`; an empty `app` takes the
    // first token of `params` as the program.
    static ProgramCall fromCommandLine(const QString &app, const QString &params);
    // The call that runs `command` through the shell and prints FailMarker when it fails.
    static ProgramCall shellCommand(const QString &command);

    // The interpreters a run's record names ("powershell", "python", "cmd") with the
    // path of each, searched first in `ownFolder`, then on PATH; empty when missing.
    static QList<std::pair<const char *, QString>> interpreters(const QString &ownFolder);
};
