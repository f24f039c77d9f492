#include "downloadremoval.h"

#include "common/util/fileutil.h"
#include "common/json/jsontree.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace {

// aria2's error code for a download whose file existed before it started.
constexpr int kFileExisted = 13;

// The folder with links resolved; empty when it does not exist.
QString canonicalFolder(const QString &folder)
{
    const QFileInfo info(folder);
    return info.isDir() ? info.canonicalFilePath() : QString();
}

// When the file at `path` came into being: its birth time where the file system keeps
// one, else its last modification; -1 when neither can be read.
qint64 bornAt(const QString &path)
{
    const QFileInfo info(path);
    QDateTime when = info.birthTime();
    if (!when.isValid())
        when = info.lastModified();
    return when.isValid() ? when.toSecsSinceEpoch() : -1;
}

bool isProtectedFolder(const QString &folder)
{
    const QString clean = QDir::cleanPath(folder);
    return clean == u"/" || clean == QDir::cleanPath(QDir::homePath());
}

} // namespace

bool DownloadRemoval::liesBelow(const QString &path, const QString &folder)
{
    if (!QDir::isAbsolutePath(path) || !QDir::isAbsolutePath(folder))
        return false;
    const QString p = QDir::cleanPath(path);
    QString f = QDir::cleanPath(folder);
    if (!f.endsWith(u'/'))
        f += u'/';
    return p.size() > f.size() && p.startsWith(f);
}

DownloadRemoval DownloadRemoval::fromLiveItem(const JsonNode &item)
{
    DownloadRemoval removal;
    removal.gid = item.text("gid");
    removal.dir = item.text("dir");
    if (item.integer("errorCode") == kFileExisted)
        return removal;
    if (const JsonNode *files = item.find("files"); files && files->isArray()) {
        for (int i = 0; i < files->size(); ++i) {
            const QString path = files->at(i).text("path");
            if (!path.isEmpty() && !removal.files.contains(path))
                removal.files << path;
        }
    }
    const JsonNode *paths = item.find("_PathList");
    const auto extra = [&](std::string_view key) {
        const QString path = paths ? paths->text(key) : QString();
        if (!path.isEmpty() && !removal.files.contains(path) && !removal.extras.contains(path))
            removal.extras << path;
    };
    extra("aria2");
    const JsonNode *torrent = item.find("isbittorrent");
    if (torrent && torrent->toBool()) {
        extra("torrent");
        extra("torrent2");
    }
    return removal;
}

bool DownloadRemoval::wroteIt(const QString &cleanPath, const std::filesystem::file_status &status) const
{
    if (addedAt < 0 || std::filesystem::is_symlink(status) || ownedByOthers.contains(cleanPath))
        return false;
    const qint64 born = bornAt(cleanPath);
    return born >= 0 && born >= addedAt - AddTimeSlackSeconds;
}

DownloadRemoval::Outcome DownloadRemoval::deleteFiles() const
{
    Outcome outcome;
    const QString folder = QDir::isAbsolutePath(dir) ? QDir::cleanPath(dir) : QString();
    const QString realFolder = folder.isEmpty() ? QString() : canonicalFolder(folder);
    QStringList emptied;  // folders that held a deleted file
    for (const QString &path : files + extras) {
        const QString clean = QDir::cleanPath(path);
        if (realFolder.isEmpty() || !liesBelow(clean, folder)) {
            outcome.refused << path;
            continue;
        }
        // A link among the folders above the file could lead outside the download folder.
        const QString parent = QFileInfo(clean).absolutePath();
        const QString realParent = canonicalFolder(parent);
        if (realParent.isEmpty())
            continue;  // its folder is gone: nothing to delete
        if (realParent != realFolder && !liesBelow(realParent, realFolder)) {
            outcome.refused << path;
            continue;
        }
        std::error_code ec;
        const std::filesystem::file_status status = std::filesystem::symlink_status(NativePath(clean), ec);
        if (ec || !std::filesystem::exists(status))
            continue;
        if (std::filesystem::is_directory(status)) {
            outcome.refused << path;
            continue;
        }
        if (!wroteIt(clean, status)) {
            outcome.kept << clean;
            continue;
        }
        if (std::filesystem::remove(NativePath(clean), ec) && !ec) {
            outcome.deleted << clean;
            if (!emptied.contains(parent))
                emptied << parent;
        }
    }
    // Deepest first, so a folder whose only content was an emptied folder goes too.
    std::sort(emptied.begin(), emptied.end(),
              [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (QString current : std::as_const(emptied)) {
        while (liesBelow(current, folder) && !isProtectedFolder(current) && !outcome.folders.contains(current)) {
            // rmdir: only an empty folder, and never through a link.
            if (!QDir().rmdir(current))
                break;
            outcome.folders << current;
            current = QFileInfo(current).absolutePath();
        }
    }
    return outcome;
}
