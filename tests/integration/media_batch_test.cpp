// The media tools against the real ffmpeg and ffprobe, on small lavfi fixtures.
#include "common/json/jsontree.h"
#include "common/util/prompts.h"
#include "media/batchconversion.h"
#include "media/compose/conversioncomposer.h"
#include "media/ffmpegstep.h"
#include "media/mediainspection.h"
#include "support/testenv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>

using namespace media;

namespace {

// Walks the path a user's conversion takes, with clips generated on the spot. A file is inspected,
// the inspection becomes a set of choices, the choices are composed into a plan, and a
// BatchConversion runs that plan over a list of sources as a coroutine while the test serves the
// event loop. Results are judged from several sides: the outcome, the log, the result records
// keyed by output path, the scripted prompts, and the files in the Qvideo folder, often probed
// again. Each test works in its own folder, so outputs of one cannot be taken for another's.
QString tool(const char *name)
{
    return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

// The value of a job's task, serving the event loop meanwhile.
template <typename T>
T awaited(QCoro::Task<T> task, int ms = 120000)
{
    // Nothing comes back when the time runs out. That is recorded as a failure that does not end
    // the test, and a default value is returned so the caller can carry on to its own checks.
    std::optional<T> value = testenv::awaitTask(std::move(task), ms);
    EXPECT_TRUE(value.has_value()) << "the job did not finish in time";
    return value.value_or(T{});
}

// Runs ffmpeg quietly; true when it exited with 0.
bool ffmpeg(const QStringList &args)
{
    QProcess p;
    // Merging the channels puts ffmpeg's error messages into the failure text below.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(tool("ffmpeg"), QStringList{QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error")} + args);
    // The exit status is tested as well, because the exit code of a crashed process means nothing.
    const bool ok = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!ok)
        ADD_FAILURE() << p.readAll().toStdString();
    return ok;
}

// A clip with one video and one AAC stream (stereo unless told), 44.1 kHz.
QString makeClip(const QString &dir, const QString &name, const QString &seconds, const QString &size = QStringLiteral("160x120"),
                 int channels = 2)
{
    const QString path = dir + u'/' + name;
    // Ten frames a second keeps encoding quick: a clip of 0.6 seconds has 6 frames. Both inputs
    // get the same length, so video and audio end together.
    QStringList args{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("testsrc2=size=%1:rate=10:duration=%2").arg(size, seconds), QStringLiteral("-f"),
                     QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=f=440:d=") + seconds,
                     QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                     QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-ac"), QString::number(channels)};
    // Moves the index to the front of the file. The truncation test depends on it, as a copy cut
    // in half can then still be opened and still states its full length.
    if (path.endsWith(QStringLiteral(".mp4")))
        args << QStringLiteral("-movflags") << QStringLiteral("+faststart");  // as downloads are
    // ffmpeg takes the output path last. A failure has already been recorded inside ffmpeg(), so
    // the path is returned either way.
    ffmpeg(args << path);
    return path;
}

// The first `share` of a file's bytes, as a download cut short leaves it.
QString truncatedCopy(const QString &path, const QString &name, double share)
{
    // Written beside the original. A share of 0.5 keeps the first half, with the product rounded
    // down to whole bytes.
    QFile in(path);
    in.open(QIODevice::ReadOnly);
    const QByteArray bytes = in.readAll();
    const QString cut = QFileInfo(path).absolutePath() + u'/' + name;
    QFile out(cut);
    out.open(QIODevice::WriteOnly);
    out.write(bytes.left(qsizetype(bytes.size() * share)));
    return cut;
}

// An mkv with h264, two AAC tracks (eng default "English Stereo", chi "国语" mono), a
// subrip and a forced ass subtitle.
QString makeRichMkv(const QString &dir)
{
    QFile srt(dir + QStringLiteral("/a.srt"));
    srt.open(QIODevice::WriteOnly);
    srt.write("1\n00:00:00,000 --> 00:00:01,000\nhello\n\n");
    // Closing flushes the text to disk, which has to happen before ffmpeg opens the file as an
    // input.
    srt.close();
    QFile ass(dir + QStringLiteral("/b.ass"));
    ass.open(QIODevice::WriteOnly);
    ass.write("[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\nFormat: Name, Fontname, Fontsize\nStyle: Default,Arial,20\n\n"
              "[Events]\nFormat: Layer, Start, End, Style, Text\nDialogue: 0,0:00:00.00,0:00:01.00,Default,hi\n");
    ass.close();
    const QString path = dir + QStringLiteral("/rich.mkv");
    // Without the explicit maps ffmpeg would choose one stream per type. They also fix the order
    // the tests index by: 0 video, 1 and 2 audio, 3 subrip, 4 ass. The dispositions are set one by
    // one, zeros included, so no flag is left to ffmpeg's own defaults.
    ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc2=size=160x120:rate=10:duration=2"),
            QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=f=440:d=2"),
            QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=f=660:d=2"),
            QStringLiteral("-i"), srt.fileName(), QStringLiteral("-i"), ass.fileName(),
            QStringLiteral("-map"), QStringLiteral("0"), QStringLiteral("-map"), QStringLiteral("1"), QStringLiteral("-map"), QStringLiteral("2"),
            QStringLiteral("-map"), QStringLiteral("3"), QStringLiteral("-map"), QStringLiteral("4"),
            QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
            QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-ac:a:0"), QStringLiteral("2"), QStringLiteral("-ac:a:1"), QStringLiteral("1"),
            QStringLiteral("-c:s"), QStringLiteral("copy"),
            QStringLiteral("-metadata:s:a:0"), QStringLiteral("language=eng"), QStringLiteral("-metadata:s:a:0"), QStringLiteral("title=English Stereo"),
            QStringLiteral("-metadata:s:a:1"), QStringLiteral("language=chi"), QStringLiteral("-metadata:s:a:1"), QStringLiteral("title=国语"),
            QStringLiteral("-disposition:v:0"), QStringLiteral("default"), QStringLiteral("-disposition:a:0"), QStringLiteral("default"),
            QStringLiteral("-disposition:a:1"), QStringLiteral("0"), QStringLiteral("-disposition:s:0"), QStringLiteral("0"),
            QStringLiteral("-disposition:s:1"), QStringLiteral("forced"), path});
    return path;
}

