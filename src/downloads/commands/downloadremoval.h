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
//
// Only what the download wrote is deleted: a path that existed before the download was
// added (its birth time, or where the file system keeps none its modification time, lies
// before the record's "addtime"), a link (aria2 writes files, never links) or a path that
// another download also names is kept and listed as such. Without an add time nothing is
// known to be the download's, and everything is kept.

#include <QSet>
#include <QString>
#include <QStringList>

#include <filesystem>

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
    qint64 addedAt = -1;  // when the download was added (seconds since the epoch); -1: unknown
    QSet<QString> ownedByOthers;  // paths other downloads name (cleaned)

    // Files born this long before the recorded add time still count as the download's:
    // the record is written a moment after aria2 took the download and may have begun it.
    static constexpr qint64 AddTimeSlackSeconds = 5;

    struct Outcome
    {
        QStringList deleted;  // files and links removed
        QStringList folders;  // folders removed because they were left empty
        QStringList refused;  // paths outside the download folder, or folders
        QStringList kept;     // existing paths the download did not write, left in place
    };
    // Deletes what exists of the paths above; paths that do not exist are skipped.
    Outcome deleteFiles() const;

    // Whether `path` lies strictly below `folder`, compared as written after cleaning
    // (no "." or ".." steps, no doubled separators). Both must be absolute.
    static bool liesBelow(const QString &path, const QString &folder);

private:
    // Whether the existing file or link at `cleanPath` is this download's to delete.
    bool wroteIt(const QString &cleanPath, const std::filesystem::file_status &status) const;
};
