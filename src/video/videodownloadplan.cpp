/*
 * Turns the ticked rows and page texts of a download into a plan, file names and argument lists.
 * PlanVideoAttempt() picks the rows; page texts pass through CleanPathName() before they become
 * names, and through TemplateLiteral() when yt-dlp would read them as a template. The argument
 * builders return separate list items, so no shell quoting is needed. MergeBaseName() and
 * FreeFileName() then give the merge its target.
 */
#include "videodownloadplan.h"
#include "common/util/textutil.h"

#include <QFileInfo>

VideoAttemptPlan PlanVideoAttempt(const QList<VideoJobRow> &rows)
{
    VideoAttemptPlan plan;
    for (int i = 0; i < rows.size(); ++i) {
        const VideoJobRow &row = rows[i];
        if (!row.checked)
            continue;
        // Subtitles are tested first and have no limit. With formats ticked in rows 0, 1 and 3 and
        // a subtitle in row 2, formatRows is 0, 1 and subtitleRows is 2; row 3 is passed over.
        if (row.subtitle)
            plan.subtitleRows << i;
        else if (plan.formatRows.size() < VideoAttemptPlan::MaxFormats)
            plan.formatRows << i;
    }
    return plan;
}

QString CleanPathName(const QString &text, int maxBytes)
{
    static const QString removed = QStringLiteral("'\\/<>:?*\"");
    QString clean;
    clean.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Characters are dropped and not replaced, so "AC/DC: Live?" becomes "ACDC Live".
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0) || removed.contains(c))
            continue;
        clean += c;
    }
    clean = clean.trimmed();
    // Blanks are stripped in the same loop because removing a dot or dash can expose one: "-
    // .intro" becomes "intro".
    while (!clean.isEmpty() && (clean.front() == u'.' || clean.front() == u'-' || clean.front().isSpace()))
        clean.remove(0, 1);
    // Trimmed once more, since the cut can fall just behind a blank.
    return CutToUtf8Bytes(clean, maxBytes).trimmed();
}

QString TemplateLiteral(const QString &text)
{
    QString out = text;
    return out.replace(u'%', QStringLiteral("%%"));
}

QString SubtitleLanguagePattern(const QString &language)
{
    // ASCII signs become hex escapes, which the regular expression reads as plain characters:
    // "zh-Hans" gives "zh\x2dHans".
    QString pattern;
    for (const QChar c : language) {
        if (c.isLetterOrNumber() || c == u'_')
            pattern += c;
        else if (c.unicode() < 0x80)
            pattern += QStringLiteral("\\x%1").arg(int(c.unicode()), 2, 16, QLatin1Char('0'));
        else
            pattern += c;
    }
    return pattern;
}

QStringList FormatDownloadArguments(const QStringList &ids, const QStringList &proxyArguments,
                                    const QString &ffmpegFolder, const QString &outputTemplate,
                                    const QString &url)
{
    // Joined by commas, "137,140" asks yt-dlp for two separate files; a plus sign would have it
    // merge them itself.
    QStringList args{QStringLiteral("--no-playlist"), QStringLiteral("--embed-chapters"),
                     QStringLiteral("--embed-metadata"), QStringLiteral("--format"), ids.join(u',')};
    args << proxyArguments;
    if (!ffmpegFolder.isEmpty())
        args << QStringLiteral("--ffmpeg-location") << ffmpegFolder;
    // "--" ends the options, so an address that begins with a dash is still read as an address.
    args << QStringLiteral("--continue") << QStringLiteral("--output") << outputTemplate
         << QStringLiteral("--") << url;
    return args;
}

QStringList SubtitleArguments(const QString &language, const QString &ext,
                              const QStringList &proxyArguments, const QString &ffmpegFolder,
                              const QString &outputTemplate, const QString &url)
{
    QStringList args{QStringLiteral("--no-playlist")};
    args << proxyArguments;
    if (!ffmpegFolder.isEmpty())
        args << QStringLiteral("--ffmpeg-location") << ffmpegFolder;
    args << QStringLiteral("--continue") << QStringLiteral("--write-subs")
         << QStringLiteral("--sub-langs") << SubtitleLanguagePattern(language)
         << QStringLiteral("--sub-format") << ext << QStringLiteral("--skip-download")
         << QStringLiteral("--output") << outputTemplate << QStringLiteral("--") << url;
    return args;
}

QStringList MergeArguments(const QStringList &inputs, const QString &target)
{
    // -n makes ffmpeg refuse a target that appeared after FreeFileName() looked, and -nostdin
    // keeps it from waiting for keyboard input.
    QStringList args{QStringLiteral("-n"), QStringLiteral("-hide_banner"), QStringLiteral("-nostdin")};
    for (const QString &input : inputs)
        args << QStringLiteral("-i") << input;
    // Without -map ffmpeg would choose one stream per type; two inputs give "-map 0 -map 1".
    for (int i = 0; i < inputs.size(); ++i)
        args << QStringLiteral("-map") << QString::number(i);
    args << QStringLiteral("-c:v") << QStringLiteral("copy") << QStringLiteral("-c:a") << QStringLiteral("copy")
         << QStringLiteral("-c:s") << QStringLiteral("mov_text") << target;
    return args;
}

QString FreeFileName(const QString &path)
{
    // exists() is false for a dangling link, so the link test keeps such a name from being taken.
    if (!QFileInfo(path).exists() && !QFileInfo(path).isSymLink())
        return path;
    const QFileInfo info(path);
    const QString stem = info.path() + u'/' + info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() ? QString() : QString(u'.' + info.suffix());
    for (int n = 1;; ++n) {
        const QString candidate = stem + u'_' + QString::number(n) + suffix;
        if (!QFileInfo(candidate).exists() && !QFileInfo(candidate).isSymLink())
            return candidate;
    }
}

QString MergeBaseName(const QString &downloadedPath, const QString &formatId)
{
    // Only the last extension goes: "v1.2_137.mp4" with format 137 gives "v1.2". An empty path
    // gives an empty name, and runAttempt() then tries the next entry.
    QString base = QFileInfo(downloadedPath).completeBaseName();
    if (!formatId.isEmpty())
        base.remove(QString(u'_' + formatId), Qt::CaseInsensitive);
    return base;
}
