// The merge list's jobs and the stream format check against the real ffmpeg and ffprobe, on
// small lavfi fixtures.
#include "common/json/jsontree.h"
#include "common/util/prompts.h"
#include "media/ffmpegstep.h"
#include "media/mergelistjob.h"
#include "media/streamformatcheck.h"
#include "support/testenv.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace media;

namespace {

// Searches the PATH and gives an empty string when the program is not there, which is what SetUp
// tests to skip the whole suite.
QString tool(const char *name)
{
    return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

// The value of a job's task, serving the event loop meanwhile.
template <typename T>
T awaited(QCoro::Task<T> task, int ms = 120000)
{
    // An empty optional stands for a task that did not end within ms. The failure is recorded
    // without leaving the test, because a function that returns a value cannot use ASSERT, and the
    // caller goes on with a default-constructed T. T therefore needs a default constructor.
    std::optional<T> value = testenv::awaitTask(std::move(task), ms);
    EXPECT_TRUE(value.has_value()) << "the job did not finish in time";
    return value.value_or(T{});
}

// Makes fixtures. With -y ffmpeg overwrites instead of asking, as nobody could answer here, and
// with -v error the merged output holds only what is worth showing in a failure. A failed run
// marks the test as failed but does not end it.
bool ffmpeg(const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(tool("ffmpeg"), QStringList{QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error")} + args);
    // The order matters: waitForFinished is false on a timeout or when the program did not start,
    // and the exit code only has a meaning after a normal exit.
    const bool ok = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!ok)
        ADD_FAILURE() << p.readAll().toStdString();
    return ok;
}

// A clip with one H.264 video and one stereo AAC stream.
QString makeClip(const QString &path, const QString &seconds, const QString &size = QStringLiteral("160x120"))
{
    // At 10 pictures a second a clip of "1.5" holds 15 pictures, which later counts rely on. The
    // sine source gives mono at 44100 Hz, so -ac 2 is what makes the sound stereo. The seconds
    // stay text because they are pasted into the filter descriptions.
    ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("testsrc2=size=%1:rate=10:duration=%2").arg(size, seconds), QStringLiteral("-f"),
            QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=f=440:d=") + seconds,
            QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
            QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-ac"), QStringLiteral("2"), path});
    return path;
}

// Replaces what the file held before. The text reaches the disk when f is destroyed on return, so
// the returned path can be handed straight to another program.
QString writeText(const QString &path, const QByteArray &text)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    return path;
}

// Reads only stdout, so that nothing ffprobe might write to stderr can get into the JSON. The
// result has "format" and "streams" at its top, addressed below by paths such as
// "format/format_name".
JsonNode probe(const QString &path)
{
    QProcess p;
    p.start(tool("ffprobe"), {QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-print_format"),
                              QStringLiteral("json"), QStringLiteral("-show_format"), QStringLiteral("-show_streams"), path});
    p.waitForFinished(60000);
    return JsonNode::fromJson(p.readAllStandardOutput().toStdString());
}

// A hash of the whole content shows a rewritten file even when its name and size stayed the same.
QByteArray checksum(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// "codec_type:codec_name" of every stream, with "+cover" for attached pictures.
QStringList streamKinds(const QString &path)
{
    // The list follows ffprobe's stream order, so comparing it with an expected list checks the
    // order and the count too. A file without a "streams" entry gives an empty list. A PNG cover
    // reads "video:png+cover", an ordinary picture stream "video:h264".
    const JsonNode info = probe(path);
    QStringList out;
    const JsonNode *streams = info.find("streams");
    for (int i = 0; streams && i < streams->size(); ++i) {
        const JsonNode &s = streams->at(i);
        out << s.text("codec_type") + u':' + s.text("codec_name")
                   + (s.integer("disposition/attached_pic") == 1 ? QStringLiteral("+cover") : QString());
    }
    return out;
}

// Every decoded picture's size, "WxH", in order.
QStringList pictureSizes(const QString &path)
{
    // Asks for frames rather than the stream header, because the header names a single size while
    // a badly joined file may change size midway. With one entry per decoded picture, the list's
    // length is also the picture count.
    QProcess p;
    p.start(tool("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                              QStringLiteral("v:0"), QStringLiteral("-show_entries"), QStringLiteral("frame=width,height"),
                              QStringLiteral("-of"), QStringLiteral("json"), path});
    p.waitForFinished(60000);
    const JsonNode frames = JsonNode::fromJson(p.readAllStandardOutput().toStdString());
    QStringList sizes;
    const JsonNode *list = frames.find("frames");
    for (int i = 0; list && i < list->size(); ++i)
        sizes << list->at(i).text("width") + u'x' + list->at(i).text("height");
    return sizes;
}

// GoogleTest builds a new fixture for each test, so queued answers, the request and the captured
// log never carry over from one test to the next. Within one test they do: several tests change a
// few request fields and run the same job again.
class MediaJoinTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so the bodies can use both
        // program paths without checking them.
        if (tool("ffmpeg").isEmpty() || tool("ffprobe").isEmpty())
            GTEST_SKIP() << "ffmpeg and ffprobe are needed";
        dir = testenv::freshDir(QStringLiteral("media-join"));
        request.ffmpeg = tool("ffmpeg");
        request.ffprobe = tool("ffprobe");
        request.listFile = dir + QStringLiteral("/fconcat.txt");
        request.logFile = dir + QStringLiteral("/fconcatlog.txt");
        request.threads = 2;
        // Catches the log the job would show to the user. Both strings start empty, so a logText
        // that is still empty means that no log has been shown so far in the test.
        job.showLog = [this](const QString &caption, const QString &text) {
            logCaption = caption;
            logText = text;
        };
    }

    ScriptedPrompts prompts;
    // Must be declared after prompts: it is built from that object and has to be destroyed before
    // it.
    ScopedPrompts scoped{prompts};
    QString dir;
    MergeListRequest request;
    MergeListJob job;
    QString logCaption, logText;
};

} // namespace

