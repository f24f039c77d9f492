// Stream unpacking, cue split and time cut against the real ffmpeg and ffprobe, on lavfi
// fixtures made by the tests.
#include "common/util/fileutil.h"
#include "common/json/jsontree.h"
#include "media/cuesplit.h"
#include "media/ffmpegstep.h"
#include "media/streamunpack.h"
#include "media/timecut.h"
#include "support/testenv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace media;

namespace {

// Searches PATH and returns an empty string when the program isn't there; SetUp relies on that to
// skip the tests.
QString tool(const char *name)
{
    return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

// The value of a job's task, serving the event loop meanwhile.
template <typename T>
T awaited(QCoro::Task<T> task, int ms = 120000)
{
    // An empty optional means the time ran out. The helper then records a failure but still
    // returns a default-built T, so the test goes on with an empty outcome and T must be default
    // constructible.
    std::optional<T> value = testenv::awaitTask(std::move(task), ms);
    EXPECT_TRUE(value.has_value()) << "the job did not finish in time";
    return value.value_or(T{});
}

QString S(const char *text)
{
    // Decoding as UTF-8 lets the Chinese and Cyrillic literals in the expectations compare
    // correctly with file names and messages; a Latin-1 conversion would garble them.
    return QString::fromUtf8(text);
}

// Runs a program quietly; its merged output, and whether it exited with 0.
bool runTool(const char *name, const QStringList &args, QByteArray *output = nullptr)
{
    QProcess p;
    // Callers that pass output parse it or count its bytes, so stderr has to stay out of it: one
    // log line mixed into the PCM would change the measured length.
    p.setProcessChannelMode(name == QByteArrayView("ffprobe") || output ? QProcess::SeparateChannels
                                                                          : QProcess::MergedChannels);
    p.start(tool(name), args);
    // waitForFinished also returns false when the program can't be started or runs past two
    // minutes. The exit status is checked before the code because the code means nothing after a
    // crash.
    const bool ok = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (output)
        *output = p.readAllStandardOutput();
    if (!ok)
        ADD_FAILURE() << name << ' ' << args.join(u' ').toStdString() << '\n' << p.readAllStandardError().toStdString();
    return ok;
}

bool ffmpeg(const QStringList &args)
{
    // With -nostdin ffmpeg doesn't wait for keys from the terminal, and -y overwrites an existing
    // file without the prompt that would otherwise come up.
    return runTool("ffmpeg", QStringList{S("-nostdin"), S("-y"), S("-v"), S("error")} + args);
}

// Container duration by ffprobe; -1 when unreadable.
double probedSeconds(const QString &path)
{
    QByteArray out;
    QProcess p;
    p.start(tool("ffprobe"), {S("-v"), S("error"), S("-show_entries"), S("format=duration"), S("-of"),
                              S("default=nw=1:nk=1"), path});
    p.waitForFinished(60000);
    bool ok = false;
    const double s = p.readAllStandardOutput().trimmed().toDouble(&ok);
    return ok && p.exitCode() == 0 ? s : -1;
}

// Seconds of audio the file really holds: decoded to 8 kHz mono 16-bit and counted.
double decodedSeconds(const QString &path)
{
    QByteArray pcm;
    if (!runTool("ffmpeg", {S("-nostdin"), S("-v"), S("error"), S("-i"), path, S("-f"), S("s16le"), S("-ac"), S("1"),
                            S("-ar"), S("8000"), S("-")},
                 &pcm))
        return -1;
    // 8000 samples a second at 2 bytes each make 16000 bytes a second, so 32000 bytes count as 2.0
    // s. This measures the audio itself, whatever duration the header states.
    return pcm.size() / 16000.0;
}

QByteArray sha1(const QString &path)
{
    // Hashes the whole content, so comparing values from before and after a job shows whether the
    // source was changed.
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1);
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    // ASSERT_TRUE needs a function returning void, and on failure it leaves just this helper, not
    // the calling test. The file is flushed and closed when f goes out of scope, so ffmpeg can
    // read it straight after the call.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// An mkv with h264, two AAC tracks, an ASS and a subrip subtitle.
QString makeRichMkv(const QString &dir, const QString &name = S("rich.mkv"))
{
    writeBytes(dir + S("/a.srt"), "1\n00:00:00,000 --> 00:00:01,000\nhello\n\n");
    // Two styles with names of their own, Main and Top, give the restyling something to replace:
    // the restyled files are expected to hold Default and Default2 instead.
    writeBytes(dir + S("/b.ass"),
               "[Script Info]\nScriptType: v4.00+\nPlayResX: 384\nPlayResY: 288\n\n[V4+ Styles]\n"
               "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
               "Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, "
               "MarginL, MarginR, MarginV, Encoding\n"
               "Style: Main,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,2,2,10,10,10,1\n"
               "Style: Top,Arial,16,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,2,8,10,10,10,1\n\n"
               "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
               "Dialogue: 0,0:00:00.00,0:00:01.00,Main,,0,0,0,,{\\b1}hi\n");
    const QString path = dir + u'/' + name;
    // Inputs 0 to 4 are the picture, two tones, the ASS and the subrip file. Without the explicit
    // maps ffmpeg would pick one stream per type. Their order fixes the numbers the tests expect:
    // the ASS is S0 and the subrip S1. The tones become AAC and AC-3, so the two audio streams
    // need different file types, and copying the subtitles keeps their formats distinct.
    ffmpeg({S("-f"), S("lavfi"), S("-i"), S("testsrc2=size=160x120:rate=10:duration=2"), S("-f"), S("lavfi"), S("-i"),
            S("sine=f=440:d=2"), S("-f"), S("lavfi"), S("-i"), S("sine=f=660:d=2"), S("-i"), dir + S("/b.ass"), S("-i"),
            dir + S("/a.srt"), S("-map"), S("0"), S("-map"), S("1"), S("-map"), S("2"), S("-map"), S("3"), S("-map"),
            S("4"), S("-c:v"), S("libx264"), S("-preset"), S("ultrafast"), S("-c:a:0"), S("aac"), S("-c:a:1"),
            S("ac3"), S("-c:s"), S("copy"), path});
    return path;
}

class MediaUnpack : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // GTEST_SKIP in SetUp also keeps the test body from running, so a machine without the
        // tools reports skipped tests rather than failures.
        if (tool("ffmpeg").isEmpty() || tool("ffprobe").isEmpty())
            GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    }
    UnpackRequest request(const QString &source, bool subtitlesOnly, bool restyle)
    {
        // Fills in the tool paths so that a test states just its source and the two switches that
        // decide what is unpacked.
        UnpackRequest r;
        r.ffmpeg = tool("ffmpeg");
        r.ffprobe = tool("ffprobe");
        r.source = source;
        r.subtitlesOnly = subtitlesOnly;
        r.restyleAss = restyle;
        return r;
    }
};

} // namespace