// Uses the program's own ffprobe arguments, but runs the process directly and parses standard
// output alone, so messages on the error channel cannot spoil the JSON.
JsonNode probe(const QString &path)
{
    QProcess p;
    p.start(tool("ffprobe"), ProbeArguments(path));
    p.waitForFinished(60000);
    return JsonNode::fromJson(p.readAllStandardOutput().toStdString());
}

// Choices as the page sets them after an inspection (every first entry selected).
ConversionChoices choicesFor(const Inspection &r, const QString &templ, const QString &format)
{
    ConversionChoices c;
    c.streams = r.streams;
    c.checked = r.checked;
    // The three lists are built from the same streams and ticks, so an index in one of them refers
    // to this inspection only.
    c.videoItems = StreamChoiceItems(r.streams, r.checked, QStringLiteral("video"));
    c.audioItems = StreamChoiceItems(r.streams, r.checked, QStringLiteral("audio"));
    c.subtitleItems = StreamChoiceItems(r.streams, r.checked, QStringLiteral("subtitle"));
    // A list with a single item falls back to index 0, which keeps the choice within the list when
    // a type is absent, as with a file without subtitles.
    c.videoIndex = c.videoItems.size() > 1 ? 1 : 0;
    c.audioIndex = c.audioItems.size() > 1 ? 1 : 0;
    c.subtitleIndex = c.subtitleItems.size() > 1 ? 1 : 0;
    c.templateText = templ;
    c.formatText = format;
    c.coreCount = 2;
    return c;
}

// A run of `sources` with the tools on PATH (ffprobe included, so results are checked) and
// the plan composed from `choices`.
BatchRequest checkedRequest(const QStringList &sources, const QString &selected, const ConversionChoices &choices)
{
    // Tests that want no result check fill a BatchRequest themselves and leave ffprobe unset.
    BatchRequest req;
    req.ffmpeg = tool("ffmpeg");
    req.ffprobe = tool("ffprobe");
    req.sources = sources;
    req.selected = selected;
    req.plan = ComposeConversionPlan(choices);
    return req;
}

// Searches the command line of every process it can read, not just ffmpeg's, so the text should be
// as particular as a full output path. The kernel separates arguments by zero bytes, hence the
// text must lie within one argument. Entries without a readable command line are passed over.
bool ffmpegRunsWith(const QString &text)
{
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &pid : pids) {
        QFile f(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(text.toUtf8()))
            return true;
    }
    return false;
}