TEST_F(MediaJoinTest, ConcatenatesThreeClipsWhoseNamesHoldQuotes)
{
    // The names cover a single quote, double quotes, several single quotes and a backslash,
    // characters that need care in a concat list, where each path stands between single quotes.
    request.paths = {makeClip(dir + QStringLiteral("/it's one.mp4"), QStringLiteral("1")),
                     makeClip(dir + QStringLiteral("/say \"two\".mp4"), QStringLiteral("2")),
                     makeClip(dir + QStringLiteral("/th'r'ee \\ 3.mp4"), QStringLiteral("1.5"))};
    // The expected length is measured rather than taken as 1 + 2 + 1.5 = 4.5, since encoded sound
    // is cut into whole AAC frames and a clip can be slightly longer than asked.
    double sum = 0;
    for (const QString &p : request.paths)
        sum += awaited(MergeListJob::ProbeDuration(request.ffprobe, p));

    const MergeListOutcome out = awaited(job.concatenate(request));
    EXPECT_TRUE(out.ok) << out.verdict.toStdString() << "\n" << out.log.join(u'\n').toStdString();
    // The output lies beside the first entry and takes its base name with a leading underscore.
    // The quote in the name is kept as it is.
    EXPECT_EQ(out.output, dir + QStringLiteral("/_it's one.mkv"));
    EXPECT_NEAR(awaited(MergeListJob::ProbeDuration(request.ffprobe, out.output)), sum, 0.1);
    // ffprobe has one reader for both formats, so any Matroska file is reported under this double
    // name.
    EXPECT_EQ(probe(out.output).text("format/format_name"), u"matroska,webm");
    EXPECT_EQ(logCaption, u"Concat日志");
    // The log opens with the concat list. A single quote cannot stand inside a quoted path, so the
    // quote is closed, an escaped one is added and a new quote is opened: it's becomes it'\''s.
    EXPECT_TRUE(logText.startsWith(QStringLiteral("file '") + dir + QStringLiteral("/it'\\''s one.mp4'\n")));
    EXPECT_TRUE(logText.contains(QStringLiteral("合并完成")));
    EXPECT_TRUE(QFile::exists(request.logFile));
    EXPECT_TRUE(prompts.texts(QStringLiteral("notice")).isEmpty());
}

