/*
 * Reads, writes, lists, hides, measures and deletes files. The size and time queries share
 * firstMatch, so their name part may hold wildcards, and they give -1 or an invalid date when no
 * file matches. The listing functions append to the caller's list without clearing it.
 */
#include "fileutil.h"

#include "textdecode.h"
#include "textutil.h"

#include "common/util/atomicsave.h"
#include "platform/diskspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

// A ">" closes each extension so that a search for ".mp>" cannot hit ".mp3>"; a new entry needs
// its dot, lower case and the ">".
const QString MediaExtensions = QStringLiteral(
    ".avi>.aac>.wmv>.wmp>.wav>.wma>.asf>.mpg>.mpeg>.mpe>.m1v>.m2v>.mpv2>.mp2>.mp2v>.ts>.tp>"
    ".tpr>.trp>.vob>.ifo>.ogm>.ogv>.mp4>.mp3>.ape>.ac3>.webm>.m4v>.m4p>.m4b>.m4a>.flac>.3gp>"
    ".3gpp>.3g2>.3gp2>.mkv>.rm>.ram>.rmvb>.rpm>.flv>.mov>.qt>.nsv>.dpg>.m2ts>.m2t>.mts>"
    ".dvr-ms>.k3g>.skm>.evo>.nsr>.amv>.divx>.wtv>.f4v>.mxf>");

namespace {

// First regular file matching `path`; the name part may hold * and ? wildcards.
QFileInfo firstMatch(const QString &path)
{
    if (path.isEmpty())
        return {};
    const QFileInfo info(path);
    const QString name = info.fileName();
    if (!name.contains(u'*') && !name.contains(u'?'))
        return info.isFile() ? info : QFileInfo();
    // Only the last path component is a pattern; the folder is taken as it stands. Sorting by name
    // makes the choice repeatable when several files match.
    const QFileInfoList found = QDir(info.absolutePath())
                                    .entryInfoList({name}, QDir::Files | QDir::Hidden, QDir::Name);
    return found.isEmpty() ? QFileInfo() : found.first();
}

QString joined(const QString &folder, const QString &name)
{
    return folder.endsWith(u'/') ? QString(folder + name) : QString(folder + u'/' + name);
}

void collectFiles(const QString &folder, QStringList &list)
{
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Unsorted);
    for (const QFileInfo &e : entries) {
        const QString full = joined(folder, e.fileName());
        if (e.isDir()) {
            // A linked folder is neither entered nor listed, so a link back to a parent cannot
            // cause endless recursion.
            if (!e.isSymLink())
                collectFiles(full, list);
        } else {
            list << full;
        }
    }
}

} // namespace

QString ReadTextFile(const QString &path, bool utf8)
{
    QFile f(path);
    // Missing, unreadable and empty files all give empty text.
    if (!QFileInfo(path).isFile() || !f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.readAll();
    return utf8 ? DecodeUtf8(bytes) : DecodeOutput(bytes);
}

bool WriteTextFile(const QString &path, const QString &text, bool /*utf8*/)
{
    // A failed write keeps the old file; report it instead of the old file's existence.
    return saveFileAtomically(path, text.toUtf8(), FileAccess::Shared).ok();
}

bool DeletePath(const QString &path)
{
    if (path.isEmpty())
        return false;
    std::error_code ec;
    // remove_all deletes a link itself, not its target, and returns how many entries went. Zero
    // means nothing was there and gives false; an error may come after part of a tree is gone.
    const auto removed = std::filesystem::remove_all(NativePath(path), ec);
    return !ec && removed != static_cast<std::uintmax_t>(-1) && removed > 0;
}

bool HideFile(const QString &path)
{
    const QFileInfo info(path);
    // exists() follows links, so the second test keeps a dangling link from being treated as
    // absent.
    if (!info.exists() && !info.isSymLink())
        return true;
    const QString name = info.fileName();
    if (name.isEmpty())
        return true;
    const QString listPath = joined(info.absolutePath(), QStringLiteral(".hidden"));
    QFile list(listPath);
    QByteArray content;
    if (list.open(QIODevice::ReadOnly)) {
        content = list.readAll();
        list.close();
    }
    const QByteArray entry = QFile::encodeName(name);
    for (const QByteArray &line : content.split('\n'))
        if (line == entry)
            return true;
    if (list.open(QIODevice::WriteOnly | QIODevice::Append)) {
        // An unfinished last line is closed first, or "a" followed by the entry "b" would become
        // "ab".
        if (!content.isEmpty() && !content.endsWith('\n'))
            list.write("\n");
        list.write(entry + '\n');
    }
    return true;
}

qint64 FileSizeOf(const QString &path)
{
    const QFileInfo info = firstMatch(path);
    return info.isFile() ? info.size() : -1;
}

QDateTime FileTimeOf(const QString &path)
{
    const QFileInfo info = firstMatch(path);
    return info.isFile() ? info.lastModified() : QDateTime();
}

bool ListMediaFiles(const QString &folder, QStringList &list)
{
    if (folder.isEmpty())
        return true;
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden, QDir::Unsorted);
    for (const QFileInfo &f : files) {
        const QString name = f.fileName();
        const qsizetype dot = name.lastIndexOf(u'.');
        if (dot < 0)
            continue;  // no extension: ">" alone would match everything
        // "Clip.MP4" becomes ".mp4>", the form in which MediaExtensions holds it.
        const QString ext = name.mid(dot).toLower() + u'>';
        if (MediaExtensions.contains(ext))
            list << joined(folder, name);
    }
    return true;
}

bool ListFilesRecursive(const QString &folder, QStringList &list)
{
    if (!folder.isEmpty())
        collectFiles(folder, list);
    return true;
}

double DiskFreeGb(const QString &path)
{
    QString probe = path.isEmpty() ? QDir::homePath() : QFileInfo(path).absoluteFilePath();
    // A path not yet created is measured at its nearest existing parent: for /data/new/sub with
    // only /data present, /data is used. The root is its own parent, which ends the loop.
    while (!QFileInfo::exists(probe)) {
        const QString parent = QFileInfo(probe).absolutePath();
        if (parent == probe)
            break;
        probe = parent;
    }
    const qint64 bytes = platform::availableDiskBytes(probe);
    if (bytes < 0)
        return -1;
    // Divides by 2^30, so 5368709120 bytes give 5.0.
    return static_cast<double>(bytes) / 1073741824.0;
}

std::filesystem::path NativePath(const QString &path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

bool PathTaken(const QString &path)
{
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling link also counts as taken.
    return std::filesystem::exists(std::filesystem::symlink_status(NativePath(path), ec));
}
