// Stream unpacking and time cut, the parts without ffmpeg: output folder and container
// names, the ASS restyle, the cut times.
#include "media/assrestyle.h"
#include "media/streamunpack.h"
#include "media/timecut.h"
#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace media;

TEST(UnpackNames, AudioContainerFitsCodec)
{
    // The "AAC" row is there for letter case: it must give the same ".m4a" as "aac". Opus and
    // vorbis share ".ogg", while dts and truehd go into Matroska audio, ".mka", instead of getting
    // a suffix of their own.
    const struct { const char *codec; const char *ext; } cases[] = {
        {"aac", ".m4a"}, {"ac3", ".ac3"}, {"eac3", ".eac3"}, {"mp3", ".mp3"}, {"opus", ".ogg"}, {"vorbis", ".ogg"},
        {"flac", ".flac"}, {"pcm_s16le", ".wav"}, {"dts", ".mka"}, {"truehd", ".mka"}, {"AAC", ".m4a"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AudioExtension(QString::fromLatin1(c.codec)), QString::fromLatin1(c.ext)) << c.codec;
}

TEST(UnpackNames, VideoAndSubtitleExtensions)
{
    // The second argument tells a cover picture from a moving one. With false the result is a
    // video container: ".mp4" for h264, ".mkv" for theora. With true it is a picture suffix, and
    // "mjpeg" becomes ".jpg", so the codec name can't simply be reused as the suffix.
    EXPECT_EQ(VideoExtension(QStringLiteral("h264"), false), QStringLiteral(".mp4"));
    EXPECT_EQ(VideoExtension(QStringLiteral("theora"), false), QStringLiteral(".mkv"));
    EXPECT_EQ(VideoExtension(QStringLiteral("png"), true), QStringLiteral(".png"));
    EXPECT_EQ(VideoExtension(QStringLiteral("mjpeg"), true), QStringLiteral(".jpg"));
    // The suffix shows what happens to the stream: subrip and ass keep their own format, mov_text
    // and webvtt end up as ".ass", and the two bitmap kinds get ".sup" and ".mks" because ffmpeg
    // cannot turn pictures into text.
    const struct { const char *codec; const char *ext; } subs[] = {
        {"subrip", ".srt"}, {"ass", ".ass"}, {"mov_text", ".ass"}, {"webvtt", ".ass"}, {"hdmv_pgs_subtitle", ".sup"},
        {"dvd_subtitle", ".mks"},
    };
    for (const auto &c : subs)
        EXPECT_EQ(SubtitleExtension(QString::fromLatin1(c.codec)), QString::fromLatin1(c.ext)) << c.codec;
    // Text subtitles that are neither SRT nor ASS are converted, never copied into ".ass".
    EXPECT_TRUE(SubtitleArguments(QStringLiteral("/v/a.mp4"), 0, QStringLiteral("mov_text"), QStringLiteral("/o/S0.ass"))
                    .join(u' ').contains(QStringLiteral("-scodec ass")));
    // The number is the position among the subtitle streams, not the index in the whole container:
    // 1 becomes "0:s:1", which ffmpeg reads as the second subtitle stream of the first input. A
    // bitmap stream is copied as it is.
    EXPECT_TRUE(SubtitleArguments(QStringLiteral("/v/a.mkv"), 1, QStringLiteral("hdmv_pgs_subtitle"), QStringLiteral("/o/S1.sup"))
                    .join(u' ').contains(QStringLiteral("-map 0:s:1 -scodec copy")));
}

TEST(UnpackNames, FolderStripsOnlyTheFinalSuffix)
{
    // "/v/a.b.mkv" loses ".mkv" alone, and "/v/mkv.mkv" would break a version that replaced the
    // suffix text wherever it occurs. A dot in a parent folder ("/v.x/noext") or at the start of
    // the name ("/v/.hidden") does not begin a suffix. In those two rows the result equals the
    // source path, the situation in which PrepareUnpackFolder refuses a file without extension.
    const struct { const char *source; const char *folder; } cases[] = {
        {"/v/a.mkv", "/v/a"}, {"/v/a.b.mkv", "/v/a.b"}, {"/v/mkv.mkv", "/v/mkv"}, {"/v.x/noext", "/v.x/noext"},
        {"/v/.hidden", "/v/.hidden"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(UnpackFolderCandidate(QString::fromLatin1(c.source)), QString::fromLatin1(c.folder)) << c.source;
}

TEST(UnpackFolderChoice, OwnFolderClearedOthersKept)
{
    const QString dir = testenv::freshDir(QStringLiteral("unpackfolder"));
    // ASSERT_TRUE returns from the lambda alone, so a file that cannot be opened is reported as a
    // failure but the test body goes on. The lambda must keep returning void, because gtest's
    // ASSERT macros need that.
    const auto touch = [](const QString &path) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    };
    touch(dir + QStringLiteral("/clip.mkv"));
    touch(dir + QStringLiteral("/noext"));

    // The source without extension is refused and stays.
    EXPECT_FALSE(PrepareUnpackFolder(dir + QStringLiteral("/noext")).refusal.isEmpty());
    // The candidate folder has the same path as the source here, so clearing or creating it would
    // cost the user the source file. Checking for a plain file also rules out that a folder has
    // taken its place.
    EXPECT_TRUE(QFileInfo(dir + QStringLiteral("/noext")).isFile());

    // A user's folder of that name is not touched: a free name is used.
    QDir().mkpath(dir + QStringLiteral("/clip"));
    touch(dir + QStringLiteral("/clip/mine.txt"));
    // "clip" exists and holds no marker file, so it counts as someone else's and the choice moves
    // on to "clip (2)". The marker written there is what lets the next call recognise the folder
    // as its own.
    const UnpackFolder first = PrepareUnpackFolder(dir + QStringLiteral("/clip.mkv"));
    EXPECT_EQ(first.path, dir + QStringLiteral("/clip (2)"));
    EXPECT_TRUE(QFileInfo(dir + QStringLiteral("/clip/mine.txt")).exists());
    EXPECT_TRUE(QFileInfo(first.path + u'/' + QLatin1String(UnpackMarkerName)).exists());

    // Our own folder is emptied and used again; a sub-folder in it is left alone.
    touch(first.path + QStringLiteral("/S0.srt"));
    QDir().mkpath(first.path + QStringLiteral("/keep"));
    // The source is the same, and "clip" is still taken. The call must stop at "clip (2)" because
    // of its marker, and not move on to a third name. S0.srt stands for output of an earlier run
    // that must not mix with the new one.
    const UnpackFolder again = PrepareUnpackFolder(dir + QStringLiteral("/clip.mkv"));
    EXPECT_EQ(again.path, first.path);
    EXPECT_FALSE(QFileInfo::exists(first.path + QStringLiteral("/S0.srt")));
    EXPECT_TRUE(QFileInfo(first.path + QStringLiteral("/keep")).isDir());
}

TEST(UnpackStreamsTable, KindsAndPositions)
{
    const JsonNode probe = JsonNode::fromJson(R"({"streams":[
        {"index":0,"codec_type":"video","codec_name":"h264"},
        {"index":1,"codec_type":"audio","codec_name":"aac"},
        {"index":2,"codec_type":"subtitle","codec_name":"ass"},
        {"index":3,"codec_type":"subtitle","codec_name":"subrip"},
        {"index":4,"codec_type":"video","codec_name":"png","disposition":{"attached_pic":1}}]})");
    // With true only the subtitle streams are collected, so the video list stays empty although
    // the probe has two video streams.
    const UnpackStreams only = UnpackStreamsFromProbe(probe, true);
    EXPECT_TRUE(only.video.isEmpty());
    EXPECT_EQ(only.subtitle.size(), 2);
    // The keys are the "index" values from the probe, 2 and 3, written as JSON names. They are not
    // positions among the subtitles, which would be 0 and 1.
    EXPECT_EQ(only.table().toText(), QStringLiteral(R"({"subtitle":{"2":"ass","3":"subrip"}})"));
    const UnpackStreams all = UnpackStreamsFromProbe(probe, false);
    // The attached picture still counts as a video stream, which makes two; its disposition sets
    // the cover flag on the second. The ASSERT keeps video[1] from being read past the end.
    ASSERT_EQ(all.video.size(), 2);
    EXPECT_TRUE(all.video[1].cover);
    EXPECT_EQ(all.audio.size(), 1);
    // A probe result without a "streams" member gives an empty set instead of an error.
    EXPECT_TRUE(UnpackStreamsFromProbe(JsonNode::object(), false).isEmpty());
}

