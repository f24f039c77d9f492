/*
 * Multiplies statvfs's count of blocks open to unprivileged users by the unit they are counted in.
 */
#include "platform/diskspace.h"

#include <QFile>

#include <sys/statvfs.h>

namespace platform {

qint64 availableDiskBytes(const QString &path)
{
    struct statvfs st {};
    if (::statvfs(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return qint64(st.f_bavail) * qint64(st.f_frsize);
}

} // namespace platform
