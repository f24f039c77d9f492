/*
 * Turns a playlist request into a yt-dlp argument list, wraps that in a small shell script, and
 * has the script saved and opened in a terminal. Each step is a function of its own that uses the
 * one before it.
 */
#include "playlistdownload.h"

#include "common/process/terminalscript.h"

#include <QDir>

QString PlaylistFormat(const QStringList &formatIds)
{
    return formatIds.isEmpty() ? QStringLiteral("bv*+ba/b") : formatIds.join(u'+');
}

QStringList PlaylistArguments(const PlaylistRequest &r)
{
    QStringList args{QStringLiteral("-f"), PlaylistFormat(r.formatIds)};
    // Any other kind adds nothing here, leaving the container to yt-dlp.
    if (r.kind == u"dlmkv" || r.kind == u"dlmp4") {
        args << QStringLiteral("--embed-thumbnail") << QStringLiteral("--embed-metadata")
             << QStringLiteral("--merge-output-format") << (r.kind == u"dlmkv" ? QStringLiteral("mkv") : QStringLiteral("mp4"));
    }
    if (!r.proxy.isEmpty())
        args << QStringLiteral("--proxy") << r.proxy;
    // The output folder is literal text inside yt-dlp's template.
    QString folder = QDir::cleanPath(r.outdir);
    // Must happen before the template is appended, whose own "%" signs have to stay single:
    // "/v/50%" becomes "/v/50%%".
    folder.replace(u'%', QStringLiteral("%%"));
    args << QStringLiteral("-o") << folder + QStringLiteral("/%(playlist_title)s/%(title)s.%(ext)s");
    if (!r.ffmpegFolder.isEmpty())
        args << QStringLiteral("--ffmpeg-location") << r.ffmpegFolder;
    args << QStringLiteral("--") << r.url.trimmed();
    return args;
}

QString PlaylistScript(const PlaylistRequest &r)
{
    QStringList lines{QStringLiteral("#!/bin/sh")};
    lines << ShellCommandLine(r.ytdlp, PlaylistArguments(r));
    lines << QStringLiteral("echo");
    lines << QStringLiteral("printf '%s' ") + ShellCommandLine(QStringLiteral("按回车键关闭窗口..."), {});
    lines << QStringLiteral("read -r _");
    return lines.join(u'\n') + u'\n';
}

Result<> StartPlaylistDownload(const PlaylistRequest &request, const QString &scriptPath)
{
    // A failed save returns at once, so no terminal opens on a missing or stale script.
    if (const Result<> saved = SaveTerminalScript(scriptPath, PlaylistScript(request)); !saved)
        return saved;
    return OpenInTerminal(scriptPath);
}
