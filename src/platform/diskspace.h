#pragma once
// Free space of file systems.

#include <QString>

namespace platform {

// Bytes available to this user (not root's reserve) on the file system holding the
// existing file or folder `path`; -1 when it cannot be asked.
qint64 availableDiskBytes(const QString &path);

} // namespace platform