namespace {

// The tests below address these lines by position: 1 and 2 are PlayResX and PlayResY, 5 is the
// Format line, 6 and 7 are the two styles, 9 is the events header. A line added or removed here
// shifts those numbers.
const QStringList kAss{
    QStringLiteral("[Script Info]"), QStringLiteral("PlayResX: 384"), QStringLiteral("PlayResY: 288"), QString(),
    QStringLiteral("[V4+ Styles]"), QStringLiteral("Format: Name, Fontname, Fontsize"),
    QStringLiteral("Style: Main,Arial,16"), QStringLiteral("Style: Top,Arial,12"), QString(), QStringLiteral("[Events]"),
    QStringLiteral("Dialogue: 0,0:00:00.00,0:00:01.00,Main,,0,0,0,,{\\b1}bold{\\i1} and {kept}")};

} // namespace

TEST(AssRestyle, EverySizeSetsPlayResAndBothStyles)
{
    const QStringList cleaned = AssCleanLines(kAss);
    // An ASS reader assigns style values by the order in the Format line. This one names three
    // fields while AssStyleLine writes 23, so cleaning has to swap in the full Format line before
    // the styles are replaced.
    EXPECT_EQ(cleaned[5], AssStyleFormatLine());
    // Braces are removed where they hold an override that starts with a backslash, such as {\b1};
    // "{kept}" is ordinary text in braces and stays.
    EXPECT_EQ(cleaned.last(), QStringLiteral("Dialogue: 0,0:00:00.00,0:00:01.00,Main,,0,0,0,,bold and {kept}"));
    // Each size starts from the same cleaned lines, so one result does not feed the next.
    for (const AssScreenSize &size : AssScreenSizes()) {
        bool styled = false;
        const QStringList out = AssRestyleLines(cleaned, size, &styled);
        EXPECT_TRUE(styled);
        // Two styles are already there, so both are replaced in place and the line count stays at
        // 11. The ASSERT also protects the fixed positions read below.
        ASSERT_EQ(out.size(), kAss.size()) << size.word;
        EXPECT_EQ(out[1], QStringLiteral("PlayResX: %1").arg(size.playResX));
        EXPECT_EQ(out[2], QStringLiteral("PlayResY: %1").arg(size.playResY));
        EXPECT_EQ(out[6], AssStyleLine(size.fontSize, false));
        EXPECT_EQ(out[7], AssStyleLine(size.fontSize, true));
        EXPECT_EQ(out[9], QStringLiteral("[Events]"));
    }
    // The second style is the first with its colours swapped: white &H00FFFFFF text with the other
    // colours black becomes black text with the others white. The sizes, margins and the rest of
    // the line are the same.
    EXPECT_EQ(AssStyleLine(24, false), QStringLiteral("Style: Default,Microsoft YaHei,24,&H00FFFFFF,&H00000000,&H00000000,"
                                                      "&H00000000,0,0,0,0,100,100,0,0,0,2,2,2,5,5,10,1"));
    EXPECT_EQ(AssStyleLine(24, true), QStringLiteral("Style: Default2,Microsoft YaHei,24,&H00000000,&H00FFFFFF,&H00FFFFFF,"
                                                     "&H00FFFFFF,0,0,0,0,100,100,0,0,0,2,2,2,5,5,10,1"));
}

