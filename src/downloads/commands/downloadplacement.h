#pragma once
// Keeps new downloads off files that exist already. aria2 runs with allow-overwrite and
// without renaming, so that downloads keep stable names across restarts; left at that, a
// server naming its file "notes.txt" replaces the user's notes.txt, and a torrent whose
// names match existing files counts as complete at once (bt-seed-unverified) and later
// takes those files with it when removed with its files.

#include <QSet>
#include <QString>

class JsonNode;
struct TorrentPayload;

namespace placement {

// Per-download options for every add: a name that exists already gets a free one
// ("name.1.ext", aria2's own renaming), never a write over it, nor a "continue" into a
// file another program left there. A download's own partial file is still resumed: aria2
// does that by its control file, whatever these say.
void addNoOverwriteOptions(JsonNode &options);

// Every path the downloads other than those named in `except` (an object keyed by gid)
// name: the files and control files of the live items, and each record's main path
// ("DirPath"), also of downloads aria2 no longer lists. Paths are cleaned.
QSet<QString> pathsOfDownloads(const JsonNode &liveItems, const JsonNode &records, const JsonNode &except);

// The folder a torrent's payload goes to: `dir` while dir/<name> is free, or is a download
// being resumed there (its control file is beside it and no other download names it);
// else the first free "<dir>/<name> (N)", N from 2 (for a single file, the name without
// its extension), so that nothing existing is seeded, overwritten or later deleted.
QString torrentFolder(const QString &dir, const TorrentPayload &payload, const QSet<QString> &namedByOthers);

} // namespace placement