// A result record by its output path (a name with slashes, not a path into the tree).
QString recordOf(const JsonNode &results, const QString &output)
{
    // A missing record gives an empty string, so the prefix checks in the tests fail instead of
    // following a null pointer.
    const JsonNode *n = results.find(output.toStdString());
    return n ? n->toString() : QString();
}

// Skips where the tools are missing and replaces the user by scripted prompts. Questions are
// answered from a queue and notices are kept, so tests can check both without a dialog appearing.
class MediaTools : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (tool("ffmpeg").isEmpty() || tool("ffprobe").isEmpty())
            GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    }
    ScriptedPrompts prompts;
    // Refers to prompts and is therefore declared after them, so it is also destroyed first.
    ScopedPrompts scoped{prompts};
};

} // namespace

TEST_F(MediaTools, InspectsAnMkvWithTracksAndSubtitles)
{
    const QString dir = testenv::freshDir(QStringLiteral("media-inspect"));
    const QString file = makeRichMkv(dir);
    // The last argument is the duration to fall back on when the file yields none. It is 0 here,
    // so the 2 seconds expected below must come from the probe.
    const Inspection r = awaited(InspectFile(tool("ffprobe"), file, 0));
    ASSERT_TRUE(r.hasStreams);
    ASSERT_EQ(r.streams.size(), 5);
    QStringList types;
    for (int i = 0; i < r.streams.size(); ++i)
        types << r.streams.at(i).text("codec_type");
    EXPECT_EQ(types, (QStringList{QStringLiteral("video"), QStringLiteral("audio"), QStringLiteral("audio"),
                                  QStringLiteral("subtitle"), QStringLiteral("subtitle")}));
    // The ticks follow the dispositions given in makeRichMkv: the default video, the default audio
    // and the forced subtitle are on, the second audio and the plain subtitle are off.
    EXPECT_EQ(r.checked, (QList<bool>{true, true, false, false, true}));
    // The title is put together from index, type, language, track title and codec details. This
    // one is compared in full, the others by their start or end.
    EXPECT_EQ(r.streams.at(1).text("ShowTitle"), u"#1 audio: eng.English Stereo/aac (LC), 44100 Hz, stereo, fltp (default)");
    EXPECT_TRUE(r.streams.at(2).text("ShowTitle").startsWith(u"#2 audio: chi.国语/aac (LC), 44100 Hz, mono"));
    EXPECT_TRUE(r.streams.at(4).text("ShowTitle").startsWith(u"#4 subtitle: "));
    EXPECT_TRUE(r.streams.at(4).text("ShowTitle").endsWith(u" ass subtitle (forced)"));
    EXPECT_EQ(r.durationSeconds, 2);
    EXPECT_FALSE(r.isMp3);
}

TEST_F(MediaTools, InspectsATaggedMp3)
{
    const QString dir = testenv::freshDir(QStringLiteral("media-mp3"));
    const QString file = dir + QStringLiteral("/song.mp3");
    ASSERT_TRUE(ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=f=440:d=3"),
                        QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-metadata"), QStringLiteral("title=Song"),
                        QStringLiteral("-metadata"), QStringLiteral("artist=Band"), file}));
    const Inspection r = awaited(InspectFile(tool("ffprobe"), file, 0));
    ASSERT_TRUE(r.hasStreams);
    EXPECT_TRUE(r.isMp3);
    ASSERT_EQ(r.streams.size(), 1);
    EXPECT_EQ(r.checked, QList<bool>{true});
    EXPECT_EQ(r.durationSeconds, 3);
    // The track has neither language nor title, so nothing stands between "audio: " and the slash.
    // "Song" was set as a tag of the file, not of the stream.
    EXPECT_TRUE(r.streams.at(0).text("ShowTitle").startsWith(u"#0 audio: /mp3 "));
    EXPECT_TRUE(IsMediaFile(file));

    // Nothing can be probed in a file that does not exist, so the duration handed in, 9, has to
    // come back.
    const Inspection junk = awaited(InspectFile(tool("ffprobe"), dir + QStringLiteral("/missing.mkv"), 9));
    EXPECT_EQ(junk.durationSeconds, 9);
}

