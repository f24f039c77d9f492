#pragma once
// The files of a removed download, deleted without reaching anything else: the paths are
// taken from its live item while the store's lock is held, and deleted once aria2 has
// forgotten the download.
//
// What is deleted: every file aria2 lists for the download ("files"[].path), its ".aria2"
// control file, and for BitTorrent the copies of the torrent aria2 keeps in the download
// folder (named by the info hash and by the record's SHA-1). Every path must lie strictly
// below the download folder ("dir") after normalisation, also with links resolved in the
// folders above it; a link is removed itself, never followed; a folder is never deleted
// with its content: the folders the deletions left empty are removed from the bottom up,
// up to but never including the download folder, the home folder or "/".

#include <QString>
#include <QStringList>

class JsonNode;

class DownloadRemoval
{
public:
    // The paths of a live item (an object of the download list). A download that failed
    // because its file already existed (aria2 error 13) names a file it never wrote: its
    // files are left alone.
    static DownloadRemoval fromLiveItem(const JsonNode &item);

    QString gid;
    QString dir;          // the download folder
    QStringList files;    // the download's files
    QStringList extras;   // control file and torrent copies

    struct Outcome
    {
        QStringList deleted;  // files and links removed
        QStringList folders;  // folders removed because they were left empty
        QStringList refused;  // paths outside the download folder, or folders
    };
    // Deletes what exists of the paths above; paths that do not exist are skipped.
    Outcome deleteFiles() const;

    // Whether `path` lies strictly below `folder`, compared as written after cleaning
    // (no "." or ".." steps, no doubled separators). Both must be absolute.
    static bool liesBelow(const QString &path, const QString &folder);
};
