/*
 * Creates files that only their owner can read or write, and takes group and other permissions
 * away from existing ones.
 */
#include "platform/privatefile.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

Result<> createPrivateFile(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)));
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    // The mode passed to open counts only for a newly created file and is narrowed by the umask,
    // so an existing 0644 file gets its 0600 here.
    if (ok && (st.st_mode & 07777) != 0600)
        ok = ::fchmod(fd, 0600) == 0;
    // close may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (!ok)
        return fail(path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)));
    return {};
}

void withdrawOthersAccess(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::stat(native.constData(), &st) == 0 && (st.st_mode & 077) != 0)
        ::chmod(native.constData(), 0600);
}

} // namespace platform
