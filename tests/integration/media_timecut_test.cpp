// The time cut against the real ffmpeg and ffprobe: a piece holds the span asked for,
// also where the source has a key frame only every 10 seconds.
#include "common/json/jsontree.h"
#include "media/timecut.h"
#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace media;

namespace {

// Gives an empty string when the program is not on the PATH; SetUp relies on that to skip the
// tests.
QString tool(const char *name)
{
    return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

// The value of a job's task, serving the event loop meanwhile.
template <typename T>
T awaited(QCoro::Task<T> task, int ms = 120000)
{
    // A task that runs out of time is recorded as a failure and yields a default T, so the checks
    // that follow run on empty results rather than on a missing value.
    std::optional<T> value = testenv::awaitTask(std::move(task), ms);
    EXPECT_TRUE(value.has_value()) << "the job did not finish in time";
    return value.value_or(T{});
}

// Reads UTF-8 rather than Latin-1 because the expected Chinese messages also pass through here.
QString S(const char *text)
{
    return QString::fromUtf8(text);
}

// Runs a program; its stdout and stderr.
QByteArray run(const char *name, const QStringList &args, bool *ok = nullptr)
{
    // Both channels are merged because callers need either one: ffprobe prints its results to
    // stdout, while ffmpeg reports measurements such as the PSNR on stderr. Without ok a failed
    // run is not reported here, and the caller has to notice it from the text.
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(tool(name), args);
    const bool done = p.waitForFinished(180000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (ok)
        *ok = done;
    return p.readAll();
}

void ffmpeg(const QStringList &args)
{
    bool ok = false;
    const QByteArray out = run("ffmpeg", QStringList{S("-nostdin"), S("-y"), S("-v"), S("error")} + args, &ok);
    if (!ok)
        ADD_FAILURE() << out.toStdString();
}

JsonNode probe(const QString &path)
{
    // Does not use run(), whose merged output could mix messages into the JSON.
    QProcess p;
    p.start(tool("ffprobe"), {S("-v"), S("quiet"), S("-print_format"), S("json"), S("-show_format"), S("-show_streams"),
                              path});
    p.waitForFinished(60000);
    return JsonNode::fromJson(p.readAllStandardOutput().toStdString());
}

// How alike the first picture of `piece` is to the picture of `source` at `seconds`:
// ffmpeg's PSNR in dB (identical pictures give "inf", read as 100).
double firstPictureLikeness(const QString &piece, const QString &source, const QString &seconds)
{
    // The -ss stands before the second input and so moves only the source, decoding up to the
    // exact time. Each side is trimmed to one picture and its time set to 0, so that psnr pairs
    // the two. There is no -v error here, as it would hide the line with the average.
    const QByteArray out =
        run("ffmpeg", {S("-nostdin"), S("-hide_banner"), S("-i"), piece, S("-ss"), seconds, S("-i"), source, S("-lavfi"),
                       S("[0:v]trim=end_frame=1,setpts=PTS-STARTPTS[a];[1:v]trim=end_frame=1,setpts=PTS-STARTPTS[b];"
                         "[a][b]psnr"),
                       S("-f"), S("null"), S("-")});
    const QRegularExpressionMatch m = QRegularExpression(S("average:(inf|[0-9.]+)")).match(QString::fromUtf8(out));
    // A negative value lies below any expected likeness, so a measurement that failed cannot pass
    // as a match.
    if (!m.hasMatch())
        return -1;
    return m.captured(1) == u"inf" ? 100 : m.captured(1).toDouble();
}

// The times of the video's key frames, as ffprobe lists them.
QStringList keyFrameTimes(const QString &path)
{
    // Each line is a packet's time and its flags, for example "10.000000,K__". A K marks a key
    // frame, and the part before the comma is kept.
    const QString out = QString::fromUtf8(run("ffprobe", {S("-v"), S("error"), S("-select_streams"), S("v:0"),
                                                          S("-show_entries"), S("packet=pts_time,flags"), S("-of"),
                                                          S("csv=p=0"), path}));
    QStringList keys;
    for (const QString &line : out.split(u'\n'))
        if (line.contains(u'K'))
            keys << line.section(u',', 0, 0);
    return keys;
}

class MediaTimeCut : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (tool("ffmpeg").isEmpty() || tool("ffprobe").isEmpty())
            GTEST_SKIP() << "ffmpeg and ffprobe are needed";
        // The folder has to start empty, because some tests count everything in it to find
        // leftovers.
        dir = testenv::freshDir(S("timecut"));
    }

    // 30 s of H.264 at 25 fps with a key frame every 10 s, and a sine tone.
    QString longGop(const QString &name)
    {
        // A key frame every 250 pictures at 25 a second means one every 10 s. The minimum distance
        // and the disabled scene detection keep the encoder from adding others.
        const QString path = dir + u'/' + name;
        ffmpeg({S("-f"), S("lavfi"), S("-i"), S("testsrc2=size=320x240:rate=25:duration=30"), S("-f"), S("lavfi"),
                S("-i"), S("sine=f=440:d=30"), S("-c:v"), S("libx264"), S("-preset"), S("ultrafast"), S("-g"),
                S("250"), S("-keyint_min"), S("250"), S("-sc_threshold"), S("0"), S("-c:a"), S("aac"), path});
        return path;
    }

    QString dir;
};

} // namespace

