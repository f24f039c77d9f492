#pragma once
// The Windows error codes the program reports (the runner's ErrCode and the
// callers that compare them), with this platform's message texts.

#include <QString>

#include <QtGlobal>

namespace syserror {

enum Code : quint32 {
    Success = 0,
    FileNotFound = 2,
    PathNotFound = 3,
    AccessDenied = 5,
    NotEnoughMemory = 8,
    CommandFailed = 119,      // a Dos command printed the failure marker
    BadExeFormat = 193,
    WaitTimeout = 258,        // still running, or the time limit was reached
    OperationAborted = 995,   // a quit request arrived while polling
    ProcessAborted = 1067,    // an exception while starting
    Cancelled = 1223,         // the caller stopped the run
    RequestAborted = 1235,    // the application is terminating
    NoProcess = 1830,         // polled without a child
};

// Bit 29 marks application-defined codes; errno values without a Windows
// counterpart are reported as this bit + errno.
constexpr quint32 ErrnoFlag = 0x20000000u;

// Error code for an errno value (ENOENT -> 2, EACCES -> 5, ...).
quint32 fromErrno(int err);

// Message text of a code, in this platform's wording.
QString message(quint32 code);

} // namespace syserror