TEST_F(MediaUnpack, DefaultsWriteRestyledSubtitlesOnly)
{
    const QString dir = testenv::freshDir(S("unpack-defaults"));
    const QString source = makeRichMkv(dir);
    StreamUnpack unpack;
    const UnpackOutcome out = awaited(unpack.run(request(source, true, true)));
    ASSERT_TRUE(out.notice.isEmpty()) << out.notice.toStdString();
    // The output folder sits beside the source and takes its name without the extension: rich.mkv
    // gives rich.
    EXPECT_EQ(out.folder, dir + S("/rich"));
    EXPECT_TRUE(out.failed.isEmpty()) << out.failed.join(u' ').toStdString();
    QStringList files = QDir(out.folder).entryList(QDir::Files);
    files.sort();
    // Both subtitle streams are expected as .ass and as .srt, whatever their format in the mkv.
    // With five restyled heights per stream that makes 4 + 2 * 5 = 14 files.
    QStringList expected{S("S0.ass"), S("S0.srt"), S("S1.ass"), S("S1.srt")};
    for (int s = 0; s < 2; ++s)
        for (const char *w : {"360P", "720P", "1080P", "2160P", "4320P"})
            expected << QStringLiteral("S%1-%2.ass").arg(s).arg(QLatin1String(w));
    expected.sort();
    // Both lists are sorted, so the comparison doesn't depend on directory order. Comparing the
    // full list also catches leftovers, and video or audio files written despite subtitlesOnly.
    EXPECT_EQ(files, expected);

    const QString restyled = ReadTextFile(out.folder + S("/S0-1080P.ass"));
    // The script resolution has to match the height in the file name, here 1920x1080, because a
    // player scales font sizes against PlayResX and PlayResY.
    EXPECT_TRUE(restyled.contains(S("PlayResX: 1920\n")));
    EXPECT_TRUE(restyled.contains(S("PlayResY: 1080\n")));
    EXPECT_TRUE(restyled.contains(S("Style: Default,Microsoft YaHei,48,")));
    EXPECT_TRUE(restyled.contains(S("Style: Default2,Microsoft YaHei,48,")));
    EXPECT_TRUE(restyled.contains(S("[Events]")));
    // Font size grows with the height: 48 at 1080 becomes 48 * 4320 / 1080 = 192. Checking S1 here
    // also covers a stream that started as subrip and had no styles of its own.
    EXPECT_TRUE(ReadTextFile(out.folder + S("/S1-4320P.ass")).contains(S("Style: Default2,Microsoft YaHei,192,")));
    EXPECT_TRUE(out.log.join(u'\n').contains(S("改变样式成功")));
}

