// The pure parts of the video download job: yt-dlp's progress lines as they arrive on a
// pipe, the rows an attempt takes, names from pages made fit for paths, and the argument
// lists of yt-dlp and of the merge.
#include "common/util/textdecode.h"
#include "support/testenv.h"
#include "video/videodownloadplan.h"
#include "video/videoprogressline.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

using Kind = VideoProgressLine::Kind;

// Writes `bytes` to the file `path`.
void putFile(const QString &path, const QByteArray &bytes)
{
    // A failed ASSERT returns from this helper only; the calling test is marked as failed but goes
    // on. The file is closed when `f` goes out of scope.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// One output line and the value expected in each parsed field. An empty string means that the
// field must stay empty for this kind of line.
struct LineCase
{
    const char *line;
    Kind kind;
    const char *path;
    const char *percent;
    const char *size;
    const char *speed;
    const char *eta;
};

} // namespace

TEST(VideoProgress, YtdlpLinesAsSeenOnAPipe)
{
    // Runs of blanks shrink to one, so "~   1.34MiB" is expected as "~ 1.34MiB", and the mark for
    // an estimate stays. The speed ends before "/s", which makes "Unknown B/s" into "Unknown B".
    // In the closing 100% lines the speed field repeats the total size, even where the line names
    // a speed.
    const LineCase cases[] = {
        {"[download] Destination: /out/Clip_720p.mp4", Kind::Destination, "/out/Clip_720p.mp4", "", "", "", ""},
        {"[download] Destination:  /out/a b.mp4  ", Kind::Destination, "/out/a b.mp4", "", "", "", ""},
        {"[download] /out/Clip_720p.mp4 has already been downloaded", Kind::AlreadyDownloaded, "/out/Clip_720p.mp4",
         "", "", "", ""},
        {"[download]  50.0% of ~ 631.20KiB at  404.05KiB/s ETA 00:00 (frag 1/2)", Kind::Percent, "", "50.0",
         "~ 631.20KiB", "404.05KiB", "00:00"},
        {"[download]  50.0% of ~   1.34MiB at   61.65MiB/s ETA 00:00 (frag 1/2)", Kind::Percent, "", "50.0",
         "~ 1.34MiB", "61.65MiB", "00:00"},
        {"[download]   0.0% of    3.60MiB at  Unknown B/s ETA Unknown", Kind::Percent, "", "0.0", "3.60MiB",
         "Unknown B", "Unknown"},
        {"[download] 100% of  637.62KiB in 00:00:01 at 396.03KiB/s", Kind::Percent, "", "100", "637.62KiB",
         "637.62KiB", ""},
        {"[download] 100% of    1.32MiB", Kind::Percent, "", "100", "1.32MiB", "1.32MiB", ""},
        {"[download] Downloading item 1 of 3", Kind::Other, "", "", "", "", ""},
        {"[Merger] Merging formats into \"/out/x.mp4\"", Kind::Other, "", "", "", "", ""},
        {"ERROR: [generic] None: Unable to download webpage: HTTP Error 404", Kind::Error, "", "", "", "", ""},
        {"WARNING: [generic] Falling back on generic information extractor", Kind::Warning, "", "", "", "", ""},
    };
    for (const LineCase &c : cases) {
        const VideoProgressLine p = VideoProgressLine::parse(QString::fromUtf8(c.line));
        SCOPED_TRACE(c.line);
        EXPECT_EQ(p.kind, c.kind);
        EXPECT_EQ(p.path, QString::fromUtf8(c.path));
        EXPECT_EQ(p.percent, QString::fromUtf8(c.percent));
        EXPECT_EQ(p.size, QString::fromUtf8(c.size));
        EXPECT_EQ(p.speed, QString::fromUtf8(c.speed));
        EXPECT_EQ(p.eta, QString::fromUtf8(c.eta));
    }
    // The message keeps the "ERROR:" prefix and loses only the blank at the end.
    EXPECT_EQ(VideoProgressLine::parse(QStringLiteral("ERROR: [generic] None: HTTP Error 404 ")).message,
              QStringLiteral("ERROR: [generic] None: HTTP Error 404"));
}

