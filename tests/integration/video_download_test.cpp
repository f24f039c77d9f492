// The video download job against the real yt-dlp and ffmpeg, offline: pages made with
// ffmpeg and served on 127.0.0.1 (an HLS master with a 720p video-only rendition, an audio
// rendition and a subtitle; an HTML5 page with an mp4 and a WebVTT track; a DASH manifest
// with a subtitle; a page whose video comes from a throttled server), analysed by the
// program's own page analysis and downloaded by the job.
#include "common/util/appstate.h"
#include "support/testenv.h"
#include "support/testprocesses.h"
#include "video/formatrows.h"
#include "video/pageanalysis.h"
#include "video/videodownloadjob.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// Builds a small site with ffmpeg, serves it from two local Python servers and runs the page
// analysis and the download job on it. analyse() fills page and rows; the job reads the rows
// through hooks and sends ticks, statuses and log lines back into the fixture. The tests then
// compare the output folder, the JSON files and the streams ffprobe finds. These globals are set
// once for the suite, while folders, settings and history are renewed for each test. Two tests put
// a shell script in the place of yt-dlp and fill page and rows by hand.
QString g_site;
QString g_base;      // http://127.0.0.1:port/
QString g_slowBase;  // the throttled server
// Owned by the suite: SetUpTestSuite creates both processes, TearDownTestSuite kills, deletes and
// resets them. Null means that the setup did not get that far.
QProcess *g_server = nullptr;
QProcess *g_slow = nullptr;

// Runs a program to its end, for at most two minutes. On a failed start, a timeout or a nonzero
// exit code its merged output becomes the text of the test failure, so the cause can be read in
// the log.
bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << ": " << p.readAll().toStdString();
        return false;
    }
    return true;
}