TEST_F(MediaUnpack, AllStreamsGetContainersThatFitAndDecode)
{
    const QString dir = testenv::freshDir(S("unpack-all"));
    // The inner dot checks that just the last suffix is cut off for the folder name, giving
    // two.dots and not two.
    const QString source = makeRichMkv(dir, S("two.dots.mkv"));
    const QByteArray before = sha1(source);
    StreamUnpack unpack;
    const UnpackOutcome first = awaited(unpack.run(request(source, false, false)));
    ASSERT_TRUE(first.notice.isEmpty()) << first.notice.toStdString();
    EXPECT_EQ(first.folder, dir + S("/two.dots"));
    EXPECT_TRUE(first.failed.isEmpty()) << first.log.join(u'\n').toStdString();
    // The file type follows the codec: h264 goes into mp4, AAC into m4a, AC-3 into its own raw
    // file. With restyling off the subtitles keep their formats, hence S0.ass and S1.srt.
    for (const char *name : {"V0.mp4", "A0.m4a", "A1.ac3", "S0.ass", "S1.srt"})
        EXPECT_GT(QFileInfo(first.folder + u'/' + QLatin1String(name)).size(), 0) << name;
    // A non-empty file could still be unplayable, so the audio is decoded and its length measured.
    // The 0.1 s tolerance leaves room for codec frames, which hold a fixed number of samples and
    // pad the end.
    for (const char *name : {"A0.m4a", "A1.ac3"})
        EXPECT_NEAR(decodedSeconds(first.folder + u'/' + QLatin1String(name)), 2.0, 0.1) << name;
    EXPECT_EQ(sha1(source), before);

    // A second run empties its own folder and uses it again.
    writeBytes(first.folder + S("/S9.srt"), "stale");
    // Uses the same StreamUnpack object again, so a finished run must not leave state behind that
    // blocks the next one.
    const UnpackOutcome second = awaited(unpack.run(request(source, false, false)));
    EXPECT_EQ(second.folder, first.folder);
    EXPECT_FALSE(QFileInfo::exists(first.folder + S("/S9.srt")));
    EXPECT_TRUE(QFileInfo::exists(first.folder + S("/A1.ac3")));
}