TEST_F(MediaTimeCut, ALongGopCutHoldsTheSpanAskedFor)
{
    const QString source = longGop(S("long gop.mp4"));
    // Proves that the fixture has the wanted gaps: with a key frame near 3 s a plain stream copy
    // could pass this test too.
    ASSERT_EQ(keyFrameTimes(source), (QStringList{S("0.000000"), S("10.000000"), S("20.000000")}));

    TimeCut cut;
    // The span lies wholly between the key frames at 0 s and 10 s, so a copied piece could not
    // begin with the right picture.
    const TimeCutOutcome out = awaited(cut.run(tool("ffmpeg"), tool("ffprobe"), source, S("00:00:03"), S("00:00:07")));
    ASSERT_EQ(out.piece, dir + S("/_long gop_1.mp4")) << out.failure.toStdString() << "\n" << out.output.toStdString();
    const JsonNode piece = probe(out.piece);
    EXPECT_NEAR(piece.text("format/duration").toDouble(), 4.0, 0.1);
    EXPECT_NEAR(piece.text("format/start_time").toDouble(), 0.0, 0.05);
    EXPECT_EQ(piece.text("streams/0/codec_name"), u"h264");
    EXPECT_EQ(piece.text("streams/1/codec_name"), u"aac");
    // Its first picture is the source's at 3 s, not the key frame at 0 s or 10 s.
    const double at3 = firstPictureLikeness(out.piece, source, S("3"));
    // The picture may have been encoded again, so it need not be identical. The lead of 10 dB over
    // the pictures at 0 s and 10 s shows that it comes from the right moment.
    EXPECT_GT(at3, 30.0);
    EXPECT_GT(at3, firstPictureLikeness(out.piece, source, S("0")) + 10);
    EXPECT_GT(at3, firstPictureLikeness(out.piece, source, S("10")) + 10);
    EXPECT_TRUE(out.summary.contains(S("4.0"))) << out.summary.toStdString();
    // Only the source and the piece: no work folder stays behind.
    EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2);
}