TEST(VideoProgress, FfmpegSizeLinesAndTheFinalOne)
{
    // `last` marks the closing report, which ffmpeg writes with "Lsize" in place of "size".
    struct Case
    {
        const char *line;
        Kind kind;
        qint64 bytes;
        const char *time;
        bool last;
    };
    // Both kB and KiB count as 1024 bytes, so 256kB gives 262144. With "size=N/A" the whole line
    // is ignored, including its time, and the closing summary has no "size=" field at all.
    const Case cases[] = {
        {"frame=   47 fps=0.0 q=-1.0 size=     256kB time=00:00:01.86 bitrate=1126.3kbits/s speed=3.7x", Kind::StreamSize,
         256 * 1024, "00:00:01.86", false},
        {"size=    1024kB time=00:00:04.00 bitrate=2097.2kbits/s speed=8x", Kind::StreamSize, 1024 * 1024, "00:00:04.00",
         false},
        {"frame=  100 fps=0.0 q=-1.0 Lsize=    2048kB time=00:00:04.00 bitrate=4194.3kbits/s speed=9.8x",
         Kind::StreamSize, 2048 * 1024, "00:00:04.00", true},
        {"frame=  100 fps=0.0 q=-1.0 size=    2048KiB time=00:00:04.00 bitrate=4194.3kbits/s", Kind::StreamSize,
         2048 * 1024, "00:00:04.00", false},
        {"size=N/A time=00:00:01.00 bitrate=N/A", Kind::Other, 0, "", false},
        {"video:1kB audio:2kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: 1%", Kind::Other, 0,
         "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const VideoProgressLine p = VideoProgressLine::parse(QString::fromUtf8(c.line));
        EXPECT_EQ(p.kind, c.kind);
        EXPECT_EQ(p.bytes, c.bytes);
        EXPECT_EQ(p.time, QString::fromUtf8(c.time));
        EXPECT_EQ(p.last, c.last);
    }
}

TEST(VideoProgress, CarriageReturnChunksBecomeLines)
{
    // The "Destination:" line ends in LF, updates start with CR, the last one ends in LF.
    OutputLineSplitter splitter;
    // The first chunk breaks off in the middle of a progress line. The splitter has to hold that
    // part back until the next chunk brings the rest and the CR that ends it.
    QStringList lines = splitter.push(QStringLiteral("[download] Destination: /o/a.mp4\n\r[download]  50.0% of ~   1.34MiB"));
    lines << splitter.push(QStringLiteral(" at   61.65MiB/s ETA 00:00 (frag 1/2)\r[download] 100% of    1.32MiB in 00:00:00 at 42.67MiB/s   \n"));
    // Hands over what is left without a line end, so the last words of a process are not lost.
    lines << splitter.finish();
    QList<Kind> kinds;
    QStringList percents;
    for (const QString &line : lines) {
        const VideoProgressLine p = VideoProgressLine::parse(line);
        // Drops lines without progress, such as an empty one that may come from the LF and CR
        // standing side by side.
        if (p.kind != Kind::Other)
            kinds << p.kind;
        if (p.kind == Kind::Percent)
            percents << p.percent;
    }
    // Exactly three: had the broken line been handed out in two parts, the 50% update would not
    // arrive whole.
    EXPECT_EQ(kinds, (QList<Kind>{Kind::Destination, Kind::Percent, Kind::Percent}));
    EXPECT_EQ(percents, (QStringList{"50.0", "100"}));
    // The fraction is cut off, not rounded, so 100 does not appear before the download is
    // complete.
    EXPECT_EQ(ProgressPercent(QStringLiteral(" 99.9")), 99);
    EXPECT_EQ(ProgressPercent(QStringLiteral("100.0")), 100);
    // The time field of an ffmpeg line is no percentage and counts as 0.
    EXPECT_EQ(ProgressPercent(QStringLiteral("00:00:01.86")), 0);
}

TEST(VideoAttempt, AtMostTwoFormatsTopToBottomSubtitlesApart)
{
    const auto row = [](const char *caption, bool subtitle, bool checked) {
        return VideoJobRow{QString::fromUtf8(caption), QStringLiteral("mp4"), subtitle, checked};
    };
    struct Case
    {
        QList<VideoJobRow> rows;
        QList<int> formats;
        QList<int> subtitles;
    };
    // The expected numbers are positions in the full row list, unticked rows included. In the
    // first case three formats are ticked and the third, at position 2, is left out. In the third
    // case both subtitles are taken although no format is ticked.
    const Case cases[] = {
        {{row("2500", false, true), row("1200", false, true), row("aud", false, true), row("en", true, true)},
         {0, 1},
         {3}},
        {{row("2500", false, false), row("1200", false, true), row("aud", false, true), row("en", true, false)},
         {1, 2},
         {}},
        {{row("2500", false, false), row("en", true, true), row("zh", true, true)}, {}, {1, 2}},
        {{row("2500", false, false)}, {}, {}},
        {{}, {}, {}},
    };
    for (const Case &c : cases) {
        const VideoAttemptPlan plan = PlanVideoAttempt(c.rows);
        EXPECT_EQ(plan.formatRows, c.formats);
        EXPECT_EQ(plan.subtitleRows, c.subtitles);
    }
    EXPECT_EQ(VideoAttemptPlan::MaxAttempts, 20);
}

TEST(VideoNames, PageTextsBecomeSafeFileNames)
{
    struct Case
    {
        QString in;
        QString out;
    };
    // Unfit characters are removed, not replaced, so "../../etc/passwd" becomes "etcpasswd". Dots,
    // dashes and blanks go only from the front, where they would make a hidden file or look like
    // an option; "--exec" further on stays. A name of nothing else ends up empty, and callers have
    // to expect that.
    const Case cases[] = {
        {QStringLiteral("Plain title"), QStringLiteral("Plain title")},
        {QStringLiteral("../../etc/passwd"), QStringLiteral("etcpasswd")},
        {QStringLiteral("-rf --exec x"), QStringLiteral("rf --exec x")},
        {QStringLiteral(".hidden"), QStringLiteral("hidden")},
        {QStringLiteral("a\nb\tc\x01" "d"), QStringLiteral("abcd")},
        {QString(QStringLiteral("nul")) + QChar(0) + QStringLiteral("x"), QStringLiteral("nulx")},
        {QStringLiteral(R"(Q: "why"? <yes> *no* a\b it's)"), QStringLiteral("Q why yes no ab its")},
        {QStringLiteral("100% real"), QStringLiteral("100% real")},
        {QStringLiteral("  . - "), QString()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CleanPathName(c.in), c.out) << c.in.toStdString();

    // 90 CJK characters are 270 bytes, more than a Linux file name takes.
    const QString cjk(90, QChar(0x4E2D));
    const QString cut = CleanPathName(cjk);
    // The limit is counted in UTF-8 bytes: each of these characters takes 3, so 60 of them fill
    // 180.
    EXPECT_EQ(cut.size(), 60);
    EXPECT_LE(cut.toUtf8().size(), 180);
    // A character made of two UTF-16 units is never split.
    const QString emoji = QString(179, u'a') + QString::fromUtf8("\xF0\x9F\x98\x80");
    // The 179 letters leave one byte of the 180, and the emoji needs four, so it is dropped whole.
    EXPECT_EQ(CleanPathName(emoji), QString(179, u'a'));

    // yt-dlp reads "%" in an output template as the start of a field. Doubling each one makes a
    // page's title plain text, even if it contains "%(title)s".
    EXPECT_EQ(TemplateLiteral(QStringLiteral("100% (%(title)s)")), QStringLiteral("100%% (%%(title)s)"));
    EXPECT_EQ(SubtitleLanguagePattern(QStringLiteral("en")), QStringLiteral("en"));
    EXPECT_EQ(SubtitleLanguagePattern(QStringLiteral("zh-Hans")), QStringLiteral("zh\\x2dHans"));
    // yt-dlp takes a list of patterns here, in which a comma separates, a leading dash excludes
    // and ".*" matches everything. Written as \x codes, the characters stand only for themselves.
    EXPECT_EQ(SubtitleLanguagePattern(QStringLiteral("-all,.*")), QStringLiteral("\\x2dall\\x2c\\x2e\\x2a"));
    // Folder, extension and the format's caption at the end are taken off, and the caption goes a
    // second time although its case differs.
    EXPECT_EQ(MergeBaseName(QStringLiteral("/o/Clip_720P_720p.mp4"), QStringLiteral("720p")), QStringLiteral("Clip"));
    EXPECT_EQ(MergeBaseName(QStringLiteral("/o/Clip_aud-English.m4a"), QStringLiteral("aud-English")),
              QStringLiteral("Clip"));
}

TEST(VideoArguments, DownloadSubtitleAndMergeLists)
{
    const QString url = QStringLiteral(R"(http://x/a" --exec "touch p)");
    // The comma asks yt-dlp for two separate files, which the merge joins later; a "+" would make
    // yt-dlp merge them itself. The empty proxy value must remain as an element of its own, or the
    // next option would be read as the proxy.
    EXPECT_EQ(FormatDownloadArguments({"1200", "aud"}, {"--proxy", ""}, QStringLiteral("/tools"),
                                      QStringLiteral("/o/T_%(format_id)s.%(ext)s"), url),
              (QStringList{"--no-playlist", "--embed-chapters", "--embed-metadata", "--format", "1200,aud", "--proxy",
                           "", "--ffmpeg-location", "/tools", "--continue", "--output", "/o/T_%(format_id)s.%(ext)s",
                           "--", url}));
    // Position 4 is the value of --format. With no proxy arguments and no tool folder, --continue
    // follows it directly and no option is left without its value.
    EXPECT_EQ(FormatDownloadArguments({"720p"}, {}, QString(), QStringLiteral("/o/t"), url).mid(4, 4),
              (QStringList{"720p", "--continue", "--output", "/o/t"}));
    // The language goes through the same escaping as above, and --skip-download keeps the video
    // itself from being fetched.
    EXPECT_EQ(SubtitleArguments(QStringLiteral("zh-Hans"), QStringLiteral("vtt"), {}, QString(),
                                QStringLiteral("/o/sub_id"), url),
              (QStringList{"--no-playlist", "--continue", "--write-subs", "--sub-langs", "zh\\x2dHans", "--sub-format",
                           "vtt", "--skip-download", "--output", "/o/sub_id", "--", url}));
    // Each input gets its own -map, because ffmpeg would otherwise choose just one stream of each
    // type. Video and audio are copied without encoding; the subtitles become mov_text, the text
    // format that MP4 holds. With -n ffmpeg refuses to overwrite a file that appeared in the
    // meantime.
    EXPECT_EQ(MergeArguments({"/o/v.mp4", "/o/a.m4a", "/o/s.en.vtt"}, QStringLiteral("/o/T.mp4")),
              (QStringList{"-n", "-hide_banner", "-nostdin", "-i", "/o/v.mp4", "-i", "/o/a.m4a", "-i", "/o/s.en.vtt",
                           "-map", "0", "-map", "1", "-map", "2", "-c:v", "copy", "-c:a", "copy", "-c:s", "mov_text",
                           "/o/T.mp4"}));
}

TEST(VideoArguments, MergeTargetNeverAnExistingFile)
{
    const QString dir = testenv::freshDir(QStringLiteral("free"));
    const QString target = dir + QStringLiteral("/master.mp4");
    // A name that is still free comes back unchanged, without a number.
    EXPECT_EQ(FreeFileName(target), target);
    putFile(dir + QStringLiteral("/master.mp4"), "user's");
    putFile(dir + QStringLiteral("/master_1.mp4"), "user's too");
    // Numbers are tried upwards from 1 until one is free, and _1 is taken here.
    EXPECT_EQ(FreeFileName(target), dir + QStringLiteral("/master_2.mp4"));
    QFile::link(dir + QStringLiteral("/nowhere"), dir + QStringLiteral("/dangling.mp4"));
    // QFile::exists follows links and reports false for one whose target is missing. The name is
    // taken all the same, and writing to it would create the file the link points to.
    EXPECT_EQ(FreeFileName(dir + QStringLiteral("/dangling.mp4")), dir + QStringLiteral("/dangling_1.mp4"));
}