TEST_F(MediaUnpack, RefusalsLeaveTheSourceAlone)
{
    const QString dir = testenv::freshDir(S("unpack-refused"));
    const QString rich = makeRichMkv(dir);
    // Without an extension to remove, the folder name would be the same path as the source file
    // itself. The run therefore has to refuse, and the checks below make sure the file is neither
    // replaced by a folder nor changed.
    const QString bare = dir + S("/bare");
    ASSERT_TRUE(QFile::copy(rich, bare));
    StreamUnpack unpack;
    const UnpackOutcome noExt = awaited(unpack.run(request(bare, true, true)));
    EXPECT_FALSE(noExt.notice.isEmpty());
    EXPECT_TRUE(QFileInfo(bare).isFile());
    EXPECT_EQ(sha1(bare), sha1(rich));

    const QString plain = dir + S("/plain.mp4");
    // A file with sound but no subtitles, asked for subtitles only, leaves nothing to extract. The
    // exact notice is expected, and no empty folder may remain.
    ffmpeg({S("-f"), S("lavfi"), S("-i"), S("sine=d=1"), S("-c:a"), S("aac"), plain});
    const UnpackOutcome none = awaited(unpack.run(request(plain, true, true)));
    EXPECT_EQ(none.notice, S("可能文件不存在字幕资源!"));
    EXPECT_FALSE(QFileInfo::exists(dir + S("/plain")));
}

TEST_F(MediaUnpack, StopInterruptsSoTheMp4StaysReadable)
{
    const QString dir = testenv::freshDir(S("unpack-stop"));
    const QString out = dir + S("/endless.mp4");
    StopToken stop;
    FfmpegStep step;
    // The step holds a pointer to the token, so the token must outlive the run; it is declared
    // before the step and so destroyed after it.
    step.stop = &stop;
    int progress = 0;
    // Waiting for the second progress line makes sure encoding is under way before the stop. The
    // lambda captures locals by reference, which holds because awaited returns before they go out
    // of scope.
    step.onLine = [&progress, &stop](const QString &line) {
        if (line.startsWith(S("frame=")) && ++progress >= 2)
            stop.request();
    };
    // The source has no duration, so nothing but the stop ends this run, and -re holds it to real
    // time. The log level is left at its default because -v error would hide the frame= lines that
    // onLine waits for.
    const StepResult r = awaited(step.run(tool("ffmpeg"), {S("-nostdin"), S("-y"), S("-hide_banner"), S("-re"), S("-f"),
                                                           S("lavfi"), S("-i"), S("testsrc2=size=160x120:rate=10"), S("-c:v"),
                                                           S("libx264"), S("-preset"), S("ultrafast"), out}));
    EXPECT_TRUE(r.stopped);
    // An mp4 normally gets its index when ffmpeg closes the file. A killed process would leave it
    // unreadable and give -1 here, so a positive duration shows that ffmpeg was asked to end and
    // had time to finish.
    EXPECT_GT(probedSeconds(out), 0.0) << r.output.toStdString();
}

namespace {

// GBK bytes of the names used below.
const QByteArray kZhongWen("\xD6\xD0\xCE\xC4");   // 中文
const QByteArray kCeShi("\xB2\xE2\xCA\xD4");      // 测试
const QByteArray kGeShou("\xB8\xE8\xCA\xD6");     // 歌手

} // namespace