TEST_F(MediaTools, ConvertsABatchAndReportsAJunkFile)
{
    const QString dir = testenv::freshDir(QStringLiteral("media-batch"));
    // The names are chosen for their order: a plain text sort would put clip10 before clip2.
    const QStringList sources = {makeClip(dir, QStringLiteral("clip1.mp4"), QStringLiteral("1")),
                                 makeClip(dir, QStringLiteral("clip2.mp4"), QStringLiteral("0.6")),
                                 makeClip(dir, QStringLiteral("clip10.mp4"), QStringLiteral("1.5"))};
    EXPECT_EQ(ListMediaFilesInOrder(dir).join(u'|').toStdString(), sources.join(u'|').toStdString());  // natural order
    const Inspection r = awaited(InspectFile(tool("ffprobe"), sources.first(), 0));
    // Choices come from the first file alone, and the plan made from them is applied to all three.
    const ConversionChoices choices = choicesFor(r, QStringLiteral("X264_aac_srt"), QStringLiteral("mkv"));

    ConversionLog log;
    JsonNode results;
    // The run writes into log and results, which belong to the test and are shared by both runs
    // below.
    BatchConversion run(log, results);
    run.pageShowing = [] { return true; };
    QStringList captions;
    // Collects each caption, so the closing one can be checked after the run has ended.
    run.setCaption = [&](const QString &c) { captions << c; };
    BatchRequest req = checkedRequest(sources, sources.first(), choices);
    req.inspectedSeconds = r.durationSeconds;
    const BatchOutcome out = awaited(run.run(req));

    EXPECT_EQ(out.started, 3);
    EXPECT_EQ(out.failed, 0);
    EXPECT_TRUE(log.top().contains(QStringLiteral("经过检测, 本次转换过程视频全部顺利完成!")));
    // Looks at the command as logged: both streams are marked default and forced, the container is
    // given by name, and the output goes to Qvideo with the source's base name and the new
    // extension.
    EXPECT_TRUE(log.text().contains(QStringLiteral(" -disposition:v:0 default+forced -disposition:a:0 default+forced  -f matroska \"")
                                    + dir + QStringLiteral("/Qvideo/clip2.mkv\"")));
    EXPECT_EQ(captions.last(), u"Zorvik 转换结束, 共计文件:3: 失败转换:0");
    // In the same order as names. The tolerance of 0.15 allows for encoder padding: clip2 passes
    // between 0.45 and 0.75 seconds.
    const double expected[] = {1.0, 0.6, 1.5};
    const QStringList names = {QStringLiteral("clip1"), QStringLiteral("clip2"), QStringLiteral("clip10")};
    for (int i = 0; i < 3; ++i) {
        const QString output = QString(dir + QStringLiteral("/Qvideo/") + names[i] + QStringLiteral(".mkv"));
        SCOPED_TRACE(output.toStdString());
        // The record is the program's claim. The probe below checks the file itself, so neither
        // can hide a fault in the other.
        EXPECT_TRUE(recordOf(results, output).startsWith(QStringLiteral("转码完成度: 100%")));
        const JsonNode info = probe(output);
        EXPECT_NEAR(info.text("format/duration").toDouble(), expected[i], 0.15);
        // Stream 0 is the video and stream 1 the audio, in the order the plan selected them.
        EXPECT_EQ(info.integer("streams/0/disposition/default"), 1);
        EXPECT_EQ(info.integer("streams/0/disposition/forced"), 1);
        EXPECT_EQ(info.text("streams/1/codec_name"), u"aac");
        EXPECT_EQ(info.integer("streams/1/disposition/default"), 1);
    }

    // A second run finds the earlier results: the user is asked first; a junk file fails.
    QFile junk(dir + QStringLiteral("/junk.mkv"));
    junk.open(QIODevice::WriteOnly);
    // 4096 equal bytes have the name of a video but no container, so ffmpeg cannot read them.
    junk.write(QByteArray(4096, 'z'));
    junk.close();
    // The answer has to be queued before the run starts, because the question comes up inside it.
    prompts.queueYesNo(true);
    // Just the sources change. The selected file and the plan stay those of the first run, so
    // clip1 is converted once more and the junk file goes through the same plan.
    req.sources = {sources.first(), junk.fileName()};
    const BatchOutcome second = awaited(run.run(req));
    EXPECT_EQ(prompts.texts("ask").size(), 1);
    EXPECT_EQ(second.failed, 1);
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/Qvideo/clip2.mkv")));  // cleared after the question
    EXPECT_TRUE(log.text().contains(QStringLiteral("错误转换:")));
    EXPECT_EQ(prompts.texts("notice"), QStringList{QStringLiteral("失败转换:1 视频, 详细请查看日志!")});
    // clip1's output was cleared too, so its record must again report full completion.
    EXPECT_TRUE(recordOf(results, dir + QStringLiteral("/Qvideo/clip1.mkv")).startsWith(QStringLiteral("转码完成度: 100%")));
}