TEST(AssRestyle, SecondStyleInsertedWhenThereIsNone)
{
    // Position 2 in the size list has font size 48, which the expected lines below rely on.
    // Reordering the list breaks this test.
    const AssScreenSize &p1080 = AssScreenSizes().at(2);
    // One style followed by the events: the events header stays.
    const QStringList one{QStringLiteral("Style: Default,Arial,16"), QStringLiteral("[Events]")};
    EXPECT_EQ(AssRestyleLines(one, p1080),
              (QStringList{AssStyleLine(48, false), AssStyleLine(48, true), QStringLiteral("[Events]")}));
    // "Style:" as the last line.
    const QStringList last{QStringLiteral("[V4+ Styles]"), QStringLiteral("Style: Default,Arial,16")};
    EXPECT_EQ(AssRestyleLines(last, p1080), (QStringList{QStringLiteral("[V4+ Styles]"), AssStyleLine(48, false),
                                                          AssStyleLine(48, true)}));
    // The flag starts as true so that the check below proves the call writes false itself. Without
    // a style line none is made up, and the single line comes back.
    bool styled = true;
    EXPECT_EQ(AssRestyleLines({QStringLiteral("no styles")}, p1080, &styled).size(), 1);
    EXPECT_FALSE(styled);
}

TEST(AssRestyle, PathReplacesTheFinalAssOnly)
{
    // ".ass" also occurs in both folder names, so replacing the text throughout the path would
    // point to another folder. The suffix is matched in either case and written in lower case.
    EXPECT_EQ(AssRestyledPath(QStringLiteral("/x.ass/a.ass.d/S0.ass"), QStringLiteral("720P")),
              QStringLiteral("/x.ass/a.ass.d/S0-720P.ass"));
    EXPECT_EQ(AssRestyledPath(QStringLiteral("/v/S0.ASS"), QStringLiteral("360P")), QStringLiteral("/v/S0-360P.ass"));
}