TEST_F(MediaJoinTest, AnEntryFfmpegCannotOpenIsRefusedBeforeAnythingIsWritten)
{
    // The concat demuxer skips such an entry and still exits with 0.
    const QString junk = writeText(dir + QStringLiteral("/junk.mp4"), "junk");
    // The unreadable file stands between two good ones, so a join that went ahead would still give
    // a playable file that lacks an entry.
    request.paths = {makeClip(dir + QStringLiteral("/a.mp4"), QStringLiteral("1")), junk,
                     makeClip(dir + QStringLiteral("/b.mp4"), QStringLiteral("2"))};
    request.mp4 = true;
    const MergeListOutcome out = awaited(job.concatenate(request));
    // started tells a refusal from a run that failed: it stays false when the job gives up
    // beforehand, while ok alone would be false in both cases.
    EXPECT_FALSE(out.started);
    EXPECT_FALSE(out.ok);
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/_a.mp4")));
    const QStringList notices = prompts.texts(QStringLiteral("notice"));
    // Has to be an ASSERT, because first() on an empty list is not allowed.
    ASSERT_EQ(notices.size(), 1);
    // The comparison ends at the opening bracket, as the reason that follows is left open.
    EXPECT_TRUE(notices.first().startsWith(QStringLiteral("以下文件无法读取, 合并已取消:\r\n") + junk + QStringLiteral("  (")))
        << notices.first().toStdString();
}

TEST_F(MediaJoinTest, ClipsOfAnotherSizeAreNamedAndJoinedOnlyByEncodingAgain)
{
    // The two clips differ in size and shape, 16:9 against 4:3, but share codec, picture rate and
    // sound. The question should therefore name the video stream alone.
    const QString big = makeClip(dir + QStringLiteral("/big.mp4"), QStringLiteral("2"), QStringLiteral("640x360"));
    const QString small = makeClip(dir + QStringLiteral("/small.mp4"), QStringLiteral("1.5"), QStringLiteral("320x240"));
    request.paths = {big, small};

    // Cancelled: nothing is written, and the question said which file differs in what.
    prompts.queueDialog(DialogCancel);
    // The answer has to be queued before this call, since the job asks its question while the test
    // is waiting for it here.
    const MergeListOutcome cancelled = awaited(job.concatenate(request));
    EXPECT_FALSE(cancelled.started);
    EXPECT_FALSE(cancelled.ok);
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/_big.mkv")));
    ASSERT_EQ(prompts.texts(QStringLiteral("dialog")).size(), 1);
    const ScriptedPrompts::Shown asked = prompts.shown.first();
    EXPECT_EQ(asked.caption, QStringLiteral("合并前规格检查"));
    EXPECT_TRUE(asked.text.startsWith(QStringLiteral("以下文件与第1个文件 (big.mp4) 的规格不同")));
    // Files are counted from 1 as in the list, while #0 is the stream number, counted from 0. Each
    // difference gives this file's value first and the first file's value in brackets.
    EXPECT_TRUE(asked.text.contains(QStringLiteral("第2个文件: ") + small + QStringLiteral("\r\n    #0 Video: 320x240 [SAR 1:1 DAR 4:3] (第1个文件: 640x360 [SAR 1:1 DAR 16:9])")))
        << asked.text.toStdString();
    EXPECT_FALSE(asked.text.contains(QStringLiteral("#1 Audio")));  // the sound is alike
    // The first clip's format as makeClip produces it: the picture rate is written as a fraction,
    // so rate=10 appears as 10/1.
    EXPECT_TRUE(asked.text.contains(QStringLiteral("视频 h264 640x360 10/1 fps, 音频 aac 44100 Hz stereo")));
    EXPECT_TRUE(asked.extra.contains(QStringLiteral("重新编码合并")));
    EXPECT_TRUE(logText.isEmpty());

    // Encoded again: every picture has the first clip's size, and the length is the sum.
    prompts.clear();
    prompts.queueDialog(DialogOk);
    const MergeListOutcome out = awaited(job.concatenate(request));
    EXPECT_TRUE(out.ok) << out.verdict.toStdString() << "\n" << out.log.join(u'\n').toStdString();
    EXPECT_EQ(out.output, dir + QStringLiteral("/_big.mkv"));
    EXPECT_TRUE(out.verdict.startsWith(QStringLiteral("重新编码合并完成"))) << out.verdict.toStdString();
    const QStringList sizes = pictureSizes(out.output);
    // 2 s and 1.5 s at 10 pictures a second give 20 + 15 = 35, so none was dropped or doubled at
    // the seam.
    EXPECT_EQ(sizes.size(), 35);
    EXPECT_EQ(sizes.count(QStringLiteral("640x360")), sizes.size());
    EXPECT_NEAR(awaited(MergeListJob::ProbeDuration(request.ffprobe, out.output)), 3.5, 0.15);
    EXPECT_EQ(streamKinds(out.output), (QStringList{"video:h264", "audio:aac"}));
    EXPECT_TRUE(logText.contains(QStringLiteral("视频重新编码合并开始: ")));
}

