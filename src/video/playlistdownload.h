#pragma once
// The one-click download of a whole playlist: one yt-dlp command written as a shell
// script (every argument quoted, "--" before the address) and run in a terminal window,
// which the program neither waits for nor watches.

#include "base/result.h"

#include <QString>
#include <QStringList>

struct PlaylistRequest
{
    QString kind;            // "dlmkv", "dlmp4" or "dldef"
    QString ytdlp;
    QStringList formatIds;   // ticked format rows (never subtitle rows)
    QString proxy;           // empty: no "--proxy"
    QString outdir;
    QString ffmpegFolder;    // empty: no "--ffmpeg-location"
    QString url;
};

// The "-f" value: the ids joined by "+", or "bv*+ba/b" when none is given.
QString PlaylistFormat(const QStringList &formatIds);
// yt-dlp's arguments for the request.
QStringList PlaylistArguments(const PlaylistRequest &request);
// The script text: the command, then a pause so the window stays open.
QString PlaylistScript(const PlaylistRequest &request);
// Saves the script as `scriptPath` (mode 0700) and opens it in a terminal.
Result<> StartPlaylistDownload(const PlaylistRequest &request, const QString &scriptPath);