TEST(TimeCutTimes, Validation)
{
    // -1 means the text was refused. 1:02:03 is 3600 + 120 + 3 = 3723 seconds, and 00:22:00.5 is
    // 22 * 60 + 0.5 = 1320.5. Three parts are required, minutes and seconds must stay below 60,
    // and outer spaces are ignored. The ";rm" row shows that the whole text has to match, not just
    // its beginning.
    const struct { const char *text; double seconds; } times[] = {
        {"00:00:00.56", 0.56}, {"1:02:03", 3723}, {"00:22:00.5", 1320.5}, {" 0:0:5 ", 5}, {"00:60:00", -1},
        {"00:00:61", -1}, {"12.5", -1}, {"00:01", -1}, {"00:00:01;rm", -1}, {"", -1}, {"-1:00:00", -1},
    };
    for (const auto &c : times)
        EXPECT_DOUBLE_EQ(CutTimeSeconds(QString::fromLatin1(c.text)), c.seconds) << c.text;
    // An empty result means the pair is accepted; otherwise it carries a message. The end must lie
    // after the start, so equal times are refused as well.
    EXPECT_TRUE(CheckCutTimes(QStringLiteral("00:01:00"), QStringLiteral("00:02:00")).isEmpty());
    EXPECT_FALSE(CheckCutTimes(QStringLiteral("00:02:00"), QStringLiteral("00:01:00")).isEmpty());
    EXPECT_FALSE(CheckCutTimes(QStringLiteral("00:01:00"), QStringLiteral("00:01:00")).isEmpty());
    EXPECT_FALSE(CheckCutTimes(QStringLiteral("abc"), QStringLiteral("00:01:00")).isEmpty());
}

TEST(TimeCutNames, FreePathAndPattern)
{
    const QString dir = testenv::freshDir(QStringLiteral("freepath"));
    const QString p = dir + QStringLiteral("/_a_1.mp4");
    EXPECT_EQ(FreePath(p), p);
    // The temporary QFile creates the file and closes it at the end of the statement. From then on
    // the name is taken, and the number goes before the suffix so the file type is kept.
    QFile(p).open(QIODevice::WriteOnly);
    EXPECT_EQ(FreePath(p), dir + QStringLiteral("/_a_1 (2).mp4"));
    // ffmpeg reads "%d" in a segment output name as a counter. Doubling the percent signs keeps
    // those that belong to the user's path as plain text: "100%" becomes "100%%".
    EXPECT_EQ(EscapePattern(QStringLiteral("/m/100% Hits/_%d")), QStringLiteral("/m/100%% Hits/_%%d"));
}
