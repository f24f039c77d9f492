/*
 * Moves one path to the root of its disk in steps that leave the source alone until the target is
 * complete. The constructor works out kind, root and target once; a source it cannot use leaves
 * the target empty, which refusal() turns into a reason. run() then goes from refusal() through
 * clearTarget(), where something of another kind is in the way, to movePath() and last the control
 * file. Paths are looked at without following links, so a link is moved or deleted as itself.
 */
#include "rootmove.h"

#include "downloadremoval.h"

#include "common/util/fileutil.h"
#include "platform/mountroot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::file_status linkStatus(const QString &path)
{
    std::error_code ec;
    // An error yields a status that fs::exists() takes as not existing, so callers need no error
    // check of their own.
    return fs::symlink_status(NativePath(path), ec);
}

// The path with links resolved where it exists, else as written (cleaned).
QString resolved(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

QString errorText(const std::error_code &ec)
{
    return QString::fromLocal8Bit(ec.message().c_str());
}

// Removes a tree that was copied elsewhere: its files and links, then its folders from
// the bottom up, each only once empty. Links are never followed.
void removeCopiedTree(const QString &folder)
{
    std::error_code ec;
    std::vector<fs::path> folders{NativePath(folder)};
    for (fs::recursive_directory_iterator it(NativePath(folder), ec), end; !ec && it != end; it.increment(ec)) {
        const fs::file_status status = it->symlink_status(ec);
        if (fs::is_directory(status))
            folders.push_back(it->path());
        else
            fs::remove(it->path(), ec);
    }
    // A path inside a folder is longer than the folder's own, so sorting by falling length puts
    // children first: "/a/b/c" (6) goes before "/a/b" (4). A folder that still holds something
    // stays, and its parents with it.
    std::sort(folders.begin(), folders.end(),
              [](const fs::path &a, const fs::path &b) { return a.native().size() > b.native().size(); });
    for (const fs::path &f : folders)
        fs::remove(f, ec);  // an empty folder only
}

} // namespace

RootMove::RootMove(const QString &source, const QString &downloadDir)
    : m_source(QDir::cleanPath(source)), m_downloadDir(downloadDir.isEmpty() ? QString() : QDir::cleanPath(downloadDir))
{
    if (source.isEmpty() || !QDir::isAbsolutePath(source))
        return;
    // The status is that of the path itself, so a link to a folder counts as File and is moved as
    // a link.
    const fs::file_status status = linkStatus(m_source);
    if (!fs::exists(status))
        return;
    m_kind = fs::is_directory(status) ? Kind::Folder : Kind::File;
    // For the source "/d/dl/film.mkv" and the root "/d" the target becomes "/d/film.mkv". An empty
    // root leaves the target empty and the move refused.
    m_root = QDir::cleanPath(platform::moveRootOf(m_source));
    if (!m_root.isEmpty())
        m_target = QDir(m_root).filePath(QFileInfo(m_source).fileName());
}

bool RootMove::targetExists() const
{
    return !m_target.isEmpty() && PathTaken(m_target);
}

QString RootMove::refusal() const
{
    if (m_target.isEmpty())
        return QStringLiteral("找不到磁盘根目录");
    if (!m_downloadDir.isEmpty() && resolved(m_source) == resolved(m_downloadDir))
        return QStringLiteral("源路径是下载目录本身");
    // Both forms are compared, as written and with links resolved, since two different spellings
    // can name one place.
    const QString source = resolved(m_source);
    const QString target = resolved(m_target);
    if (m_target == m_source || source == target)
        return QStringLiteral("目标就是源路径");
    // With the source "/d/a/a" and the root "/d" the target is "/d/a", the very folder holding the
    // source; clearing or replacing it would hit the source.
    if (DownloadRemoval::liesBelow(m_source, m_target) || DownloadRemoval::liesBelow(source, target))
        return QStringLiteral("目标是源路径所在的目录");
    return {};
}

Result<> RootMove::clearTarget() const
{
    if (!refusal().isEmpty())
        return fail(refusal());
    const fs::file_status status = linkStatus(m_target);
    if (!fs::exists(status))
        return {};
    // rmdir() gives no error code, so for a folder that stays the message is the target path.
    std::error_code ec;
    // A folder goes only when empty: its content is not ours to delete.
    if (fs::is_directory(status) ? !QDir().rmdir(m_target) : !fs::remove(NativePath(m_target), ec))
        return fail(ec ? errorText(ec) : m_target);
    return {};
}

Result<> RootMove::run() const
{
    if (m_kind == Kind::Missing)
        return fail(m_source);
    if (const QString refused = refusal(); !refused.isEmpty())
        return fail(refused);
    // A file over a file needs no clearing, because the rename replaces it; the other pairings do.
    const fs::file_status targetStatus = linkStatus(m_target);
    // A folder never takes the place of a file by itself, nor a file that of a folder.
    if (fs::exists(targetStatus) && (m_kind == Kind::Folder || fs::is_directory(targetStatus))) {
        if (Result<> cleared = clearTarget(); !cleared)
            return cleared;
    }
    if (Result<> moved = movePath(m_source, m_target, m_kind == Kind::Folder); !moved)
        return moved;
    // Only after the main path has moved, so a failed move leaves both together at the source. Its
    // own outcome does not change the result.
    moveControlFile();
    return {};
}

QString RootMove::controlFile() const
{
    return m_source.isEmpty() ? QString() : m_source + QStringLiteral(".aria2");
}

QString RootMove::controlTarget() const
{
    return m_target.isEmpty() ? QString() : m_target + QStringLiteral(".aria2");
}

void RootMove::moveControlFile() const
{
    // Only a plain file, and never over one that is there already: that one is not ours.
    const fs::file_status status = linkStatus(controlFile());
    if (!fs::is_regular_file(status) || PathTaken(controlTarget()))
        return;
    if (movePath(controlFile(), controlTarget(), false))
        HideFile(controlTarget());
}

Result<> RootMove::movePath(const QString &from, const QString &to, bool folder) const
{
    std::error_code ec;
    fs::rename(NativePath(from), NativePath(to), ec);
    if (!ec)
        return {};
    // Only a move between file systems is worth a copy; other errors would not go away with one.
    if (ec != std::errc::cross_device_link)
        return fail(errorText(ec));

    // Another file system: a copy beside the target, renamed into place when complete.
    const QString temporary =
        QDir(m_root).filePath(QStringLiteral(".") + QFileInfo(from).fileName() + QStringLiteral(".zorvik-move"));
    // Clears a leftover of an earlier copy under this name. Its outcome does not count, so the
    // error is reset before the copy.
    fs::remove(NativePath(temporary), ec);
    ec.clear();
    const fs::copy_options options =
        fs::copy_options::copy_symlinks | (folder ? fs::copy_options::recursive : fs::copy_options::none);
    fs::copy(NativePath(from), NativePath(temporary), options, ec);
    if (!ec)
        fs::rename(NativePath(temporary), NativePath(to), ec);
    if (ec) {
        // The text is taken first because the cleanup below reuses ec. The source is still whole
        // at this point.
        const QString error = errorText(ec);
        if (folder)
            removeCopiedTree(temporary);
        else
            fs::remove(NativePath(temporary), ec);
        return fail(error);
    }
    // The target is complete under its final name by now, so the source may go.
    if (folder)
        removeCopiedTree(from);
    else
        fs::remove(NativePath(from), ec);
    return {};
}
