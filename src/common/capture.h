#pragma once
// Short child-program runs with a ten-second limit, in the user's configuration folder.

#include "jsontree.h"

#include <QString>

// Runs `command` through the shell (ProcessRunner::Dos) and waits for its end. Returns the
// runner's ErrCode; `text` gets the trimmed output, or ErrMsg when the code is not 0.
// With `outlivesApp` the command keeps running when this program dies meanwhile (the
// shutdown command); otherwise it dies with the program.
quint32 RunCmdCapture(const QString &command, QString &text, bool outlivesApp = false);

// Starts `program` with the parameter text `parameters` (ProcessRunner::Exec) and waits while
// the application is not closing. Returns ErrCode; `info` gets a copy of the run record
// (its "OutStringS" holds the output).
quint32 RunExecCapture(const QString &program, const QString &parameters, JsonNode &info);
