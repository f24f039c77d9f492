#include "platform/mountroot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

std::mutex g_overrideMutex;
QString g_override;

// Mount points in mountinfo escape space, tab, newline and backslash as \ooo.
QString unescapeMountPoint(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field.at(i) == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append(char(code));
                i += 3;
                continue;
            }
        }
        out.append(field.at(i));
    }
    return QFile::decodeName(out);
}

bool isInside(const QString &path, const QString &root)
{
    if (root == u"/")
        return true;
    return path == root || (path.startsWith(root) && path.at(root.size()) == u'/');
}

// The longest mount point in /proc/self/mountinfo that holds `path`.
QString fromMountInfo(const QString &path)
{
    QFile f(QStringLiteral("/proc/self/mountinfo"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QString best;
    // /proc files report no size: read them whole.
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray &line : lines) {
        // "id parent major:minor root mount-point options ..."
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5)
            continue;
        const QString point = unescapeMountPoint(fields.at(4));
        if (point.size() > best.size() && isInside(path, point))
            best = point;
    }
    return best;
}

// Walks up while the parent is on the same device: the last folder before the device
// changes is the mount point.
QString fromDeviceWalk(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    QString current = path;
    for (;;) {
        const QString parent = QFileInfo(current).absolutePath();
        struct stat up {};
        if (parent == current || ::stat(QFile::encodeName(parent).constData(), &up) != 0
            || up.st_dev != st.st_dev)
            return current;
        current = parent;
    }
}

} // namespace

QString mountRootOf(const QString &path)
{
    {
        std::lock_guard lock(g_overrideMutex);
        if (!g_override.isEmpty())
            return g_override;
    }
    QString probe = QFileInfo(path.isEmpty() ? QDir::homePath() : path).absoluteFilePath();
    while (!QFileInfo::exists(probe)) {
        const QString parent = QFileInfo(probe).absolutePath();
        if (parent == probe)
            return {};
        probe = parent;
    }
    // Mount points are listed with links resolved.
    const QString canonical = QFileInfo(probe).canonicalFilePath();
    if (canonical.isEmpty())
        return {};
    const QString root = fromMountInfo(canonical);
    return root.isEmpty() ? fromDeviceWalk(canonical) : root;
}

QString moveRootOf(const QString &path)
{
    const QString root = mountRootOf(path);
    if (root.isEmpty())
        return root;
    // The system's own root is no place for downloads, even for a user who may write there.
    const bool systemRoot = QDir::cleanPath(root) == QStringLiteral("/");
    if (!systemRoot && ::access(QFile::encodeName(root).constData(), W_OK) == 0)
        return root;
    const QString home = QDir::homePath();
    struct stat rootStat {};
    struct stat homeStat {};
    if (QDir::cleanPath(home) != QStringLiteral("/") && ::stat(QFile::encodeName(root).constData(), &rootStat) == 0
        && ::stat(QFile::encodeName(home).constData(), &homeStat) == 0 && rootStat.st_dev == homeStat.st_dev)
        return home;
    return systemRoot ? QString() : root;
}

void overrideMountRootForTests(const QString &root)
{
    std::lock_guard lock(g_overrideMutex);
    g_override = root;
}

} // namespace platform