TEST_F(MediaTools, StopInTheMiddleLeavesNoPartialOutputAndNoChild)
{
    const QString dir = testenv::freshDir(QStringLiteral("media-stop"));
    // The middle clip is long and larger, and is encoded with X265, so its conversion is still
    // going on when the stop arrives. The short ones show what happens before and after it.
    const QStringList sources = {makeClip(dir, QStringLiteral("a.mp4"), QStringLiteral("0.5")),
                                 makeClip(dir, QStringLiteral("b.mp4"), QStringLiteral("60"), QStringLiteral("640x360")),
                                 makeClip(dir, QStringLiteral("c.mp4"), QStringLiteral("0.5"))};
    const Inspection r = awaited(InspectFile(tool("ffprobe"), sources.first(), 0));
    ConversionLog log;
    JsonNode results;
    BatchConversion run(log, results);
    StopToken stop;
    // The run holds a pointer to the token, so the token must stay alive until the task has ended.
    run.stop = &stop;
    BatchRequest req;
    req.ffmpeg = tool("ffmpeg");
    req.sources = sources;
    req.selected = sources.first();
    req.plan = ComposeConversionPlan(choicesFor(r, QStringLiteral("X265_aac_srt"), QStringLiteral("mkv")));
    // Kept in a variable instead of awaited at once, because the test has to act while the batch
    // is under way.
    auto task = run.run(req);
    // Stopped a while after the second file's ffmpeg started.
    ASSERT_TRUE(testenv::pumpUntil([&] { return log.text().contains(QStringLiteral("/b.mp4\" ")); }, 60000));
    // A condition that is never true turns this into a pause of 1.5 seconds during which events
    // are still handled. A plain sleep would stall the batch itself.
    testenv::pumpUntil([] { return false; }, 1500);
    stop.request();
    const BatchOutcome out = awaited(std::move(task), 30000);
    EXPECT_TRUE(out.stopped);
    // The first file was finished and the second was interrupted, and both have a record. The
    // third must never have been started.
    EXPECT_EQ(out.started, 2);
    EXPECT_EQ(results.size(), 2);
    EXPECT_TRUE(log.text().contains(QStringLiteral("你已经中止了转换过程.")));
    // The user asked for the stop, so no notice about failures may follow it.
    EXPECT_TRUE(prompts.texts("notice").isEmpty());
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/Qvideo/a.mkv")));
    // The interrupted file's partial output must be gone, while the finished one from before the
    // stop stays.
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/Qvideo/b.mkv")));
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/Qvideo/c.mkv")));
    // The output path names this very conversion, so an ffmpeg belonging to something else does
    // not count.
    EXPECT_FALSE(ffmpegRunsWith(dir + QStringLiteral("/Qvideo/b.mkv")));
}

