#include "platform/executablepath.h"

#include <QFile>

namespace platform {

QString executablePath()
{
    // The kernel's link to the file the process was started from.
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
}

} // namespace platform
