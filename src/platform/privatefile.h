#pragma once
// Files only their owner may read, for stores that others write through their own
// writers (QSettings replaces its file but keeps the mode of the file it replaces).

#include "base/result.h"

#include <QString>

namespace platform {

// Creates `path` empty with mode 0600 when it is missing; an existing file keeps its
// content and gets mode 0600. A symbolic link is refused, never followed.
Result<> createPrivateFile(const QString &path);

// Gives an existing file mode 0600 when group or others have any access to it.
void withdrawOthersAccess(const QString &path);

} // namespace platform