// The thread that owns a batch keeps serving its event loop while ffmpeg converts.
TEST_F(MediaTools, TheEventLoopKeepsTurningWhileABatchConverts)
{
    const QString dir = testenv::freshDir(QStringLiteral("media-turning"));
    // 20 seconds at 10 frames a second make 200 frames of 1280x720, meant to keep X265 busy beyond
    // the two seconds of measurement.
    const QString source = makeClip(dir, QStringLiteral("long.mp4"), QStringLiteral("20"), QStringLiteral("1280x720"));
    const Inspection r = awaited(InspectFile(tool("ffprobe"), source, 0));
    ConversionLog log;
    JsonNode results;
    BatchConversion run(log, results);
    StopToken stop;
    run.stop = &stop;
    BatchRequest req = checkedRequest({source}, source, choicesFor(r, QStringLiteral("X265_aac_srt"), QStringLiteral("mkv")));
    req.singleMode = true;
    // Measured before the conversion starts. It gives the gaps this machine shows at rest, against
    // which the busy loop is compared.
    const std::unique_ptr<testenv::LoopWatch> idle = testenv::idleLoop();
    auto task = run.run(req);
    ASSERT_TRUE(testenv::pumpUntil([&] { return log.text().contains(QStringLiteral("/long.mp4\" ")); }, 30000));

    QElapsedTimer converting;
    converting.start();
    testenv::LoopWatch watch;
    // Keeps the loop turning for two seconds while the watch records the gaps between its turns.
    testenv::pumpUntil([] { return false; }, 2000);
    watch.stop();
    // Taken before the stop is requested, since stopping also ends the file's conversion. A record
    // would mean the file was already done, and the measurement would then say little.
    const bool stillRunning = results.isEmpty();
    stop.request();
    // The task is brought to its end before any expectation is looked at, so no conversion is left
    // running behind a failure.
    const BatchOutcome out = awaited(std::move(task), 30000);
    EXPECT_TRUE(stillRunning) << "the conversion ended before the measurement did";
    EXPECT_GE(converting.elapsed(), 1500);
    EXPECT_LOOP_KEPT_TURNING(watch, *idle);
    std::printf("longest gap %lld ms (idle %lld), 95%% %lld ms (idle %lld)\n", watch.longestGapMs(),
                idle->longestGapMs(), watch.percentileGapMs(0.95), idle->percentileGapMs(0.95));
    EXPECT_TRUE(out.stopped);
    EXPECT_TRUE(log.text().contains(QStringLiteral("你已经中止了转换过程.")));
}

TEST_F(MediaTools, AudioOnlyFormatsGiveOneStreamAtTheExpectedRate)
{
    const QString dir = testenv::freshDir(QStringLiteral("media-audio"));
    const QString file = makeRichMkv(dir);
    const Inspection r = awaited(InspectFile(tool("ffprobe"), file, 0));
    // The source's audio is 44.1 kHz: each record says the rate the file got, and when it
    // is not the one asked for.
    struct Case { const char16_t *format; const char *ext; const char *codec; int rate; const char *said; };
    // Opus works at 48 kHz at most and AAC at 96 kHz, so a request for 192 kHz ends lower and the
    // record must say why. FLAC can hold 192 kHz, so its line has no such remark.
    const Case cases[] = {
        {u"mp3-48khz", "mp3", "mp3", 48000, "音频变化: 音频#1: 采样率 44100→48000 Hz"},
        {u"webm-192khz", "webm", "opus", 48000, "音频变化: 音频#1: 采样率 44100→48000 Hz (要求 192000 Hz, 编码器不支持)"},
        {u"m4a-48khz", "m4a", "aac", 48000, "音频变化: 音频#1: 采样率 44100→48000 Hz"},
        {u"flac-48khz", "flac", "flac", 48000, "音频变化: 音频#1: 采样率 44100→48000 Hz"},
        {u"m4a-192khz", "m4a", "aac", 96000, "音频变化: 音频#1: 采样率 44100→96000 Hz (要求 192000 Hz, 编码器不支持)"},
        {u"flac-192khz", "flac", "flac", 192000, "音频变化: 音频#1: 采样率 44100→192000 Hz"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.format).toStdString());
        // A fresh log, result tree and run for each case, so that exactly one record is expected
        // and its name is this case's output.
        ConversionLog log;
        JsonNode results;
        BatchConversion run(log, results);
        BatchRequest req = checkedRequest({file}, file, choicesFor(r, QStringLiteral("首选"), QString::fromUtf16(c.format)));
        req.singleMode = true;
        const BatchOutcome out = awaited(run.run(req));
        EXPECT_EQ(out.failed, 0) << log.text().toStdString();
        ASSERT_EQ(results.size(), 1);
        const QString output = results.nameAt(0);
        const QString record = results.at(0).toString();
        EXPECT_TRUE(record.startsWith(QStringLiteral("转码完成度: 100%")));
        // Compared at the very end: the plain mp3 sentence is also the beginning of the webm one,
        // and a search anywhere would not notice an unwanted remark behind it.
        EXPECT_TRUE(record.endsWith(u", " + QString::fromUtf8(c.said))) << record.toStdString();
        EXPECT_TRUE(log.lines().contains(QString::fromUtf8(c.said)));
        EXPECT_TRUE(output.endsWith(u'.' + QLatin1String(c.ext)));
        const JsonNode info = probe(output);
        // The source has five streams, so a single one in the output shows that video, subtitles
        // and the second audio were left out. A missing list counts as 0.
        ASSERT_EQ(info.find("streams") ? info.find("streams")->size() : 0, 1);
        EXPECT_EQ(info.text("streams/0/codec_name"), QLatin1String(c.codec));
        EXPECT_EQ(info.text("streams/0/sample_rate").toInt(), c.rate);
        // Two cases end in m4a and two in flac. Removing each output keeps a later case from being
        // judged by an earlier case's file.
        QFile::remove(output);
    }
}

