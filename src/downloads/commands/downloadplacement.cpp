/*
 * Steers new downloads away from paths already in use. Plain name clashes are left to aria2
 * through the per-download options, while a torrent's folder is chosen here from what is on disk
 * and from the set of paths other downloads name. Nothing is created or reserved, so a folder
 * found free is free only at that moment.
 */
#include "downloadplacement.h"

#include "downloadremoval.h"
#include "torrentcheck.h"

#include "common/util/fileutil.h"
#include "common/json/jsontree.h"

#include <QDir>
#include <QFileInfo>


namespace placement {

void addNoOverwriteOptions(JsonNode &options)
{
    options.set("allow-overwrite", "false");
    options.set("auto-file-renaming", "true");
    options.set("continue", "false");
}

QSet<QString> pathsOfDownloads(const JsonNode &liveItems, const JsonNode &records, const JsonNode &except)
{
    QSet<QString> paths;
    const auto add = [&paths](const QString &path) {
        // Cleaned so that torrentFolder, which cleans its target too, can find it by plain string
        // comparison.
        if (!path.isEmpty())
            paths.insert(QDir::cleanPath(path));
    };
    for (int i = 0; i < liveItems.size(); ++i) {
        if (except.isObject() && except.contains(liveItems.keyAt(i)))
            continue;
        const JsonNode &item = liveItems.at(i);
        const DownloadRemoval named = DownloadRemoval::fromLiveItem(item);
        for (const QString &path : named.files + named.extras)
            add(path);
        add(item.text("_DirPath"));
    }
    for (int i = 0; i < records.size(); ++i) {
        if (!except.isObject() || !except.contains(records.keyAt(i)))
            add(records.at(i).text("DirPath"));
    }
    return paths;
}

QString torrentFolder(const QString &dir, const TorrentPayload &payload, const QSet<QString> &namedByOthers)
{
    if (dir.isEmpty() || payload.name.isEmpty())
        return dir;
    const QString target = QDir::cleanPath(QDir(dir).filePath(payload.name));
    if (!PathTaken(target))
        return dir;
    // A control file alone does not prove a resume: if another download names the target, two
    // downloads would share the same files.
    const bool resuming = PathTaken(target + QStringLiteral(".aria2")) && !namedByOthers.contains(target);
    if (resuming)
        return dir;
    // A taken "film.mkv" gives the folder "film (2)"; ".mkv" has an empty base name, so it gives
    // ".mkv (2)".
    QString base = payload.singleFile ? QFileInfo(payload.name).completeBaseName() : payload.name;
    if (base.isEmpty())
        base = payload.name;
    for (int n = 2;; ++n) {
        const QString folder = QDir(dir).filePath(base + QStringLiteral(" (%1)").arg(n));
        if (!PathTaken(folder))
            return QDir::cleanPath(folder);
    }
}

} // namespace placement
