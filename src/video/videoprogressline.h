#pragma once
// One line of yt-dlp's output during a download, read for what the download job needs:
// the file an entry goes to, its progress, the progress of a stream that ffmpeg fetches,
// and error and warning lines. yt-dlp separates progress updates by carriage returns
// on a pipe; the lines come here already split.

#include <QString>
#include <QtGlobal>

struct VideoProgressLine
{
    enum class Kind {
        Other,
        Destination,        // "[download] Destination: PATH"
        AlreadyDownloaded,  // "[download] PATH has already been downloaded"
        Percent,            // "[download]  50.0% of ~ 1.34MiB at 61.65MiB/s ETA 00:00 (frag 1/2)" and kin
        StreamSize,         // ffmpeg's "size=  256kB time=00:00:01.86 bitrate=…", also the final "Lsize="
        Error,              // "ERROR: …"
        Warning,            // "WARNING: …"
    };

    Kind kind = Kind::Other;
    QString path;     // Destination, AlreadyDownloaded (trimmed)
    QString percent;  // Percent: "50.0"
    QString size;     // Percent: total size text ("~ 1.34MiB")
    QString speed;    // Percent: speed without "/s"; the "in" and bare forms: the size text
    QString eta;      // Percent: remaining time ("00:00", "Unknown"); empty for the other forms
    QString time;     // StreamSize: ffmpeg's time text
    qint64 bytes = 0; // StreamSize: size in bytes
    bool last = false; // StreamSize: ffmpeg's final line
    QString message;  // Error, Warning: from "ERROR:"/"WARNING:" to the end, trimmed

    static VideoProgressLine parse(const QString &line);
};

// Whole percent of a yt-dlp percentage text ("99.9" -> 99, "" -> 0).
int ProgressPercent(const QString &percentText);