TEST_F(MediaTools, TruncatedSourcesFailWithTheirReason)
{
    const QString dir = testenv::freshDir(QStringLiteral("media-truncated"));
    // The names contain spaces, so the paths also pass through the command as single arguments.
    const QString whole = makeClip(dir, QStringLiteral("a whole.mkv"), QStringLiteral("4"));
    // A cut mkv makes ffmpeg say "File ended prematurely"; a cut mp4 (index first) says nothing.
    const QString mkv = truncatedCopy(whole, QStringLiteral("b cut.mkv"), 0.5);
    const QString mp4 = truncatedCopy(makeClip(dir, QStringLiteral("full.mp4"), QStringLiteral("4")), QStringLiteral("c cut.mp4"), 0.5);
    // Only needed to make the cut copy. Afterwards the folder holds just the three sources.
    QFile::remove(dir + QStringLiteral("/full.mp4"));
    const Inspection r = awaited(InspectFile(tool("ffprobe"), whole, 0));

    ConversionLog log;
    JsonNode results;
    BatchConversion run(log, results);
    BatchRequest req =
        checkedRequest({whole, mkv, mp4}, whole, choicesFor(r, QStringLiteral("X264_aac_srt"), QStringLiteral("mkv")));
    req.inspectedSeconds = r.durationSeconds;
    const BatchOutcome out = awaited(run.run(req));

    EXPECT_EQ(out.started, 3);
    EXPECT_EQ(out.failed, 2);
    EXPECT_TRUE(recordOf(results, dir + QStringLiteral("/Qvideo/a whole.mkv")).startsWith(QStringLiteral("转码完成度: 100%")));
    // The mkv is recognised by ffmpeg's own message. For the mp4 the lengths have to be compared:
    // its index still promises 4 seconds while the result is shorter, and the record quotes the
    // source's length.
    const struct { const char *output; const char *said; } cases[] = {
        {"/Qvideo/b cut.mkv", "File ended prematurely"},
        {"/Qvideo/c cut.mkv", " 秒, 源文件时长 4."},
    };
    for (const auto &c : cases) {
        const QString record = recordOf(results, dir + QString::fromUtf8(c.output));
        SCOPED_TRACE(record.toStdString());
        // An output file exists in such a case, so the record must call the conversion incomplete
        // and may not claim 100% anywhere.
        EXPECT_TRUE(record.startsWith(QStringLiteral("转换不完整: ")));
        EXPECT_TRUE(record.contains(QString::fromUtf8(c.said)));
        EXPECT_FALSE(record.contains(QStringLiteral("100%")));
    }
    EXPECT_TRUE(log.text().contains(QStringLiteral("错误转换:")));
}