TEST_F(MediaUnpack, GbkCueSplitsAFlacAlbumIntoNamedTracks)
{
    // The percent sign and the space go into every path of this test. Some ffmpeg muxers read a
    // percent sign in an output name as a number pattern, so such a folder shows whether paths are
    // passed on literally.
    const QString dir = testenv::freshDir(S("100% Hits"));
    const QString album = dir + S("/album.flac");
    ffmpeg({S("-f"), S("lavfi"), S("-i"), S("sine=f=440:d=10:sample_rate=44100"), S("-c:a"), S("flac"), album});
    // Tracks 1 and 3 share a title, so the number in front must keep their files apart. No track
    // has a PERFORMER, so the one of the album has to end up in the names. The titles are raw GBK
    // bytes with no encoding stated, which the splitter has to recognise.
    const QByteArray cue = "PERFORMER \"" + kGeShou + "\"\r\nTITLE \"Soundtrack\"\r\nFILE \"album.flac\" WAVE\r\n"
                           "  TRACK 01 AUDIO\r\n    TITLE \"" + kZhongWen + "\"\r\n    INDEX 01 00:00:00\r\n"
                           "  TRACK 02 AUDIO\r\n    TITLE \"" + kCeShi + "\"\r\n    INDEX 01 00:02:00\r\n"
                           "  TRACK 03 AUDIO\r\n    TITLE \"" + kZhongWen + "\"\r\n    INDEX 01 00:05:00\r\n";
    writeBytes(dir + S("/album.cue"), cue);

    CueSplitRequest req;
    req.ffmpeg = tool("ffmpeg");
    req.cuePath = dir + S("/album.cue");
    req.reportPath = dir + S("/report.txt");
    CueSplit split;
    const CueSplitOutcome out = awaited(split.run(req));
    ASSERT_TRUE(out.notice.isEmpty()) << out.notice.toStdString();
    ASSERT_TRUE(out.diagnosticText.isEmpty()) << out.diagnosticText.toStdString();
    const QStringList expected{dir + S("/Qvideo/01 中文-歌手.flac"), dir + S("/Qvideo/02 测试-歌手.flac"),
                               dir + S("/Qvideo/03 中文-歌手.flac")};
    EXPECT_EQ(out.written, expected);
    // INDEX times are minutes:seconds:frames, so the tracks start at 0, 2 and 5 s. Each piece runs
    // to the next start and the last to the end of the 10 s album: 2, 3 and 5 s.
    const double lengths[] = {2, 3, 5};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(probedSeconds(expected[i]), lengths[i], 0.01) << i;   // what the header says
        EXPECT_NEAR(decodedSeconds(expected[i]), lengths[i], 0.01) << i;  // what the file holds
    }
    // Hidden entries are listed too, so a temporary file left in the folder would make the count
    // differ from 3.
    EXPECT_EQ(QDir(dir + S("/Qvideo")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 3);
    EXPECT_TRUE(ReadTextFile(req.reportPath).contains(S("最终转名数据:")));

    // Cut again: the earlier tracks stay, the new ones get free names.
    const CueSplitOutcome again = awaited(split.run(req));
    ASSERT_EQ(again.written.size(), 3);
    // The counter goes in front of the extension, so the new file keeps its type.
    EXPECT_EQ(again.written[0], dir + S("/Qvideo/01 中文-歌手 (2).flac"));
    EXPECT_TRUE(QFileInfo::exists(expected[0]));
}

TEST_F(MediaUnpack, CopyCueSkipsThePregapPiece)
{
    const QString dir = testenv::freshDir(S("cue-wav"));
    ffmpeg({S("-f"), S("lavfi"), S("-i"), S("sine=d=6"), S("-c:a"), S("pcm_s16le"), dir + S("/a.wav")});
    // Track 1 has its INDEX 00 at 0 s and its INDEX 01 at 1 s, so the first second is pregap and
    // must not become a file. The values are unquoted, and track 2 names no performer, yet its
    // file is expected to end in -P like that of track 1.
    writeBytes(dir + S("/a.cue"), "FILE \"a.wav\" WAVE\nTRACK 01 AUDIO\nTITLE One\nPERFORMER P\nINDEX 00 00:00:00\n"
                                  "INDEX 01 00:01:00\nTRACK 02 AUDIO\nTITLE Two\nINDEX 01 00:04:00\n");
    CueSplitRequest req;
    req.ffmpeg = tool("ffmpeg");
    req.cuePath = dir + S("/a.cue");
    // The temporary CueSplit lives until the end of the full expression. That is long enough, as
    // awaited returns only after the task is done or the time is up.
    const CueSplitOutcome out = awaited(CueSplit().run(req));
    ASSERT_EQ(out.written, (QStringList{dir + S("/Qvideo/01 One-P.wav"), dir + S("/Qvideo/02 Two-P.wav")}));
    // Track 1 runs from its INDEX 01 at 1 s to 4 s, track 2 from 4 s to the end at 6 s. Counting
    // the pregap in would give 4 s for the first.
    EXPECT_NEAR(probedSeconds(out.written[0]), 3.0, 0.05);
    EXPECT_NEAR(probedSeconds(out.written[1]), 2.0, 0.05);
}