// Returns void because the ASSERT macros need a function without a return value.
void writeText(const QString &name, const QByteArray &text)
{
    QFile f(g_site + u'/' + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// Writes `bytes` to the file `path`.
void putFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Polls until something listens on the port. A refused connection fails at once, so 200 tries with
// 25 ms pauses take about 5 s; if each try used its full 100 ms, it would be 25 s.
bool accepts(quint16 port)
{
    for (int i = 0; i < 200; ++i) {
        QTcpSocket s;
        s.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (s.waitForConnected(100))
            return true;
        QThread::msleep(25);
    }
    return false;
}

// The order matters: v720.mp4 and a.m4a are encoded first, and av.mp4, the HLS playlists and the
// DASH manifest are then made from them by stream copy.
void makeSite()
{
    g_site = testenv::freshDir(QStringLiteral("site"));
    // The return type is spelled out so that the joined text becomes a real QString, even where
    // QStringBuilder makes + yield an expression that refers to temporaries.
    const auto at = [](const char *name) -> QString { return g_site + u'/' + QLatin1String(name); };
    const QStringList quiet{"-v", "error", "-y"};
    ASSERT_TRUE(run(QStringLiteral("ffmpeg"), quiet + QStringList{"-f", "lavfi", "-i", "testsrc2=s=1280x720:r=25:d=2",
                                                                  "-c:v", "libx264", "-preset", "ultrafast",
                                                                  "-pix_fmt", "yuv420p", at("v720.mp4")}));
    ASSERT_TRUE(run(QStringLiteral("ffmpeg"), quiet + QStringList{"-f", "lavfi", "-i", "sine=d=2", "-c:a", "aac",
                                                                  at("a.m4a")}));
    ASSERT_TRUE(run(QStringLiteral("ffmpeg"), quiet + QStringList{"-i", at("v720.mp4"), "-i", at("a.m4a"), "-c", "copy",
                                                                  "-movflags", "+faststart", at("av.mp4")}));
    // The folders must exist before ffmpeg writes the playlists and their segments into them.
    QDir().mkpath(at("v"));
    QDir().mkpath(at("a"));
    ASSERT_TRUE(run(QStringLiteral("ffmpeg"), quiet + QStringList{"-i", at("v720.mp4"), "-c", "copy", "-f", "hls",
                                                                  "-hls_time", "1", "-hls_playlist_type", "vod",
                                                                  at("v/index.m3u8")}));
    ASSERT_TRUE(run(QStringLiteral("ffmpeg"), quiet + QStringList{"-i", at("a.m4a"), "-c", "copy", "-f", "hls",
                                                                  "-hls_time", "1", "-hls_playlist_type", "vod",
                                                                  at("a/index.m3u8")}));
    // DASH: a video and an audio representation and a subtitle adaptation set.
    QDir().mkpath(at("d"));
    ASSERT_TRUE(run(QStringLiteral("ffmpeg"),
                    quiet + QStringList{"-i", at("v720.mp4"), "-i", at("a.m4a"), "-map", "0:v", "-map", "1:a", "-c",
                                        "copy", "-f", "dash", at("d/manifest.mpd")}));
    writeText(QStringLiteral("en.vtt"), "WEBVTT\n\n00:00:00.000 --> 00:00:01.500\nHello subtitle\n");
    // The manifest names its subtitle by the relative address en.vtt, which resolves to the folder
    // d, so a copy is needed there. Its text differs from that of the file above.
    writeText(QStringLiteral("d/en.vtt"), "WEBVTT\n\n00:00:00.000 --> 00:00:01.500\nHello DASH\n");
    {
        QFile f(at("d/manifest.mpd"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QByteArray mpd = f.readAll();
        f.close();
        const QByteArray subtitles = R"(<AdaptationSet id="9" contentType="text" mimeType="text/vtt" lang="en">
<Representation id="sub-en" bandwidth="256"><BaseURL>en.vtt</BaseURL></Representation>
</AdaptationSet>
)";
        // An AdaptationSet has to be a child of Period, so it goes right before the last closing
        // tag. A manifest without that tag gives -1 and ends at the assert below.
        const int end = int(mpd.lastIndexOf("</Period>"));
        ASSERT_GT(end, 0);
        mpd.insert(end, subtitles);
        // Opens the same file again, now emptied, because the whole changed manifest is written
        // back.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(mpd);
    }
    writeText(QStringLiteral("s_en.m3u8"), "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-PLAYLIST-TYPE:VOD\n"
                                           "#EXTINF:2.0,\nen.vtt\n#EXT-X-ENDLIST\n");
    // AUDIO="aud" ties the video variant to the audio rendition of that group. The variant lists
    // both codecs, but its own playlist was made from v720.mp4, which has no sound.
    writeText(QStringLiteral("master.m3u8"), R"(#EXTM3U
#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="aud",NAME="English",LANGUAGE="en",DEFAULT=YES,AUTOSELECT=YES,URI="a/index.m3u8"
#EXT-X-STREAM-INF:BANDWIDTH=1200000,RESOLUTION=1280x720,FRAME-RATE=25,CODECS="avc1.64001f,mp4a.40.2",AUDIO="aud"
v/index.m3u8
)");
    writeText(QStringLiteral("page.html"), R"(<!DOCTYPE html><html><head><title>Html page</title></head><body>
<video controls><source src="av.mp4" type="video/mp4" res="720" label="720p">
<track kind="subtitles" src="en.vtt" srclang="en" label="English"></video>
</body></html>
)");
    // 3 MB that the throttled server hands out at 256 kB/s.
    QFile slow(at("slow.mp4"));
    ASSERT_TRUE(slow.open(QIODevice::WriteOnly));
    // At 256 KiB/s the 3 MiB take about 12 s, long enough to stop a download midway. The bytes are
    // no real video, so the tests that fetch this file run the job without a merge.
    slow.write(QByteArray(3 * 1024 * 1024, 'x'));
}

// If ffprobe prints no valid JSON, the result is an empty object, and codecs() then gives an empty
// list.
QJsonObject probe(const QString &file)
{
    QProcess p;
    p.start(QStringLiteral("ffprobe"), {"-v", "quiet", "-print_format", "json", "-show_streams", file});
    p.waitForFinished(30000);
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// Keeps the order of the streams in the file, so the tests also check that the video comes first.
QStringList codecs(const QJsonObject &probed)
{
    QStringList out;
    for (const QJsonValue &s : probed.value(QStringLiteral("streams")).toArray())
        out << s.toObject().value(QStringLiteral("codec_name")).toString();
    return out;
}

class VideoDownloadTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Comes before the servers start, because g_site is set here and both get it as an
        // argument.
        makeSite();
        const quint16 port = testenv::freePort();
        g_server = new QProcess;
        g_server->start(QStringLiteral("/usr/bin/python3"),
                        {"-m", "http.server", "--bind", "127.0.0.1", QString::number(port), "--directory", g_site});
        // start() returns before Python listens. Waiting here keeps the first test from meeting a
        // refused connection.
        ASSERT_TRUE(accepts(port));
        g_base = QStringLiteral("http://127.0.0.1:%1/").arg(port);
        const quint16 slowPort = testenv::freePort();
        g_slow = new QProcess;
        g_slow->start(QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral(ZORVIK_SOURCE_DIR "/tests/support/throttled_http.py"), g_site,
                       QString::number(slowPort), QString::number(256 * 1024), "600"});
        ASSERT_TRUE(accepts(slowPort));
        g_slowBase = QStringLiteral("http://127.0.0.1:%1/").arg(slowPort);
        // Written only now because the page contains the address of the throttled server, whose
        // port was not known earlier. The page itself comes from the fast server; only the mp4 is
        // slow.
        writeText(QStringLiteral("slow.html"),
                  QStringLiteral(R"(<!DOCTYPE html><html><head><title>Slow page</title></head><body>
<video controls><source src="%1slow.mp4" type="video/mp4" res="720" label="720p"></video></body></html>
)").arg(g_slowBase).toUtf8());
    }

    static void TearDownTestSuite()
    {
        for (QProcess *p : {g_server, g_slow}) {
            // Either pointer can still be null when an assert in SetUpTestSuite ended the setup
            // early.
            if (p) {
                p->kill();
                // Lets the process end before its QProcess is deleted.
                p->waitForFinished(5000);
                delete p;
            }
        }
        g_server = g_slow = nullptr;
    }

    void SetUp() override
    {
        // The flag belongs to the whole program and not to the fixture, so each test starts by
        // clearing it; left set, it would end the next download.
        SetAppClosing(false);
        out = testenv::freshDir(QStringLiteral("out"));
        logDir = testenv::freshDir(QStringLiteral("log"));
        video.ytdlp = QStringLiteral("/usr/bin/yt-dlp");
        video.FFmpeg = QStringLiteral("/usr/bin/ffmpeg");
        video.appdir = QStringLiteral("/usr/bin");
        video.outdir = out;
        // Starts as an empty object, so no earlier download influences the default ticks.
        history = JsonNode::object();
    }

    // The page as the analysis describes it, and its rows with the default ticks.
    void analyse(const QString &url)
    {
        PageAnalysis analysis;
        analysis.ytdlp = video.ytdlp;
        analysis.proxyArguments = YtdlpProxyArguments(false, {});
        const std::optional<PageAnalysis::Outcome> outcome = testenv::awaitTask(analysis.run(url), 60000);
        // An empty optional means that the 60 s ran out; an outcome with ok false means that the
        // analysis itself failed, and its info is then shown.
        ASSERT_TRUE(outcome.has_value());
        ASSERT_TRUE(outcome->ok) << outcome->info.toText().toStdString();
        page = PageDescription(outcome->raw, url);
        rows = BuildFormatRows(page, history);
    }

    QStringList ticked() const
    {
        QStringList out;
        for (const FormatRow &row : rows) {
            if (row.checked)
                out << row.caption;
        }
        return out;
    }

    // Connects a job to the fixture. rows() builds a new list at each call, so a tick changed
    // through setChecked shows up the next time, and the row numbers are positions in that same
    // list. The lambdas capture this, so the fixture must outlive the job; the jobs are locals of
    // the test bodies, which ensures it.
    VideoDownloadJob::Hooks hooks()
    {
        VideoDownloadJob::Hooks h;
        h.rows = [this] {
            QList<VideoJobRow> list;
            for (const FormatRow &row : rows)
                list << VideoJobRow{row.caption, row.values.value(FormatRow::Extension),
                                    row.values.value(FormatRow::GroupKey) == u"1", row.checked};
            return list;
        };
        h.setChecked = [this](int row, bool checked) { rows[row].checked = checked; };
        h.setStatus = [this](int row, const QString &text) {
            // Recorded as "caption=text", for example "hls=已下载"; the tests search for this form.
            statuses << rows[row].caption + u'=' + text;
            // Calling an empty std::function throws, and most tests set no callback. It runs while
            // the job is reporting, which lets a test stop the job at a chosen status.
            if (onStatus)
                onStatus(row, text);
        };
        // insertLog puts a line at the top and appendLog at the bottom, so logLines is not in
        // order of time.
        h.insertLog = [this](const QString &line) { logLines.prepend(line); };
        h.appendLog = [this](const QString &line) { logLines.append(line); };
        h.clearLog = [this] { logLines.clear(); };
        return h;
    }

    // Runs the whole job; false when it did not end within two minutes.
    static bool runJob(VideoDownloadJob &job, bool merge) { return testenv::awaitTask(job.run(merge), 120000); }

    QStringList outFiles() const
    {
        // Hidden and system entries are listed too, so leftover temporary files do not escape the
        // checks. Sorting by name makes the list comparable.
        return QDir(out).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

    QString out;
    QString logDir;
    VideoSettings video;
    JsonNode history;
    JsonNode page;
    QList<FormatRow> rows;
    QStringList statuses;
    QStringList logLines;
    std::function<void(int, const QString &)> onStatus;
};

} // namespace

TEST_F(VideoDownloadTest, VideoAndAudioOfAnHlsPageMergeIntoOneMp4)
{
    analyse(g_base + QStringLiteral("master.m3u8"));
    // One tick is the video-only rendition and the other the audio rendition, which is why this
    // page needs a merge at all.
    ASSERT_EQ(ticked().size(), 2) << ticked().join(u',').toStdString();
    // The address box may hold anything by now: the job uses the analysed address.
    VideoDownloadJob job(video, page, history, logDir, hooks());
    // The job writes its history here, so the test can load it back from disk below.
    job.historyPath = logDir + QStringLiteral("/HistoryVlist.json");
    ASSERT_TRUE(runJob(job, true));

    const QString merged = job.mergedFile();
    // The merged file has to be the only one left: the separate video and audio files are removed
    // after the merge.
    ASSERT_EQ(outFiles(), QStringList{QFileInfo(merged).fileName()}) << logLines.join(u'\n').toStdString();
    const QJsonObject probed = probe(merged);
    EXPECT_EQ(codecs(probed), (QStringList{"h264", "aac"}));
    const QJsonObject v = probed.value(QStringLiteral("streams")).toArray().at(0).toObject();
    EXPECT_EQ(v.value(QStringLiteral("width")).toInt(), 1280);
    EXPECT_EQ(v.value(QStringLiteral("height")).toInt(), 720);
    EXPECT_TRUE(logLines.contains(QStringLiteral("验证成功合并结果:") + merged));
    EXPECT_EQ(video.DownCount, 1);
    EXPECT_FALSE(video.jobRunning);

    // Recorded: the history entry and the job table.
    JsonNode saved = JsonNode::object();
    ASSERT_TRUE(saved.loadFile(job.historyPath));
    // The history is keyed by the page's id, and the paths below are built as "id/filename" and
    // "id/Downitem/caption".
    const std::string id = page.text("id").toStdString();
    EXPECT_EQ(saved.text(id + "/filename"), merged);
    for (const QString &caption : ticked())
        EXPECT_EQ(saved.integer(id + "/Downitem/" + caption.toStdString(), 9), 1) << caption.toStdString();
    JsonNode table = JsonNode::object();
    ASSERT_TRUE(table.loadFile(logDir + QStringLiteral("/DownL.json")));
    // One entry for each of the two ticked formats; the merge adds none of its own.
    EXPECT_EQ(table.size(), 2);
    for (int i = 0; i < table.size(); ++i)
        EXPECT_TRUE(table.at(i).find("Done")->toBool());
    // Both rows report the merge, not only the video.
    EXPECT_TRUE(statuses.filter(QStringLiteral("已合并")).size() == 2) << statuses.join(u'\n').toStdString();
    EXPECT_TRUE(QFileInfo::exists(logDir + QStringLiteral("/yt-dlp.log")));
    EXPECT_TRUE(QFileInfo::exists(logDir + QStringLiteral("/FFmpeg.log")));
}

TEST_F(VideoDownloadTest, HtmlPageWithItsDefaultTicksGivesVideoAudioAndMovText)
{
    analyse(g_base + QStringLiteral("page.html"));
    ASSERT_EQ(ticked(), (QStringList{"720p", "en"}));
    // A file of the user's with the merge's name stays untouched.
    putFile(out + QStringLiteral("/Html page (1).mp4"), "user's own file");
    VideoDownloadJob job(video, page, history, logDir, hooks());
    ASSERT_TRUE(runJob(job, true));

    const QString merged = job.mergedFile();
    ASSERT_FALSE(merged.isEmpty()) << logLines.join(u'\n').toStdString();
    // "Html page (1).mp4" is taken by the user's file, so the merge adds "_1" before the
    // extension.
    EXPECT_EQ(QFileInfo(merged).fileName(), QStringLiteral("Html page (1)_1.mp4"));
    // The first two streams come from the page's mp4. The WebVTT track ends up as mov_text, the
    // text subtitle codec of MP4 files.
    EXPECT_EQ(codecs(probe(merged)), (QStringList{"h264", "aac", "mov_text"}));
    EXPECT_EQ(outFiles(), (QStringList{"Html page (1).mp4", "Html page (1)_1.mp4"}));
    QFile user(out + QStringLiteral("/Html page (1).mp4"));
    ASSERT_TRUE(user.open(QIODevice::ReadOnly));
    EXPECT_EQ(user.readAll(), QByteArray("user's own file"));
    // The subtitle entry has a key of its own beside the format ids.
    const JsonNode &table = job.table();
    ASSERT_EQ(table.size(), 2);
    EXPECT_TRUE(table.contains("720p"));
    EXPECT_EQ(table.nameAt(1).left(4), QStringLiteral("sub:"));
    EXPECT_EQ(table.at(1).integer("Pf"), 100);
}

TEST_F(VideoDownloadTest, DashPageWithASubtitleGivesThreeStreams)
{
    analyse(g_base + QStringLiteral("d/manifest.mpd"));
    QStringList captions;
    for (FormatRow &row : rows) {
        captions << row.caption;
        row.checked = true;  // the video, the audio and the subtitle
    }
    // Guards the meaning of the loop above: with exactly three rows, ticking them all selects the
    // video, the audio and the subtitle.
    ASSERT_EQ(rows.size(), 3) << captions.join(u',').toStdString();
    VideoDownloadJob job(video, page, history, logDir, hooks());
    ASSERT_TRUE(runJob(job, true));
    const QString merged = job.mergedFile();
    ASSERT_FALSE(merged.isEmpty()) << logLines.join(u'\n').toStdString();
    EXPECT_EQ(codecs(probe(merged)), (QStringList{"h264", "aac", "mov_text"}));
    // Three table entries but a single file in the folder: the parts are recorded one by one and
    // removed once merged.
    EXPECT_EQ(job.table().size(), 3);
    EXPECT_EQ(outFiles(), QStringList{QFileInfo(merged).fileName()});
}

TEST_F(VideoDownloadTest, ProgressOnAThrottledServerAndAStopThatLeavesNothing)
{
    analyse(g_base + QStringLiteral("slow.html"));
    ASSERT_EQ(ticked().size(), 1);
    // The callback is written before the job exists, so it reaches the job through this pointer,
    // which is set before the run begins.
    VideoDownloadJob *running = nullptr;
    qint64 pid = 0;
    onStatus = [&](int, const QString &text) {
        // Matches statuses that begin with a percentage, such as "12.5%/...", and captures the
        // number 12.5.
        static const QRegularExpression progress(QStringLiteral(R"(^(\d+(\.\d+)?)%/)"));
        const QRegularExpressionMatch m = progress.match(text);
        // A value above 0 shows that data has arrived, so the stop hits a download in progress.
        // Once jobRunning is false, later statuses no longer trigger a stop.
        if (m.hasMatch() && m.captured(1).toDouble() > 0 && video.jobRunning) {
            // Noted before the stop, so the test can check afterwards that this very process is
            // gone.
            pid = running->lastProcessId();
            running->stop();  // what "中止" does
        }
    };
    VideoDownloadJob job(video, page, history, logDir, hooks());
    running = &job;
    job.historyPath = logDir + QStringLiteral("/HistoryVlist.json");
    ASSERT_TRUE(runJob(job, false));

    ASSERT_NE(pid, 0) << statuses.join(u'\n').toStdString();
    EXPECT_TRUE(testprocess::waitGone(pid, 2000));
    EXPECT_EQ(outFiles(), QStringList()) << logLines.join(u'\n').toStdString();
    // The counter ends at 1 for a stopped job just as for a completed one.
    EXPECT_EQ(video.DownCount, 1);
    EXPECT_TRUE(logLines.contains(QStringLiteral("强制中止任务完成!!!")));
    // At least one status must have the full form, a percentage with one decimal and then a figure
    // after the slash, like "720p=12.5%/2".
    EXPECT_FALSE(statuses.filter(QRegularExpression(QStringLiteral(R"(=\d+\.\d%/\d)"))).isEmpty())
        << statuses.join(u'\n').toStdString();
    // A stopped job records nothing under the page in the history.
    JsonNode saved = JsonNode::object();
    // A stopped job may leave no history file at all. Then saved stays an empty object and the
    // lookup below finds nothing, which is equally right.
    if (QFile::exists(job.historyPath)) {
        ASSERT_TRUE(saved.loadFile(job.historyPath));
    }
    EXPECT_FALSE(saved.path(page.text("id").toStdString() + "/Downfile"));
}

namespace {

// A stand-in for yt-dlp that fetches a stream through "ffmpeg": it reports one format as
// already downloaded (the user's file), starts the other, prints ffmpeg's size lines
// separated by carriage returns, and then either finishes (`finish`) or waits in a child.
QString writeStreamTool(const QString &out, bool finish)
{
    // The script gets a folder of its own, so it does not show up in the listing of the output
    // folder.
    const QString tool = testenv::freshDir(QStringLiteral("tool")) + QStringLiteral("/yt-dlp");
    // The sizes rise in steps of 256 kB, and the one-second pause separates the first two lines.
    // They go to stderr and end in a carriage return, so a reader that waits for newlines would
    // not see them while the stream runs.
    QString script = QStringLiteral(R"(#!/bin/sh
printf '[download] OUT/Fake_720p.mp4 has already been downloaded\n'
printf '[download] 100%% of    1.32MiB\n'
printf '[download] Destination: OUT/Fake_hls.mp4\n'
head -c 10000 /dev/zero > 'OUT/Fake_hls.mp4.part'
printf 'frame=   10 fps=0.0 q=-1.0 size=     256kB time=00:00:01.00 bitrate=1.0kbits/s speed=1x\r' >&2
sleep 1
printf 'frame=   20 fps=0.0 q=-1.0 size=     512kB time=00:00:02.00 bitrate=1.0kbits/s speed=1x\r' >&2
)");
    if (finish) {
        // The closing line has Lsize in place of size and ends in a newline. Renaming the .part
        // file afterwards leaves the finished file under the name announced as the destination.
        script += QStringLiteral("printf 'frame=   30 fps=0.0 q=-1.0 Lsize=     768kB time=00:00:03.00 bitrate=1.0kbits/s speed=1x\\n' >&2\n"
                                 "mv 'OUT/Fake_hls.mp4.part' 'OUT/Fake_hls.mp4'\n");
    } else {
        // The child's id goes into a file one level above the output folder, where it does not
        // disturb the listing. The shell then waits, so it ends only when the sleep does or when
        // it is stopped.
        script += QStringLiteral("sleep 60 &\necho $! > 'OUT/../sleep.pid'\nwait\n");
    }
    // Replaces each occurrence of OUT, so the script may use these capitals for nothing but the
    // folder.
    script.replace(QStringLiteral("OUT"), out);
    QFile f(tool);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(script.toUtf8());
    f.close();
    // Without the execute permission the job could not start the script.
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return tool;
}

} // namespace

TEST_F(VideoDownloadTest, StreamFetchedByFfmpegIsDoneWithoutPercentAndTurnsTheMergeOff)
{
    video.ytdlp = writeStreamTool(out, true);
    // The script reports this file as already downloaded, so it has to exist before the job runs.
    putFile(out + QStringLiteral("/Fake_720p.mp4"), QByteArray(8000, 'u'));
    // No analysis runs here, so the page is described by hand with an id, a title and an address.
    // The script makes no request, so nothing has to answer at that address.
    page = JsonNode::object();
    page.set("id", JsonNode("fake"));
    page.set("title", JsonNode("Fake"));
    page.set("PostUrl", JsonNode("http://127.0.0.1:9/fake"));
    FormatRow a, b;
    a.caption = QStringLiteral("720p");
    b.caption = QStringLiteral("hls");
    // No value in the list is "1", so the group flag that the rows hook passes on is false for
    // both rows.
    a.values = b.values = QStringList{"mp4", "", "", "", "", "", "25"};
    a.checked = b.checked = true;
    rows = {a, b};
    VideoDownloadJob job(video, page, history, logDir, hooks());
    ASSERT_TRUE(runJob(job, true));

    // A merge was requested, but the stream turns it off: there is no merged file, and both
    // downloads stay as they are.
    EXPECT_TRUE(job.mergedFile().isEmpty());
    EXPECT_EQ(outFiles(), (QStringList{"Fake_720p.mp4", "Fake_hls.mp4"})) << logLines.join(u'\n').toStdString();
    const JsonNode *stream = job.table().find("hls");
    ASSERT_TRUE(stream);
    EXPECT_TRUE(stream->find("m3u8") && stream->find("m3u8")->toBool());
    // A stream has no known total, so Pf holds the last time ffmpeg printed and not a percentage.
    EXPECT_EQ(stream->text("Pf"), QStringLiteral("00:00:03.00"));
    // 768 kB comes from the closing Lsize line, so that line has to be parsed like the ones before
    // it; the result is 786432 bytes.
    EXPECT_EQ(stream->integer("Size"), 768 * 1024);
    EXPECT_TRUE(stream->find("Done")->toBool());
    // 0 marks a file that was downloaded but not merged; after the merge in the HLS test the same
    // field is 1.
    EXPECT_EQ(history.integer("fake/Downitem/hls", 9), 0);
    EXPECT_EQ(history.text("fake/Downfile/hls"), out + QStringLiteral("/Fake_hls.mp4"));
    // The time comes from the last line, and 256.00 KB equals the step between the printed sizes.
    EXPECT_TRUE(statuses.contains(QStringLiteral("hls=00:00:03.00/256.00 KB"))) << statuses.join(u'\n').toStdString();
    EXPECT_TRUE(statuses.contains(QStringLiteral("hls=已下载")));
}

TEST_F(VideoDownloadTest, StopDuringAStreamEndsTheGroupAndKeepsWhatWasThereBefore)
{
    video.ytdlp = writeStreamTool(out, false);
    putFile(out + QStringLiteral("/Fake_720p.mp4"), QByteArray(8000, 'u'));
    page = JsonNode::object();
    page.set("id", JsonNode("fake"));
    page.set("title", JsonNode("Fake"));
    page.set("PostUrl", JsonNode("http://127.0.0.1:9/fake"));
    FormatRow a, b;
    a.caption = QStringLiteral("720p");
    b.caption = QStringLiteral("hls");
    a.values = b.values = QStringList{"mp4", "", "", "", "", "", "25"};
    a.checked = b.checked = true;
    rows = {a, b};
    VideoDownloadJob *running = nullptr;
    qint64 pid = 0;
    onStatus = [&](int row, const QString &text) {
        // Row 1 is the stream. The line for 00:00:02.00 is the last one this script prints before
        // it waits on its child, so only the stop can end the job early.
        if (row == 1 && text.startsWith(QStringLiteral("00:00:02.00/")) && video.jobRunning) {
            pid = running->lastProcessId();
            running->stop();
        }
    };
    VideoDownloadJob job(video, page, history, logDir, hooks());
    running = &job;
    ASSERT_TRUE(runJob(job, true));

    ASSERT_NE(pid, 0) << statuses.join(u'\n').toStdString();
    EXPECT_TRUE(testprocess::waitGone(pid, 2000));
    // Holds the id of the sleep that the script started. Checking it as well as the script shows
    // that the stop reaches the whole group.
    QFile sleepPid(out + QStringLiteral("/../sleep.pid"));
    ASSERT_TRUE(sleepPid.open(QIODevice::ReadOnly));
    EXPECT_TRUE(testprocess::waitGone(sleepPid.readAll().trimmed().toLongLong(), 2000));
    // The partial stream is gone; the file reported as already there stays.
    EXPECT_EQ(outFiles(), QStringList{"Fake_720p.mp4"}) << logLines.join(u'\n').toStdString();
    EXPECT_EQ(video.DownCount, 1);
    // Looks at the history in memory, which must not name any file, not even the one that was
    // there before.
    EXPECT_FALSE(history.path("fake/Downfile"));
    JsonNode table = JsonNode::object();
    ASSERT_TRUE(table.loadFile(logDir + QStringLiteral("/DownL.json")));
    // The job table is still written after a stop, with an entry for both rows.
    EXPECT_EQ(table.size(), 2);
}


// The thread that owns the job keeps serving its events while yt-dlp downloads (from the
// throttled server, so the run lasts seconds): a 5 ms timer turns as it does on an idle
// loop, with no gap of the size a blocking wait makes.
TEST_F(VideoDownloadTest, TheOwningThreadsEventLoopKeepsTurningDuringADownload)
{
    analyse(g_base + QStringLiteral("slow.html"));
    ASSERT_EQ(ticked().size(), 1);
    VideoDownloadJob job(video, page, history, logDir, hooks());
    // Taken before the download, so both measurements come from the same machine and the
    // comparison does not depend on its speed.
    const std::unique_ptr<testenv::LoopWatch> idle = testenv::idleLoop();
    testenv::LoopWatch watch;
    ASSERT_TRUE(runJob(job, false));
    watch.stop();
    const QStringList files = outFiles();
    ASSERT_EQ(files.size(), 1) << logLines.join(u'\n').toStdString();
    // The full 3 MiB must have arrived, so the watch covered a complete download and not one that
    // broke off early.
    EXPECT_EQ(QFileInfo(out + u'/' + files.first()).size(), 3 * 1024 * 1024);
    EXPECT_TRUE(statuses.last().endsWith(QStringLiteral("=已下载"))) << statuses.join(u'\n').toStdString();
    EXPECT_LOOP_KEPT_TURNING(watch, *idle);
    // For information only: the numbers are printed for the log, and the check above decides the
    // result.
    std::printf("longest gap %lld ms (idle %lld), 95%% %lld ms (idle %lld)\n", watch.longestGapMs(),
                idle->longestGapMs(), watch.percentileGapMs(0.95), idle->percentileGapMs(0.95));
}

// Closing the program ends the running download: its program goes, nothing is cleaned up
// or recorded, and the job's task still completes.
TEST_F(VideoDownloadTest, ClosingTheProgramEndsTheRunningDownload)
{
    analyse(g_base + QStringLiteral("slow.html"));
    ASSERT_EQ(ticked().size(), 1);
    VideoDownloadJob *running = nullptr;
    qint64 pid = 0;
    onStatus = [&](int, const QString &text) {
        // The first digit must be 1 to 9, so "0.5%" does not count and the download has reached at
        // least one percent. The test for pid 0 makes this happen only once.
        if (pid == 0 && QRegularExpression(QStringLiteral(R"(^[1-9]\d*(\.\d+)?%/)")).match(text).hasMatch()) {
            pid = running->lastProcessId();
            // Takes the place of stop(): the job has to notice the closing flag by itself while
            // the download is running.
            SetAppClosing(true);
        }
    };
    VideoDownloadJob job(video, page, history, logDir, hooks());
    running = &job;
    job.historyPath = logDir + QStringLiteral("/HistoryVlist.json");
    // The result is kept in a variable so that the flag can be cleared before the assert, which
    // returns from the test when it fails.
    const bool ended = runJob(job, false);
    SetAppClosing(false);
    ASSERT_TRUE(ended);
    ASSERT_NE(pid, 0) << statuses.join(u'\n').toStdString();
    EXPECT_TRUE(testprocess::waitGone(pid, 3000));
    EXPECT_EQ(video.DownCount, 1);
    // This is the closing message of a job stopped by hand, which must not appear when the program
    // is closing.
    EXPECT_FALSE(logLines.contains(QStringLiteral("强制中止任务完成!!!")));
    EXPECT_FALSE(QFileInfo::exists(job.historyPath));
}