TEST_F(MediaTools, EachFileWhoseAudioChangesSaysSo)
{
    const QString dir = testenv::freshDir(QStringLiteral("media-channels"));
    // The selected file is mono, so the run asks one channel of every file.
    const QString mono = makeClip(dir, QStringLiteral("a mono.mkv"), QStringLiteral("1"), QStringLiteral("160x120"), 1);
    const QString stereo = makeClip(dir, QStringLiteral("b stereo.mkv"), QStringLiteral("1"));
    const Inspection r = awaited(InspectFile(tool("ffprobe"), mono, 0));
    ConversionLog log;
    JsonNode results;
    BatchConversion run(log, results);
    const BatchRequest req =
        checkedRequest({mono, stereo}, mono, choicesFor(r, QStringLiteral("X264_aac_srt"), QStringLiteral("mkv")));
    // The rest of the test makes sense only with a plan for one channel, so it stops here
    // otherwise.
    ASSERT_EQ(req.plan.channels, 1);
    const BatchOutcome out = awaited(run.run(req));
    EXPECT_EQ(out.failed, 0) << log.text().toStdString();

    const QString monoSaid = QStringLiteral("音频变化: 音频#1: 采样率 44100→48000 Hz");
    const QString stereoSaid = QStringLiteral("音频变化: 音频#1: 声道 2→1, 采样率 44100→48000 Hz");
    // Skips the first two parts separated by a comma and a space and keeps all the rest. The
    // stereo sentence contains such a separator itself and still comes back whole, as no end is
    // given.
    EXPECT_EQ(recordOf(results, dir + QStringLiteral("/Qvideo/a mono.mkv")).section(QStringLiteral(", "), 2), monoSaid);
    EXPECT_EQ(recordOf(results, dir + QStringLiteral("/Qvideo/b stereo.mkv")).section(QStringLiteral(", "), 2), stereoSaid);
    EXPECT_TRUE(log.lines().contains(monoSaid));
    EXPECT_TRUE(log.lines().contains(stereoSaid));
    // Stream 1 is the audio behind the video. This confirms in the file what the record says about
    // 2 channels becoming 1.
    EXPECT_EQ(probe(dir + QStringLiteral("/Qvideo/b stereo.mkv")).integer("streams/1/channels"), 1);
}

TEST_F(MediaTools, ConsoleScriptRunsInTheTerminal)
{
    const QString dir = testenv::freshDir(QStringLiteral("media-console"));
    // The apostrophe would end a single-quoted string in a shell, so this name shows whether the
    // generated script quotes its paths properly.
    const QString source = makeClip(dir, QStringLiteral("it's a clip.mp4"), QStringLiteral("0.5"));
    // A stand-in terminal: records its arguments and runs the script it was given.
    const QString terminal = dir + QStringLiteral("/terminal.sh");
    QFile t(terminal);
    t.open(QIODevice::WriteOnly);
    // Writes one argument per line, runs the second argument with sh and creates "done" as the
    // last step, so that file signals that the conversion is over. Each %1 becomes the folder,
    // while the %s for printf is no place marker and stays.
    t.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1/argv.txt'\nsh \"$2\" </dev/null > '%1/ran.txt' 2>&1\ntouch '%1/done'\n")
                .arg(dir).toUtf8());
    t.close();
    // The script is started as a program, so it needs the execute bit.
    t.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Set before the run, which looks up the terminal through it, and removed right after so that
    // later tests in this process do not pick up the script.
    qputenv("TERMINAL", terminal.toUtf8());
    const Inspection r = awaited(InspectFile(tool("ffprobe"), source, 0));
    ConversionLog log;
    JsonNode results;
    BatchConversion run(log, results);
    BatchRequest req;
    req.ffmpeg = tool("ffmpeg");
    req.sources = {source};
    req.selected = source;
    req.consoleScript = true;
    req.scriptFolder = dir;
    req.plan = ComposeConversionPlan(choicesFor(r, QStringLiteral("X264_aac_srt"), QStringLiteral("mkv")));
    const BatchOutcome out = awaited(run.run(req));
    qunsetenv("TERMINAL");
    ASSERT_EQ(out.scriptPath, dir + QStringLiteral("/files.sh"));
    // Qt reports further bits for the current user, so the comparison is limited to these. The
    // owner may do everything and neither group nor others may read the script.
    EXPECT_EQ(QFileInfo(out.scriptPath).permissions() & (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ReadOther),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The converting happens in the terminal, outside the batch, so the batch has no results to
    // sum up.
    EXPECT_FALSE(out.summarised);
    // Waits up to 600 times 100 ms, one minute. Sleeping is fine here because the terminal is a
    // process of its own and needs nothing from this event loop.
    for (int i = 0; i < 600 && !QFileInfo::exists(dir + QStringLiteral("/done")); ++i)
        QThread::msleep(100);
    QFile argv(dir + QStringLiteral("/argv.txt"));
    ASSERT_TRUE(argv.open(QIODevice::ReadOnly));
    EXPECT_EQ(argv.readAll(), (QStringLiteral("-e\n") + out.scriptPath + u'\n').toUtf8());
    // QFileInfo gives size 0 for a missing file, so this proves both that the output exists and
    // that something was written.
    EXPECT_GT(QFileInfo(dir + QStringLiteral("/Qvideo/it's a clip.mkv")).size(), 0);
}