// PCM pieces are cut at the sample the cue names; the sheet is in cp1251 without a mark.
TEST_F(MediaUnpack, WavCueCutsAtTheCueSamplesAndKeepsCyrillicNames)
{
    const QString dir = testenv::freshDir(S("cue-wav-exact"));
    const QString album = dir + S("/album.wav");
    ffmpeg({S("-f"), S("lavfi"), S("-i"), S("sine=f=440:d=8:sample_rate=44100"), S("-ac"), S("2"), S("-c:a"),
            S("pcm_s24le"), album});
    // Both later starts fall inside a second, so a cut rounded to seconds would show. With 75 cue
    // frames a second, 00:02:37 is 2 * 75 + 37 = 187 frames and 00:05:11 is 5 * 75 + 11 = 386.
    writeBytes(dir + S("/album.cue"),
               "PERFORMER \"\xCA\xE8\xED\xEE\"\r\nFILE \"album.wav\" WAVE\r\n"
               "  TRACK 01 AUDIO\r\n    TITLE \"\xC3\xF0\xF3\xEF\xEF\xE0 \xEA\xF0\xEE\xE2\xE8\"\r\n    INDEX 01 00:00:00\r\n"
               "  TRACK 02 AUDIO\r\n    TITLE \"\xCB\xE5\xF2\xEE\"\r\n    INDEX 01 00:02:37\r\n"
               "  TRACK 03 AUDIO\r\n    TITLE \"\xC7\xE2\xE5\xE7\xE4\xE0\"\r\n    INDEX 01 00:05:11\r\n");
    CueSplitRequest req;
    req.ffmpeg = tool("ffmpeg");
    req.ffprobe = tool("ffprobe");
    req.cuePath = dir + S("/album.cue");
    const CueSplitOutcome out = awaited(CueSplit().run(req));
    ASSERT_TRUE(out.notice.isEmpty()) << out.notice.toStdString();
    // The sheet carries no byte order mark, so the encoding has to be worked out from the bytes. A
    // wrong choice would also garble the names expected below.
    EXPECT_EQ(out.encoding, S("CP1251"));
    EXPECT_TRUE(out.warning.isEmpty());
    ASSERT_EQ(out.written, (QStringList{dir + S("/Qvideo/01 Группа крови-Кино.wav"), dir + S("/Qvideo/02 Лето-Кино.wav"),
                                        dir + S("/Qvideo/03 Звезда-Кино.wav")}));

    // 588 samples a cue frame at 44.1 kHz: the pieces start at frames 0, 187 and 386.
    const qint64 bounds[] = {0, 187 * 588, 386 * 588, 8 * 44100};
    QByteArray joined;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        QByteArray json;
        ASSERT_TRUE(runTool("ffprobe", {S("-v"), S("error"), S("-show_entries"), S("stream=codec_name,duration_ts"), S("-of"),
                                        S("json"), out.written[i]},
                            &json));
        const JsonNode info = JsonNode::fromJson(json.toStdString());
        EXPECT_EQ(info.text("streams/0/codec_name"), S("pcm_s24le"));
        // For WAV the stream's time base is one sample, so duration_ts counts samples. The first
        // piece should have 187 * 588 = 109956, the second (386 - 187) * 588 = 117012.
        EXPECT_NEAR(double(info.integer("streams/0/duration_ts")), double(bounds[i + 1] - bounds[i]), 1.0);
        QByteArray pcm;
        ASSERT_TRUE(runTool("ffmpeg", {S("-nostdin"), S("-v"), S("error"), S("-i"), out.written[i], S("-f"), S("s24le"), S("-")}, &pcm));
        // The pieces are appended in track order as raw 24-bit samples, without their headers, so
        // they can be compared with the decoded album.
        joined += pcm;
    }
    QByteArray whole;
    ASSERT_TRUE(runTool("ffmpeg", {S("-nostdin"), S("-v"), S("error"), S("-i"), album, S("-f"), S("s24le"), S("-")}, &whole));
    // Byte equality shows that no sample is lost or repeated at a cut, which the one-sample
    // tolerance above could let through. EXPECT_TRUE with the sizes keeps gtest from printing
    // megabytes of PCM on a mismatch.
    EXPECT_TRUE(joined == whole) << joined.size() << " bytes of pieces, " << whole.size() << " of the album";
}