TEST_F(MediaJoinTest, AClipWithoutSoundGetsSilenceWhenEncodedAgain)
{
    const QString first = makeClip(dir + QStringLiteral("/first.mp4"), QStringLiteral("1"));
    const QString mute = dir + QStringLiteral("/mute.mkv");
    // Same picture size, rate and encoder settings as the default clip, but no sound, so that the
    // missing audio stream is the difference to be reported.
    ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("testsrc2=size=160x120:rate=10:duration=2"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
            QStringLiteral("-preset"), QStringLiteral("ultrafast"), mute});
    request.paths = {first, mute};
    request.mp4 = true;
    prompts.queueDialog(DialogOk);
    const MergeListOutcome out = awaited(job.concatenate(request));
    // value(0) gives an empty string when no dialog was shown, so the check fails instead of
    // reading past the list.
    EXPECT_TRUE(prompts.texts(QStringLiteral("dialog")).value(0).contains(QStringLiteral("#1 Audio: 此文件没有此流")))
        << prompts.texts(QStringLiteral("dialog")).value(0).toStdString();
    EXPECT_TRUE(out.ok) << out.verdict.toStdString() << "\n" << out.log.join(u'\n').toStdString();
    EXPECT_EQ(streamKinds(out.output), (QStringList{"video:h264", "audio:aac"}));
    // 1 s with sound and 2 s without add up to 3. The audio stream expected above must exist
    // although the second clip brings none.
    EXPECT_NEAR(awaited(MergeListJob::ProbeDuration(request.ffprobe, out.output)), 3.0, 0.15);
}

TEST_F(MediaJoinTest, NeverWritesOverAnInputOrAnotherFile)
{
    const QString x = makeClip(dir + QStringLiteral("/x.mp4"), QStringLiteral("1"));
    // Takes exactly the name the job would derive from the first entry, x.mp4, so input and output
    // collide.
    const QString own = makeClip(dir + QStringLiteral("/_x.mkv"), QStringLiteral("1"));
    const QByteArray before = checksum(own);
    request.paths = {x, own};
    const MergeListOutcome refused = awaited(job.concatenate(request));
    EXPECT_FALSE(refused.started);
    EXPECT_EQ(checksum(own), before);
    // Comparing with a one-element list also proves that there was just one notice.
    EXPECT_EQ(prompts.texts(QStringLiteral("notice")), QStringList{QStringLiteral("输出文件就是列表中的文件, 合并已取消: ") + own});

    // A file of that name outside the list is left alone: the output takes a free name.
    const QString y = makeClip(dir + QStringLiteral("/y.mp4"), QStringLiteral("1"));
    // The file _x.mkv still exists but is no longer an entry. The name is now merely taken, which
    // leads to a numbered name instead of a refusal.
    request.paths = {x, y};
    const MergeListOutcome out = awaited(job.concatenate(request));
    EXPECT_TRUE(out.ok) << out.verdict.toStdString();
    EXPECT_EQ(out.output, dir + QStringLiteral("/_x (2).mkv"));
    EXPECT_EQ(checksum(own), before);
}