TEST_F(MediaTimeCut, PcmIsCutAtTheSampleAsked)
{
    // A copied WAV cut ends at a packet boundary, up to 0.13 s off.
    const QString source = dir + S("/tone.wav");
    ffmpeg({S("-f"), S("lavfi"), S("-i"), S("sine=d=6:sample_rate=44100"), S("-c:a"), S("pcm_s16le"), source});
    TimeCut cut;
    const TimeCutOutcome out = awaited(cut.run(tool("ffmpeg"), tool("ffprobe"), source, S("00:00:01.37"), S("00:00:04.91")));
    ASSERT_FALSE(out.piece.isEmpty()) << out.failure.toStdString() << "\n" << out.output.toStdString();
    const JsonNode piece = probe(out.piece);
    EXPECT_EQ(piece.text("streams/0/codec_name"), u"pcm_s16le");
    // Here duration_ts counts samples: 4.91 - 1.37 = 3.54 s, times 44100 gives 156114. Rounding
    // removes the floating-point remainder, and a piece one sample too long or short fails.
    EXPECT_EQ(piece.text("streams/0/duration_ts"), QString::number(qRound(3.54 * 44100)));
}

TEST_F(MediaTimeCut, SpansOutsideTheFileAreRefused)
{
    const QString source = dir + S("/short.mkv");
    ffmpeg({S("-f"), S("lavfi"), S("-i"), S("testsrc2=size=160x120:rate=10:duration=3"), S("-c:v"), S("libx264"),
            S("-preset"), S("ultrafast"), source});
    TimeCut cut;
    // The start at 2 s is inside the 3 s file and only the end is beyond it, so the span must be
    // refused and not shortened.
    const TimeCutOutcome out = awaited(cut.run(tool("ffmpeg"), tool("ffprobe"), source, S("00:00:02"), S("00:00:05")));
    EXPECT_TRUE(out.piece.isEmpty());
    EXPECT_TRUE(out.refusal.startsWith(S("结束时间 00:00:05 超出了文件的长度 (3.00 秒)"))) << out.refusal.toStdString();
    // No command line and an unchanged folder show that the refusal came before any cutting.
    EXPECT_TRUE(out.commandLine.isEmpty());
    EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{S("short.mkv")});

    // This span fits into the file, which leaves the missing program as the reason to refuse.
    const TimeCutOutcome noProbe = awaited(cut.run(tool("ffmpeg"), dir + S("/no-ffprobe"), source, S("0:0:1"), S("0:0:2")));
    EXPECT_EQ(noProbe.refusal, S("FFprobe.exe 文件不存在, 请修改配置!"));
}