TEST_F(MediaUnpack, CueRefusalsAndDiagnostics)
{
    const QString dir = testenv::freshDir(S("cue-bad"));
    // A sheet that spreads its tracks over two audio files is expected to be refused with a
    // notice.
    writeBytes(dir + S("/two.cue"), "FILE \"a.flac\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                                    "FILE \"b.flac\" WAVE\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n");
    writeBytes(dir + S("/missing.cue"), "FILE \"nothere.flac\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                                        "TRACK 02 AUDIO\nINDEX 01 00:01:00\n");
    CueSplitRequest req;
    req.ffmpeg = tool("ffmpeg");
    req.cuePath = dir + S("/two.cue");
    EXPECT_FALSE(awaited(CueSplit().run(req)).notice.isEmpty());
    req.cuePath = dir + S("/missing.cue");
    const CueSplitOutcome missing = awaited(CueSplit().run(req));
    // A sheet that parses but names an absent audio file is reported through diagnosticText, not
    // through the notice. Neither of the two requests may create the output folder.
    EXPECT_TRUE(missing.diagnosticText.contains(S("\"FExist\": false")));
    EXPECT_FALSE(QFileInfo::exists(dir + S("/Qvideo")));
}

TEST_F(MediaUnpack, TimeCutKeepsTheSpan)
{
    const QString dir = testenv::freshDir(S("timecut 100%"));
    const QString source = dir + S("/clip.wav");
    ffmpeg({S("-f"), S("lavfi"), S("-i"), S("sine=d=6"), S("-c:a"), S("pcm_s16le"), source});
    const QByteArray before = sha1(source);
    TimeCut cut;
    // The times accept fractions of a second: from 1.5 to 4.5 s the piece must last 3 s.
    const TimeCutOutcome out = awaited(cut.run(tool("ffmpeg"), tool("ffprobe"), source, S("00:00:01.5"), S("00:00:04.5")));
    ASSERT_EQ(out.piece, dir + S("/_clip_1.wav")) << out.output.toStdString();
    EXPECT_NEAR(probedSeconds(out.piece), 3.0, 0.05);
    EXPECT_EQ(sha1(source), before);
    // Exactly the source and the piece may be in the folder, hidden entries included, so a
    // temporary file left by the cut would be noticed.
    EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2);

    const QString flac = dir + S("/song.flac");
    ffmpeg({S("-f"), S("lavfi"), S("-i"), S("sine=d=6"), S("-c:a"), S("flac"), flac});
    // Single-digit time fields must work as well as padded ones. FLAC is checked both by its
    // header and by decoding, since a cut could leave the stated length and the real audio
    // different.
    const TimeCutOutcome f = awaited(cut.run(tool("ffmpeg"), tool("ffprobe"), flac, S("0:0:1"), S("0:0:4")));
    ASSERT_FALSE(f.piece.isEmpty()) << f.output.toStdString();
    EXPECT_NEAR(probedSeconds(f.piece), 3.0, 0.01);
    EXPECT_NEAR(decodedSeconds(f.piece), 3.0, 0.01);

    // An end before the start must come back as a refusal text.
    EXPECT_FALSE(awaited(cut.run(tool("ffmpeg"), tool("ffprobe"), source, S("00:00:04"), S("00:00:01"))).refusal.isEmpty());
}
