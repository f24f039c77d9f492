#pragma once
// File and folder helpers. None throws; failures give empty text, -1 or false.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <filesystem>

// The whole file as text: UTF-8 (when `utf8`) or the legacy code page (UTF-8 when valid,
// else GBK); a byte-order mark is dropped. Empty when the file does not exist.
QString ReadTextFile(const QString &path, bool utf8 = true);
// Replaces the file atomically with the text as UTF-8 without byte-order mark (the legacy
// code page is UTF-8 here too). True when the new text was written.
bool WriteTextFile(const QString &path, const QString &text, bool utf8 = true);
// Removes a file or a folder with everything in it; false when nothing was removed.
bool DeletePath(const QString &path);
// Lists the file's name in its folder's ".hidden" file (once). Returns true.
bool HideFile(const QString &path);
// Size in bytes of the first regular file matching `path` (wildcards * and ? allowed in
// the name); -1 when none.
qint64 FileSizeOf(const QString &path);
// Local last-modification time of the first file matching `path`; invalid when none.
QDateTime FileTimeOf(const QString &path);
// Appends the media files directly in `folder`, as full paths, in directory order.
bool ListMediaFiles(const QString &folder, QStringList &list);
// Appends every file below `folder` (depth first, directory order), as full paths.
// Symbolic links to folders are not followed, so a link loop cannot recurse forever.
bool ListFilesRecursive(const QString &folder, QStringList &list);
// Space available to the user on the file system of `path` (or of its nearest existing
// parent; the home folder when empty), in units of 2^30 bytes; -1 on failure.
double DiskFreeGb(const QString &path);

// The path as the file system takes it (in the file name encoding), for std::filesystem.
std::filesystem::path NativePath(const QString &path);
// Whether anything is at `path`, a link counting as itself (a dangling one too).
bool PathTaken(const QString &path);

// The media extensions, each followed by ">".
extern const QString MediaExtensions;