TEST_F(MediaJoinTest, MergesSubtitlesWithoutTheCoverIntoMkvAndMp4)
{
    const QString clip = makeClip(dir + QStringLiteral("/plain.mp4"), QStringLiteral("2"));
    const QString cover = dir + QStringLiteral("/cover.png");
    // The colour source has no end of its own, so the limit of one frame is what lets ffmpeg
    // finish.
    ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("color=c=red:size=64x64"),
            QStringLiteral("-frames:v"), QStringLiteral("1"), cover});
    const QString video = dir + QStringLiteral("/video.mp4");
    // Maps all the clip's streams first and the picture after them. That makes the cover the
    // second video stream, which is the one -disposition:v:1 marks as an attached picture.
    ffmpeg({QStringLiteral("-i"), clip, QStringLiteral("-i"), cover, QStringLiteral("-map"), QStringLiteral("0"),
            QStringLiteral("-map"), QStringLiteral("1"), QStringLiteral("-c"), QStringLiteral("copy"),
            QStringLiteral("-disposition:v:1"), QStringLiteral("attached_pic"), video});
    // Makes sure the cover really is in the source; otherwise its absence from the merged files
    // would prove nothing.
    ASSERT_TRUE(streamKinds(video).contains(QStringLiteral("video:png+cover")));
    const QString srt = writeText(dir + QStringLiteral("/zh.srt"), "1\n00:00:00,000 --> 00:00:01,000\n你好\n\n");
    const QString vtt = writeText(dir + QStringLiteral("/en.vtt"), "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nhello\n\n");

    // The video stands between the subtitles, so the job has to find it by itself, name the output
    // after it and keep the order srt, then vtt.
    request.paths = {srt, video, vtt};
    request.textMode = false;
    const MergeListOutcome mkv = awaited(job.mergeSubtitles(request));
    EXPECT_TRUE(mkv.ok) << mkv.verdict.toStdString() << "\n" << mkv.log.join(u'\n').toStdString();
    EXPECT_EQ(mkv.output, dir + QStringLiteral("/_video.mkv"));
    EXPECT_EQ(streamKinds(mkv.output),
              (QStringList{"video:h264", "audio:aac", "subtitle:subrip", "subtitle:webvtt"}));
    EXPECT_EQ(logCaption, u"合并日志");
    QFile log(request.logFile);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // The log file begins with the UTF-8 byte order mark, followed by a space. That space also
    // ends the last hex escape in the literal.
    EXPECT_TRUE(log.readAll().startsWith("\xEF\xBB\xBF 视频字幕合并开始: "));

    request.mp4 = true;
    request.textMode = true;
    const MergeListOutcome mp4 = awaited(job.mergeSubtitles(request));
    EXPECT_TRUE(mp4.ok) << mp4.verdict.toStdString() << "\n" << mp4.log.join(u'\n').toStdString();
    EXPECT_EQ(mp4.output, dir + QStringLiteral("/_video.mp4"));
    // In MP4 both subtitles arrive as mov_text, while the MKV above kept subrip and webvtt as they
    // were.
    EXPECT_EQ(streamKinds(mp4.output),
              (QStringList{"video:h264", "audio:aac", "subtitle:mov_text", "subtitle:mov_text"}));
}

TEST_F(MediaJoinTest, SubtitleMergeNeedsAVideoInTheList)
{
    request.paths = {writeText(dir + QStringLiteral("/a.srt"), "1\n00:00:00,000 --> 00:00:01,000\nx\n\n")};
    const MergeListOutcome out = awaited(job.mergeSubtitles(request));
    EXPECT_FALSE(out.started);
    EXPECT_EQ(prompts.texts(QStringLiteral("notice")), QStringList{QStringLiteral("列表中没有视频文件, 请增加一个视频文件后再合并字幕.")});
}

