/*
 * Translates errno values into the Windows codes the program reports, and those codes back into
 * message text. Codes with an errno counterpart borrow the C library's wording, while the others
 * have fixed texts here. An errno without a counterpart travels inside the code itself, so
 * message() can recover it.
 */
#include "syserror.h"

#include <cerrno>
#include <cstring>

namespace syserror {
namespace {

QString errnoText(int err)
{
    char buf[256] = {};
    // GNU strerror_r may return a static string instead of filling buf.
    const char *text = strerror_r(err, buf, sizeof buf);
    return QString::fromLocal8Bit(text ? text : buf);
}

} // namespace

quint32 fromErrno(int err)
{
    switch (err) {
    case 0: return Success;
    case ENOENT: return FileNotFound;
    case ENOTDIR: return PathNotFound;
    case EACCES:
    // EPERM shares a code with EACCES, so message() later gives the EACCES wording for both.
    case EPERM: return AccessDenied;
    case ENOMEM: return NotEnoughMemory;
    case ENOEXEC: return BadExeFormat;
    // An errno of 24 becomes 0x20000018, from which message() gets 24 back by clearing the flag
    // bit.
    default: return ErrnoFlag | quint32(err);
    }
}

QString message(quint32 code)
{
    if (code & ErrnoFlag)
        return errnoText(int(code & ~ErrnoFlag));
    switch (code) {
    case Success: return errnoText(0);
    case FileNotFound: return errnoText(ENOENT);
    case PathNotFound: return errnoText(ENOTDIR);
    case AccessDenied: return errnoText(EACCES);
    case NotEnoughMemory: return errnoText(ENOMEM);
    case BadExeFormat: return errnoText(ENOEXEC);
    case CommandFailed: return QStringLiteral("The command failed");
    case WaitTimeout: return QStringLiteral("The wait operation timed out");
    case OperationAborted: return QStringLiteral("The operation was aborted by a quit request");
    case ProcessAborted: return QStringLiteral("The process terminated unexpectedly");
    case Cancelled: return QStringLiteral("The operation was canceled by the user");
    case RequestAborted: return QStringLiteral("The request was aborted");
    case NoProcess: return QStringLiteral("No process was started");
    default: return QStringLiteral("Unknown error %1").arg(code);
    }
}

} // namespace syserror