TEST_F(MediaTimeCut, EveryStreamOfAnMkvIsKeptAndStartsAtTheCut)
{
    // Video on a long GOP, two audio tracks, a subrip subtitle and an attached font.
    const QString video = longGop(S("v.mp4"));
    QFile srt(dir + S("/s.srt"));
    ASSERT_TRUE(srt.open(QIODevice::WriteOnly));
    // One event ends before the later cut at 3.5 s and the other lies wholly inside it.
    srt.write("1\n00:00:01,000 --> 00:00:02,000\nearly\n\n2\n00:00:05,000 --> 00:00:06,000\ninside\n\n");
    // Closing flushes the text before ffmpeg reads the file; the object itself lives on to supply
    // its name.
    srt.close();
    QFile font(dir + S("/font.ttf"));
    ASSERT_TRUE(font.open(QIODevice::WriteOnly));
    // The content is no real font. An attachment is stored as plain bytes, and its type comes from
    // the mimetype given below.
    font.write(QByteArray(1000, 'f'));
    font.close();
    const QString source = dir + S("/film.mkv");
    // The order of the maps fixes the stream numbers: 0 video, 1 AAC, 2 Opus, 3 subtitle, with the
    // font last. The two audio tracks use different codecs, so a lost or swapped track shows in
    // the list of kinds.
    ffmpeg({S("-i"), video, S("-f"), S("lavfi"), S("-i"), S("sine=f=660:d=30"), S("-i"), srt.fileName(), S("-map"),
            S("0:v"), S("-map"), S("0:a"), S("-map"), S("1:a"), S("-map"), S("2"), S("-c:v"), S("copy"), S("-c:a:0"),
            S("copy"), S("-c:a:1"), S("libopus"), S("-c:s"), S("srt"), S("-attach"), font.fileName(),
            S("-metadata:s:t"), S("mimetype=application/x-truetype-font"), source});

    TimeCut cut;
    const TimeCutOutcome out = awaited(cut.run(tool("ffmpeg"), tool("ffprobe"), source, S("00:00:03.5"), S("00:00:08")));
    ASSERT_FALSE(out.piece.isEmpty()) << out.failure.toStdString() << "\n" << out.output.toStdString();
    const JsonNode piece = probe(out.piece);
    EXPECT_NEAR(piece.text("format/duration").toDouble(), 4.5, 0.15);
    EXPECT_NEAR(piece.text("format/start_time").toDouble(), 0.0, 0.1);
    QStringList kinds;
    for (int i = 0; i < piece.find("streams")->size(); ++i)
        kinds << piece.find("streams")->at(i).text("codec_type") + u':' + piece.find("streams")->at(i).text("codec_name");
    EXPECT_EQ(kinds, (QStringList{S("video:h264"), S("audio:aac"), S("audio:opus"), S("subtitle:subrip"),
                                  S("attachment:ttf")}));
    // The subtitle inside the span is there, moved to the piece's time; the one before is not.
    const QString subs = QString::fromUtf8(
        run("ffmpeg", {S("-nostdin"), S("-v"), S("error"), S("-i"), out.piece, S("-map"), S("0:s"), S("-f"), S("srt"),
                       S("-")}));
    EXPECT_TRUE(subs.contains(S("inside"))) << subs.toStdString();
    EXPECT_FALSE(subs.contains(S("early"))) << subs.toStdString();
    // The event at 5 s moves to 5 - 3.5 = 1.5 s. The last two digits of the milliseconds are left
    // open for small rounding differences.
    EXPECT_TRUE(subs.contains(S("00:00:01,5"))) << subs.toStdString();

    // A span without any subtitle event: the piece is made, without the subtitle, and says so.
    const TimeCutOutcome quiet = awaited(cut.run(tool("ffmpeg"), tool("ffprobe"), source, S("00:00:10"), S("00:00:12")));
    ASSERT_FALSE(quiet.piece.isEmpty()) << quiet.failure.toStdString() << "\n" << quiet.output.toStdString();
    // The number is the subtitle's stream index in the source, so the user can tell which stream
    // is missing.
    EXPECT_TRUE(quiet.summary.contains(S("所选时段内没有字幕: #3 subtitle subrip"))) << quiet.summary.toStdString();
    EXPECT_NEAR(probe(quiet.piece).text("format/duration").toDouble(), 2.0, 0.15);
}

TEST_F(MediaTimeCut, AnAudioFileKeepsItsCoverPicture)
{
    const QString cover = dir + S("/cover.png");
    ffmpeg({S("-f"), S("lavfi"), S("-i"), S("color=c=red:size=64x64:d=1"), S("-frames:v"), S("1"), cover});
    const QString source = dir + S("/song.mp3");
    // The picture is copied as PNG and marked as attached, which makes it a cover and not a
    // running video.
    ffmpeg({S("-f"), S("lavfi"), S("-i"), S("sine=d=10"), S("-i"), cover, S("-map"), S("0"), S("-map"), S("1"),
            S("-c:a"), S("libmp3lame"), S("-c:v"), S("copy"), S("-disposition:v"), S("attached_pic"), source});
    TimeCut cut;
    const TimeCutOutcome out = awaited(cut.run(tool("ffmpeg"), tool("ffprobe"), source, S("00:00:02"), S("00:00:06.5")));
    ASSERT_FALSE(out.piece.isEmpty()) << out.failure.toStdString() << "\n" << out.output.toStdString();
    const JsonNode piece = probe(out.piece);
    EXPECT_NEAR(piece.text("format/duration").toDouble(), 4.5, 0.1);
    EXPECT_EQ(piece.text("streams/0/codec_name"), u"mp3");
    EXPECT_EQ(piece.text("streams/1/codec_name"), u"png");
    // The codec alone would not be enough: without this mark the picture would count as an
    // ordinary video stream.
    EXPECT_EQ(piece.integer("streams/1/disposition/attached_pic"), 1);
}