TEST_F(MediaJoinTest, StreamFormatCheckReportsTheDifferingAndTheUnreadableFile)
{
    // The first and third clips are made alike, the second file is no video, and the fourth
    // differs in picture size and has a quote in its name.
    const QString a = makeClip(dir + QStringLiteral("/1.mkv"), QStringLiteral("1"));
    const QString bad = writeText(dir + QStringLiteral("/2.mkv"), "not a video at all");
    const QString b = makeClip(dir + QStringLiteral("/3.mkv"), QStringLiteral("1"));
    const QString c = makeClip(dir + QStringLiteral("/4 it's.mkv"), QStringLiteral("1"), QStringLiteral("320x240"));

    StreamFormatCheck check;
    const StreamFormatResult same = awaited(check.run(tool("ffmpeg"), {a, b}));
    EXPECT_TRUE(same.passed());

    const StreamFormatResult r = awaited(check.run(tool("ffmpeg"), {a, bad, b, c}));
    EXPECT_FALSE(r.passed());
    EXPECT_TRUE(r.described);
    ASSERT_EQ(r.unreadable.size(), 1);
    EXPECT_EQ(r.unreadable.first().path, bad);
    EXPECT_FALSE(r.unreadable.first().reason.isEmpty());
    const JsonNode *list = r.record.find("List");
    ASSERT_NE(list, nullptr);
    // The unreadable file gets no place in List, so of four files three remain and index 2 is the
    // fourth file.
    ASSERT_EQ(list->size(), 3);
    EXPECT_EQ(list->nameAt(2), c);
    // The clip b is named as well, although a and b passed on their own above. Being in Err
    // therefore does not mean that a file differs from the first one.
    EXPECT_EQ(r.errCount, 2);
    const JsonNode *err = r.record.find("Err");
    ASSERT_EQ(err->size(), 2);
    EXPECT_EQ(err->nameAt(0), b);
    EXPECT_EQ(err->nameAt(1), c);
    const QString text = StreamFormatCheck::ReportText(r);
    // The total of 4 includes the unreadable file, which is left out of the 2 that differ and gets
    // a section of its own.
    EXPECT_TRUE(text.startsWith(QStringLiteral("共检查4个视频文件\r\n以下2文件存在异常: \r\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("以下1个文件无法读取, 未参与比较: \r\n") + bad));
}

TEST_F(MediaJoinTest, AStopInterruptsFfmpegSoThePartialMp4StaysReadable)
{
    const QString out = dir + QStringLiteral("/partial.mp4");
    StopToken stop;
    FfmpegStep step;
    // The step keeps only a pointer, so the token has to outlive the run.
    step.stop = &stop;
    step.collectOutput = false;
    // The -re option feeds the source at its real speed, so these 120 s would take about two
    // minutes and the stop is sure to come midway. The task starts at once and goes on while the
    // event loop is served.
    auto run = step.run(tool("ffmpeg"), {QStringLiteral("-y"), QStringLiteral("-hide_banner"), QStringLiteral("-re"),
                                         QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                         QStringLiteral("testsrc2=size=160x120:rate=10"), QStringLiteral("-t"),
                                         QStringLiteral("120"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                                         QStringLiteral("-preset"), QStringLiteral("ultrafast"), out});
    // Stop once ffmpeg has written some frames.
    ASSERT_TRUE(testenv::pumpUntil([&] { return QFileInfo(out).size() > 4096; }, 60000));
    stop.request();
    // Ten seconds are far less than the rest of the clip would need, so an answer in time means
    // that the stop took effect.
    const StepResult r = awaited(std::move(run), 10000);
    EXPECT_TRUE(r.stopped);
    EXPECT_GE(r.exitCode, 0);  // it ended by itself after the interrupt, not by a kill
    // ffmpeg writes an ordinary MP4's index when it closes the file. A readable duration thus
    // shows that it could finish properly.
    EXPECT_GT(awaited(MergeListJob::ProbeDuration(tool("ffprobe"), out)), 0.0);
}
