#pragma once
// The pure pieces of a video download attempt: which ticked rows an attempt takes, the
// names made from page texts that become paths, and the argument lists of yt-dlp and of
// the ffmpeg merge. Nothing here runs a program or touches a file.

#include <QList>
#include <QString>
#include <QStringList>

// What an attempt reads of one row of the format list.
struct VideoJobRow
{
    QString caption;        // format id, or the subtitle's language code
    QString ext;            // the "类型" text
    bool subtitle = false;  // group key "1"
    bool checked = false;
    QString status;         // the "操作" text before the attempt
};

struct VideoAttemptPlan
{
    static constexpr int MaxFormats = 2;    // formats downloaded by one attempt
    static constexpr int MaxAttempts = 20;  // attempts of one job

    QList<int> formatRows;    // ticked format rows, top to bottom, at most MaxFormats
    QList<int> subtitleRows;  // ticked subtitle rows, top to bottom
};

VideoAttemptPlan PlanVideoAttempt(const QList<VideoJobRow> &rows);

// A page text (title, id, language, extension) made fit to be part of a file name: no
// "/", "\\", NUL, control characters or the characters ' < > : ? * " ; no leading "." or
// "-"; blanks at the ends trimmed; at most `maxBytes` bytes of UTF-8, cut between
// characters. May come back empty.
QString CleanPathName(const QString &text, int maxBytes = 180);

// `text` as literal text of a yt-dlp output template ("%" doubled).
QString TemplateLiteral(const QString &text);

// A `--sub-langs` value that matches exactly the language code `language` (yt-dlp reads
// each value as a regular expression, a leading "-" as an exclusion and "," as a list).
QString SubtitleLanguagePattern(const QString &language);

// yt-dlp's arguments for the formats `ids` of `url`, written after `outputTemplate`.
// `ffmpegFolder` may be empty.
QStringList FormatDownloadArguments(const QStringList &ids, const QStringList &proxyArguments,
                                    const QString &ffmpegFolder, const QString &outputTemplate,
                                    const QString &url);

// yt-dlp's arguments for the subtitle `language` in format `ext`, written to `outputTemplate`.
QStringList SubtitleArguments(const QString &language, const QString &ext,
                              const QStringList &proxyArguments, const QString &ffmpegFolder,
                              const QString &outputTemplate, const QString &url);

// ffmpeg's arguments merging `inputs` into the new file `target`: every stream of every
// input kept (one -map per input), video and audio copied, subtitles written as mov_text
// (the one text codec mp4 takes); an existing target is never overwritten.
QStringList MergeArguments(const QStringList &inputs, const QString &target);

// `path` when no file of that name exists, else the first free "<base>_<n>.<ext>" beside it.
QString FreeFileName(const QString &path);

// The merged file's base name from a downloaded file's name: the name without its
// extension, with every "_<formatId>" removed (ignoring case).
QString MergeBaseName(const QString &downloadedPath, const QString &formatId);
