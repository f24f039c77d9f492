// The video tab against the real yt-dlp, offline: pages made with ffmpeg and served by
// python's http.server on 127.0.0.1 (an HLS master with three renditions, an audio group
// and two WebVTT subtitle playlists; an HTML5 page with two sizes and two tracks; a page
// with three videos; a direct mp4), a logging proxy, and hostile address texts.
#include "common/util/appstate.h"
#include "common/util/prompts.h"
#include "common/settings/runtime.h"
#include "common/settings/settingkeys.h"
#include "shell/video/formatlistmodel.h"
#include "shell/maincontroller.h"
#include "shell/mainwindow.h"
#include "shell/widgets/sidetabwidget.h"
#include "shell/video/videopage.h"
#include "shell/video/videotab.h"
#include "support/testenv.h"
#include "ui_videotab.h"
#include "video/pageanalysis.h"
#include "video/videosettings.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTextEdit>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace {

// State shared by the whole suite: SetUpTestSuite() fills these once, the tests read them, and
// TearDownTestSuite() ends the two processes. Making the media and starting the servers for each
// test would be slow.
QString g_site;         // folder served
QString g_base;         // http://127.0.0.1:port/
QProcess *g_server = nullptr;
QProcess *g_proxy = nullptr;
// Lies beside the served folder. Tests delete it before a run, so that its existence afterwards
// means the proxy was contacted.
QString g_proxyLog;
quint16 g_proxyPort = 0;

// Runs a program to its end and reports a failure together with its output. The channels are
// merged because ffmpeg writes its errors to stderr.
bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // waitForFinished() is false both when the program could not be started and when 60 seconds
    // have passed, so the exit code is looked at only after a real end.
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << ": " << p.readAll().toStdString();
        return false;
    }
    return true;
}

// Writes into the served folder, replacing a file of the same name. The ASSERT needs a void
// function and ends only this helper; the QFile destructor flushes and closes.
void writeText(const QByteArray &name, const QByteArray &text)
{
    QFile f(g_site + u'/' + QString::fromUtf8(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// Polls until a server listens, since a started process is not yet an open port. A refused
// connection comes back quickly, so 200 rounds with 25 ms pauses give about 5 seconds; if each
// attempt used its full 100 ms, it would be 25 seconds.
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

// Builds every page and media file the tests ask for from one short clip, so that only the
// descriptions around it differ. Must run before the web server starts, as the server uses g_site
// as its working folder.
void makeSite()
{
    g_site = testenv::freshDir(QStringLiteral("site"));
    const QString mp4 = g_site + QStringLiteral("/a.mp4");
    // One second of a test picture at 160x90 with a sine tone. faststart moves the index to the
    // front of the file, where a reader finds it without fetching the rest.
    ASSERT_TRUE(run(QStringLiteral("ffmpeg"),
                    {"-v", "error", "-f", "lavfi", "-i", "testsrc2=s=160x90:r=25:d=1", "-f", "lavfi", "-i",
                     "sine=d=1", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest",
                     "-movflags", "+faststart", mp4}));
    QDir().mkpath(g_site + QStringLiteral("/v"));
    // Repackages the same clip as HLS without encoding again. The vod type marks the playlist as
    // complete, so no reader waits for more segments.
    ASSERT_TRUE(run(QStringLiteral("ffmpeg"), {"-v", "error", "-i", mp4, "-c", "copy", "-f", "hls", "-hls_time", "1",
                                               "-hls_playlist_type", "vod", g_site + QStringLiteral("/v/index.m3u8")}));
    // Each language gets a WebVTT file and a one-segment playlist around it: for "en", en.vtt and
    // s_en.m3u8. The HLS master refers to the playlists, the HTML page to the .vtt files directly.
    for (const char *lang : {"en", "zh"}) {
        const QByteArray l(lang);
        writeText(QByteArray(l + ".vtt"), QByteArray("WEBVTT\n\n00:00:00.000 --> 00:00:01.000\n" + l + "\n"));
        writeText(QByteArray("s_" + l + ".m3u8"), QByteArray("#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXTINF:1.0,\n" + l
                                          + ".vtt\n#EXT-X-ENDLIST\n"));
    }
    // All renditions point to the same v/index.m3u8; bandwidth, size and frame rate are only
    // declared here. The rows come from these declarations: BANDWIDTH=2500000 becomes "2500", and
    // 1920x1080 at 50 becomes "1920x1080P(50)". The text begins right after the opening bracket
    // because #EXTM3U has to be the first line of a playlist.
    writeText("master.m3u8", R"(#EXTM3U
#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="aud",NAME="English",LANGUAGE="en",DEFAULT=YES,AUTOSELECT=YES,URI="v/index.m3u8"
#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID="subs",NAME="English",LANGUAGE="en",DEFAULT=YES,AUTOSELECT=YES,URI="s_en.m3u8"
#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID="subs",NAME="Chinese",LANGUAGE="zh",AUTOSELECT=YES,URI="s_zh.m3u8"
#EXT-X-STREAM-INF:BANDWIDTH=600000,RESOLUTION=854x480,FRAME-RATE=25,CODECS="avc1.64001e,mp4a.40.2",AUDIO="aud",SUBTITLES="subs"
v/index.m3u8
#EXT-X-STREAM-INF:BANDWIDTH=1200000,RESOLUTION=1280x720,FRAME-RATE=25,CODECS="avc1.64001f,mp4a.40.2",AUDIO="aud",SUBTITLES="subs"
v/index.m3u8
#EXT-X-STREAM-INF:BANDWIDTH=2500000,RESOLUTION=1920x1080,FRAME-RATE=50,CODECS="avc1.640028,mp4a.40.2",AUDIO="aud",SUBTITLES="subs"
v/index.m3u8
)");
    // Both sources name the same file, so the res and label attributes are what tells the two
    // sizes apart.
    writeText("page.html", R"(<!DOCTYPE html><html><head><title>Two sizes</title></head><body>
<video controls><source src="a.mp4" type="video/mp4" res="720" label="720p"><source src="a.mp4" type="video/mp4" res="480" label="480p">
<track kind="subtitles" src="en.vtt" srclang="en" label="English"><track kind="subtitles" src="zh.vtt" srclang="zh" label="Chinese"></video>
</body></html>
)");
    // Three different addresses from two media files: the query "?x=2" makes the last one differ
    // from the first.
    writeText("list.html", R"(<!DOCTYPE html><html><head><title>Three videos</title></head><body>
<video src="a.mp4"></video><video src="v/index.m3u8"></video><video src="a.mp4?x=2"></video>
</body></html>
)");
    // Answers every request with 502 and writes its first line to the log.
    writeText("proxy.py", R"(import socket, sys
s = socket.socket(); s.bind(("127.0.0.1", int(sys.argv[2]))); s.listen(8)
while True:
    c, _ = s.accept(); d = c.recv(65536)
    with open(sys.argv[1], "a") as log: log.write(d.split(b"\r\n")[0].decode() + "\n")
    c.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"); c.close()
)");
}

// Puts order and ticks into one comparable list: a ticked row 720p reads "720p*", an unticked one
// "720p".
QStringList rowCaptions(const FormatListModel &model)
{
    QStringList out;
    for (const FormatRow &row : model.rows())
        out << row.caption + (row.checked ? QStringLiteral("*") : QString());
    return out;
}

// Splits the set-up by cost: the site and the two servers last for the whole suite, while the
// window, controller and page are built anew for each test.
class VideoPageTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        makeSite();
        // A port chosen at run time keeps the suite from colliding with whatever else listens on
        // this machine.
        const quint16 port = testenv::freePort();
        g_server = new QProcess;
        g_server->setWorkingDirectory(g_site);
        g_server->start(QStringLiteral("/usr/bin/python3"),
                        {"-m", "http.server", "--bind", "127.0.0.1", QString::number(port), "--directory", g_site});
        // Addresses built from g_base are of use only once the server answers, so the set-up stops
        // here if it does not.
        ASSERT_TRUE(accepts(port));
        g_base = QStringLiteral("http://127.0.0.1:%1/").arg(port);
        g_proxyPort = testenv::freePort();
        g_proxyLog = g_site + QStringLiteral("/../proxy.log");
        g_proxy = new QProcess;
        g_proxy->start(QStringLiteral("/usr/bin/python3"),
                       {g_site + QStringLiteral("/proxy.py"), g_proxyLog, QString::number(g_proxyPort)});
        ASSERT_TRUE(accepts(g_proxyPort));
        // The probe in accepts() is itself a connection, and the proxy logs it as an empty line.
        // Removed so that the log starts out absent.
        QFile::remove(g_proxyLog);
    }

    static void TearDownTestSuite()
    {
        for (QProcess *p : {g_server, g_proxy}) {
            // A pointer is still null when the set-up stopped at an ASSERT before creating that
            // process.
            if (p) {
                p->kill();
                // The process must have ended before its QProcess is deleted; destroying one that
                // still runs makes Qt print a warning and kill it there.
                p->waitForFinished(5000);
                delete p;
            }
        }
        g_server = g_proxy = nullptr;
    }

    void SetUp() override
    {
        SetAppClosing(false);
        // Child processes inherit the environment and yt-dlp honours these variables, so a proxy
        // configured on the test machine would otherwise take part in the results.
        for (const char *name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            qunsetenv(name);
        setting::VideoProxyServer.clear();
        runtime = std::make_unique<Runtime>();
        QDir().mkpath(runtime->LogDir);
        // The histories are files and would outlast a test. Starting without them lets the tests
        // check exact counts, and lets a missing file mean "nothing was recorded".
        for (const QString &file : {runtime->HistoryUrlPath, runtime->HistoryVlistPath})
            QFile::remove(file);
        window = std::make_unique<MainWindow>();
        controller = std::make_unique<MainController>(window.get(), *runtime, QStringList{"zorvik"});
        page = std::make_unique<VideoPage>(*controller, *runtime);
        controller->loadVideoSettings();
        // These tests run the real yt-dlp, so without a found program each of them stops here.
        ASSERT_FALSE(page->video().ytdlp.isEmpty());
        window->show();
        QApplication::processEvents();
    }

    // The first showing of the tab runs the page's first-show steps.
    void showVideoTab()
    {
        // SetUp leaves the tab unopened, so a test can still prepare stored data before the first
        // showing. Going to the same tab again changes nothing.
        window->tabs()->setCurrentIndex(window->tabs()->indexOf(window->videoTab()));
        QApplication::processEvents();
    }

    void TearDown() override
    {
        // Reverse order of construction: the page was given the controller and the runtime, the
        // controller the window and the runtime.
        page.reset();
        controller.reset();
        window.reset();
        runtime.reset();
        // Set by the proxy test. The environment belongs to the process, so it would reach the
        // tests that follow.
        qunsetenv("http_proxy");
    }

    Ui::VideoTab *ui() const { return window->videoTab()->ui(); }

    // Types an address and waits for the whole analysis, for at most 60 seconds, so that callers
    // can read the rows, the log and the histories right after it. A timeout is recorded as a
    // failure, but the ASSERT leaves only this helper.
    void analyse(const QString &url)
    {
        showVideoTab();
        ui()->edt_vurl->setEditText(url);
        ASSERT_TRUE(testenv::awaitTask(page->analyse(), 60000));
    }

    std::unique_ptr<Runtime> runtime;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<MainController> controller;
    std::unique_ptr<VideoPage> page;
};

} // namespace

TEST_F(VideoPageTest, HlsAndHtmlPagesListTheirFormatsAndFillTheHistories)
{
    analyse(g_base + QStringLiteral("master.m3u8"));
    // Newest first; the 480 line rendition hidden; yt-dlp's choice and one subtitle ticked.
    EXPECT_EQ(rowCaptions(page->model()), (QStringList{"2500*", "1200", "aud-English*", "en*", "zh"}));
    const FormatRow &hd = page->model().rows().front();
    EXPECT_EQ(hd.values.at(FormatRow::Resolution), QStringLiteral("1920x1080P(50)"));
    // The declared renditions have no known file size, and the column shows yt-dlp's protocol name
    // in its place.
    EXPECT_EQ(hd.values.at(FormatRow::Size), QStringLiteral("m3u8_native"));
    // Row 3 is the subtitle "en": its type, an empty resolution, and the word "subtitle" where a
    // format has its size.
    EXPECT_EQ(page->model().rows().at(3).values.mid(0, 3), (QStringList{"vtt", "", "subtitle"}));
    EXPECT_TRUE(ui()->btn_vpost->isEnabled());
    const JsonNode &described = controller->VideoListJson();
    // The address as it was typed is kept in the description, and the histories below record the
    // same one.
    EXPECT_EQ(described.text("PostUrl"), g_base + QStringLiteral("master.m3u8"));
    EXPECT_TRUE(described.path("formats/aud-English"));
    EXPECT_TRUE(QFileInfo::exists(runtime->LogDir + QStringLiteral("/ytdlpx.json")));
    EXPECT_TRUE(setting::LastVideoPage.value().startsWith(u'{'));
    // The count of 4 equals the three renditions plus the audio track. It includes the hidden 480
    // line one and leaves out the two subtitles, so it differs from the five rows shown.
    EXPECT_TRUE(window->windowTitle().startsWith(QStringLiteral("Zorvik master 资源:4条")))
        << window->windowTitle().toStdString();

    // A picture of the tab when ZORVIK_SHOT_DIR names a folder.
    if (const QString dir = qEnvironmentVariable("ZORVIK_SHOT_DIR"); !dir.isEmpty())
        window->grab().save(dir + QStringLiteral("/video_hls.png"));

    analyse(g_base + QStringLiteral("page.html"));
    // Here too the 480 line size is left out, and the first subtitle is the one ticked.
    EXPECT_EQ(rowCaptions(page->model()), (QStringList{"720p*", "en*", "zh"}));
    // Read back from the result instead of being written out, as yt-dlp decides how a plain HTML
    // page is titled.
    const QString secondTitle = controller->VideoListJson().text("title");

    JsonNode urls = JsonNode::object();
    ASSERT_TRUE(urls.loadFile(runtime->HistoryUrlPath));
    ASSERT_EQ(urls.size(), 2);
    // The newest page is at index 0, so the master playlist analysed first has moved to index 1.
    EXPECT_EQ(urls.nameAt(0), secondTitle);
    EXPECT_EQ(urls.at(1).toString(), g_base + QStringLiteral("master.m3u8"));
    // The drop-down of the address box holds the same two entries as the file.
    EXPECT_EQ(ui()->edt_vurl->count(), 2);
    JsonNode videos = JsonNode::object();
    ASSERT_TRUE(videos.loadFile(runtime->HistoryVlistPath));
    EXPECT_EQ(videos.size(), 2);
    // Videos are stored under their id, "master" here, and text() follows the path through the
    // nested nodes.
    EXPECT_EQ(videos.text("master/webpage_url"), g_base + QStringLiteral("master.m3u8"));
    EXPECT_TRUE(videos.path("master/Downitem"));

    // The same page again leaves the address history as it was.
    analyse(g_base + QStringLiteral("master.m3u8"));
    JsonNode again = JsonNode::object();
    ASSERT_TRUE(again.loadFile(runtime->HistoryUrlPath));
    // Analysing the older address once more does not move it to the front: the HTML page is still
    // at index 0.
    EXPECT_EQ(again.nameAt(0), secondTitle);
}

TEST_F(VideoPageTest, PlaylistShowsItsFirstEntryAndTheNote)
{
    // The page holds three videos, but the rows come from its first one. That video has no
    // subtitle tracks, so each row must be a format.
    analyse(g_base + QStringLiteral("list.html"));
    ASSERT_FALSE(page->model().rows().isEmpty());
    for (const FormatRow &row : page->model().rows())
        EXPECT_TRUE(row.isFormat) << row.caption.toStdString();
    // The note gives the number of videos on the page, three, and points to the menu entry for
    // downloading the list. The blue address text checked next marks the same state.
    EXPECT_TRUE(ui()->redtvideolog->toPlainText().contains(
        QStringLiteral("*本链接为列表视频,共计:3组视频! 请使用右键选择下载列表.")));
    EXPECT_EQ(ui()->edt_vurl->lineEdit()->palette().color(QPalette::Text), QColor(0, 0, 255));
}

TEST_F(VideoPageTest, MissingPageShowsTheErrorRecord)
{
    // This name was not written by makeSite(), so the server answers 404 and yt-dlp ends with exit
    // code 1.
    analyse(g_base + QStringLiteral("nope.html"));
    const QString log = ui()->redtvideolog->toPlainText();
    EXPECT_TRUE(log.startsWith(QStringLiteral("错误信息:\n"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("HTTP Error 404"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("\"ExitCode\": 1"))) << log.toStdString();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Zorvik 解析视频链接失败, 请查阅日志!"));
    EXPECT_TRUE(page->model().rows().isEmpty());
    // SetUp removed this file, so finding it now would mean that a failed address had been
    // recorded.
    EXPECT_FALSE(QFileInfo::exists(runtime->HistoryUrlPath));
}

TEST_F(VideoPageTest, ProxyReachedOnlyWhenSwitchedOn)
{
    qputenv("http_proxy", QStringLiteral("http://127.0.0.1:%1").arg(g_proxyPort).toUtf8());
    // Must be absent before the direct run, because the check after it takes the mere existence of
    // the log as proof of contact.
    QFile::remove(g_proxyLog);
    // Off, although the environment names a proxy: a direct connection.
    page->video().ProxyEnable = false;
    analyse(g_base + QStringLiteral("a.mp4"));
    // A direct file address yields one format, named after its type.
    EXPECT_EQ(rowCaptions(page->model()), QStringList{"mp4*"});
    EXPECT_FALSE(QFileInfo::exists(g_proxyLog));
    // The click turns it on, as the desktop names a proxy.
    ui()->chk_P->click();
    EXPECT_TRUE(page->video().ProxyEnable);
    // The click changes both the running settings and the stored one, so the choice outlasts the
    // window.
    EXPECT_TRUE(setting::VideoProxyEnable.value());
    analyse(g_base + QStringLiteral("a.mp4"));
    QFile log(g_proxyLog);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains(QByteArray("GET " + g_base.toUtf8() + "a.mp4")));
    // The proxy answers each request with 502, so the analysis fails and the row of the earlier
    // run has to be gone.
    EXPECT_TRUE(page->model().rows().isEmpty());
    // The second click takes the same path back and leaves the switch off.
    ui()->chk_P->click();
    EXPECT_FALSE(page->video().ProxyEnable);
}

TEST_F(VideoPageTest, HostileAddressTextsNeverBecomeOptions)
{
    // The touch commands in the texts would create this file, so it exists only if part of a text
    // was carried out. The folder is fresh, so nothing is there beforehand.
    const QString mark = testenv::freshDir(QStringLiteral("marks")) + QStringLiteral("/p");
    // Each text tries another way out of being a plain address: a closing quote, a command
    // substitution, a command separator, a trailing backslash that could swallow a quote, a line
    // break, and a leading option.
    const QStringList texts{
        g_base + QStringLiteral("a.mp4\" --exec \"touch ") + mark,
        g_base + QStringLiteral("a.mp4$(touch ") + mark + u')',
        g_base + QStringLiteral("a.mp4; touch ") + mark,
        g_base + QStringLiteral("a.mp4\\"),
        g_base + QStringLiteral("a.mp4\n--exec touch ") + mark,
        QStringLiteral("--exec=touch ") + mark,
    };
    // Calls the analysis directly and not through the address box, so the texts arrive exactly as
    // listed, line break included.
    PageAnalysis analysis;
    analysis.ytdlp = page->video().ytdlp;
    analysis.proxyArguments = YtdlpProxyArguments(false, {});
    for (const QString &text : texts) {
        SCOPED_TRACE(text.toStdString());
        const std::optional<PageAnalysis::Outcome> outcome = testenv::awaitTask(analysis.run(text), 60000);
        // Checked before the outcome is read, since an empty optional has no record to look at.
        ASSERT_TRUE(outcome.has_value());
        EXPECT_FALSE(QFileInfo::exists(mark));
        // The text reached yt-dlp as one address after "--".
        EXPECT_TRUE(outcome->info.text("execline").endsWith(QStringLiteral(" -- ") + text));
    }
}

TEST_F(VideoPageTest, SettingsDialogBrowsesForTheOutputFolderAndOffersAMissingOne)
{
    ScriptedPrompts prompts;
    ScopedPrompts scoped{prompts};
    const QString downloads = testenv::freshDir(QStringLiteral("dl"));
    const QString chosen = testenv::freshDir(QStringLiteral("out"));
    const QString missing = testenv::root() + QStringLiteral("/made/out");
    // With the output folder left unset, this is the folder the videos should fall back to.
    setting::DownloadFolder.set(downloads);
    setting::VideoOutputFolder.clear();

    // The typed boxes: the tools folder (read-only), the output folder, the proxy.
    const QString tools = page->video().appdir;
    // The values fill the typed boxes in order. The blanks around the proxy are deliberate: the
    // stored value checked below has none.
    prompts.queueDialog(DialogOk, {tools, missing, QStringLiteral(" 127.0.0.1:5560 ")});
    // Answers the question whether to create the missing folder, so it must be queued before the
    // click.
    prompts.queueYesNo(false);
    ui()->btnvset->click();
    ASSERT_EQ(prompts.forms.size(), 1);
    // The output folder's row has a browse button.
    const DialogControl &row = prompts.forms[0].controls[3];
    EXPECT_EQ(row.kind, DialogControl::Kind::Folder);
    EXPECT_EQ(row.browseTitle, QStringLiteral("请指定视频下载/输出文件夹"));
    EXPECT_EQ(prompts.texts(QStringLiteral("ask")),
              QStringList{QStringLiteral("输出文件夹不存在:\r\n") + missing + QStringLiteral("\r\n\r\n是否创建该文件夹?")});
    // Declined: not kept, and the user is told where the videos go instead.
    EXPECT_EQ(setting::VideoOutputFolder.value(), QString());
    EXPECT_EQ(setting::VideoProxyServer.value(), QStringLiteral("127.0.0.1:5560"));
    // The setting stays empty while the folder in use becomes the download folder: a refused
    // folder must not leave the user without a working one.
    EXPECT_EQ(page->video().outdir, downloads);
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_EQ(prompts.texts(QStringLiteral("notice")),
              QStringList{QStringLiteral("输出文件夹未保存: ") + missing + QStringLiteral("\r\n视频将输出到: ") + downloads});
    EXPECT_TRUE(ui()->btnvset->isEnabled());

    // Accepted: made and kept.
    prompts.clear();
    // The same missing folder once more, this time agreed to. The empty proxy box also clears the
    // address stored by the first round, which the last check of this test relies on.
    prompts.queueDialog(DialogOk, {tools, missing, QString()});
    prompts.queueYesNo(true);
    ui()->btnvset->click();
    EXPECT_TRUE(QFileInfo(missing).isDir());
    EXPECT_EQ(setting::VideoOutputFolder.value(), missing);
    EXPECT_EQ(page->video().outdir, missing);
    EXPECT_TRUE(prompts.texts(QStringLiteral("notice")).isEmpty());

    // An existing folder is kept without a question.
    prompts.clear();
    prompts.queueDialog(DialogOk, {tools, chosen, QString()});
    ui()->btnvset->click();
    EXPECT_EQ(page->video().outdir, chosen);
    EXPECT_TRUE(prompts.texts(QStringLiteral("ask")).isEmpty());

    // Cancelled with changed boxes: neither the other folder nor "x:1" may reach the settings, so
    // the values of the earlier rounds must remain.
    prompts.queueDialog(DialogCancel, {tools, QStringLiteral("/elsewhere"), QStringLiteral("x:1")});
    ui()->btnvset->click();
    EXPECT_EQ(setting::VideoOutputFolder.value(), chosen);
    EXPECT_EQ(setting::VideoProxyServer.value(), QString());
    ASSERT_FALSE(prompts.shown.isEmpty());
    EXPECT_EQ(prompts.shown.front().caption, QStringLiteral("视频下载配置"));
}

TEST_F(VideoPageTest, FreshProfileDownloadsIntoTheVideosFolderOnTheFirstTry)
{
    ScriptedPrompts prompts;
    ScopedPrompts scoped{prompts};
    // With both folders unset, as in a new profile, the choice falls to a Zorvik folder below the
    // user's videos folder.
    setting::VideoOutputFolder.clear();
    setting::DownloadFolder.clear();
    const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation) + QStringLiteral("/Zorvik");
    // Guards the recursive delete on the next line: the test stops here unless the folder lies
    // below the test's own root.
    ASSERT_TRUE(videos.startsWith(testenv::root()));
    QDir(videos).removeRecursively();  // below this test's own home
    // SetUp loaded the settings before the two folders were cleared, so they have to be read
    // again.
    controller->loadVideoSettings();
    EXPECT_EQ(page->video().outdir, videos);
    EXPECT_FALSE(QFileInfo::exists(videos));  // made on first use only

    analyse(g_base + QStringLiteral("a.mp4"));
    ASSERT_EQ(rowCaptions(page->model()), QStringList{"mp4*"});
    ui()->btndown->click();
    // The click only starts the download. The folder is looked at after the page reports that it
    // has ended.
    ASSERT_TRUE(testenv::pumpUntil([&] { return !page->downloadRunning(); }, 60000));
    // A notice here would mean that the missing folder had been reported to the user instead of
    // simply being created.
    EXPECT_TRUE(prompts.texts(QStringLiteral("notice")).isEmpty()) << prompts.texts().join(u'\n').toStdString();
    const QStringList files = QDir(videos).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1) << files.join(u' ').toStdString();
    // A lower bound instead of an exact size, as the bytes of the clip depend on the installed
    // ffmpeg. It still rules out an empty file.
    EXPECT_GT(QFileInfo(videos + u'/' + files.first()).size(), 5000);
    EXPECT_EQ(page->model().rows().first().values.at(FormatRow::Status), QStringLiteral("已下载"));
}

TEST_F(VideoPageTest, ATypedProxyIsUsedWhenSwitchedOnAndTheBoxSaysWhenThereIsNone)
{
    ScriptedPrompts prompts;
    ScopedPrompts scoped{prompts};
    setting::VideoProxyServer.clear();
    setting::VideoProxyEnable.set(false);
    controller->loadVideoSettings();
    showVideoTab();
    // Neither a typed nor a desktop proxy: the box stays off and says why.
    ui()->chk_P->click();
    // A click on a check box ticks it first, so this shows that the page took the tick back when
    // it found no proxy to use.
    EXPECT_FALSE(ui()->chk_P->isChecked());
    EXPECT_FALSE(page->video().ProxyEnable);
    const QString why = QStringLiteral("无法启用代理: 设置中未填写代理地址, 系统也未设置代理.");
    // Only the first log line is compared, since the newest message stands on top.
    EXPECT_EQ(ui()->redtvideolog->toPlainText().section(u'\n', 0, 0), why);
    EXPECT_EQ(ui()->chk_P->toolTip(), why);

    // Typed in the dialog (no scheme), it is the proxy the box switches on and yt-dlp uses.
    const QString typed = QStringLiteral("127.0.0.1:%1").arg(g_proxyPort);
    // The empty second box leaves the output folder unset; the proxy is typed as host and port
    // only.
    prompts.queueDialog(DialogOk, {page->video().appdir, QString(), typed});
    ui()->btnvset->click();
    // The tooltip also says where the proxy comes from, here the settings.
    EXPECT_EQ(ui()->chk_P->toolTip(), QStringLiteral("代理 (设置中填写): ") + typed);
    ui()->chk_P->click();
    EXPECT_TRUE(ui()->chk_P->isChecked());
    EXPECT_TRUE(page->video().ProxyEnable);
    // Cleared right before the analysis, so that a matching line can only come from this run.
    QFile::remove(g_proxyLog);
    analyse(g_base + QStringLiteral("a.mp4"));
    QFile log(g_proxyLog);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains(QByteArray("GET " + g_base.toUtf8() + "a.mp4")));
    EXPECT_TRUE(page->model().rows().isEmpty());  // the proxy answers 502
    // Settings outlive the test's objects, so they are put back for the tests that follow.
    setting::VideoProxyServer.clear();
    setting::VideoProxyEnable.set(false);
}

TEST_F(VideoPageTest, TheSettingsDialogSetsUpTheFfmpegUpdate)
{
    ScriptedPrompts prompts;
    ScopedPrompts scoped{prompts};
    // Only the existence of the file matters to the dialog. The text inside is not a certificate,
    // and the "good" case must still pass without a warning.
    const QString ca = testenv::writeFile(QStringLiteral("ca/ca.pem"), "not checked here\n");
    const QString key = QStringLiteral("-----BEGIN PUBLIC KEY-----\n"
                                       "MCowBQYDK2VwAyEA0kiZhkMg/aZAhMmBN08YFqBhSqSe5g2/bI2sovcqglk=\n"
                                       "-----END PUBLIC KEY-----");
    struct Case
    {
        const char *what;
        QStringList boxes;  // host, version path, archive, checksum, CA file, key
        QString notice;     // the warning after the dialog; empty: none
    };
    // The second case spoils three boxes at once and expects a single notice that lists all of
    // them, in the order host, CA file, key.
    const Case cases[] = {
        {"good", {"https://builds.test:8443", "/v.txt", "/a.7z", "/a.7z.sha256", ca, key}, QString()},
        {"wrong",
         {"http://builds.test", "", "", "", ca + QStringLiteral(".gone"), QStringLiteral("not a key")},
         QStringLiteral("ffmpeg 更新设置有误:\r\n服务器须为 https://主机[:端口] 形式: http://builds.test\r\n"
                        "CA 证书文件不存在: ")
             + ca + QStringLiteral(".gone\r\n公钥无效: 需要 Ed25519 公钥 (PEM 格式)")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        prompts.clear();
        // The first three boxes are the tools folder, the output folder and the proxy; the six of
        // the case follow, so c.boxes[0] is the fourth typed value.
        prompts.queueDialog(DialogOk, QStringList{page->video().appdir, QString(), QString()} + c.boxes);
        ui()->btnvset->click();
        ASSERT_EQ(prompts.forms.size(), 1);
        EXPECT_EQ(prompts.forms[0].controls[13].kind, DialogControl::Kind::File);  // the CA file has a browse button
        // Checked for both cases: a wrong value brings a warning but is stored all the same, so
        // the user can correct it the next time the dialog opens.
        EXPECT_EQ(setting::FfmpegBuildsHost.value(), c.boxes[0]);
        EXPECT_EQ(setting::FfmpegUpdateCaFile.value(), c.boxes[4]);
        EXPECT_EQ(setting::FfmpegUpdateKey.value(), c.boxes[5]);
        EXPECT_EQ(prompts.texts(QStringLiteral("notice")), c.notice.isEmpty() ? QStringList() : QStringList{c.notice});
    }
    // Emptied paths fall back to the published defaults.
    EXPECT_EQ(setting::FfmpegArchivePath.value(), QStringLiteral("/ffmpeg/builds/ffmpeg-git-essentials.7z"));
    // The dialog shows what is set.
    prompts.clear();
    // No answers are queued this time; only the recorded form is looked at. Control 7 is the host,
    // still holding the value of the second case.
    ui()->btnvset->click();
    ASSERT_EQ(prompts.forms.size(), 1);
    EXPECT_EQ(prompts.forms[0].controls[7].text, QStringLiteral("http://builds.test"));
    for (const TextSetting &s : {setting::FfmpegBuildsHost, setting::FfmpegVersionPath, setting::FfmpegArchivePath,
                                 setting::FfmpegChecksumPath, setting::FfmpegUpdateCaFile, setting::FfmpegUpdateKey})
        s.clear();
}

TEST_F(VideoPageTest, FirstShowRestoresTheLastPageAndTheAddressHistory)
{
    // A reference into the controller, filled before the tab is first shown, because that showing
    // is what copies the history into the address box.
    JsonNode &urls = controller->HistoryUrl();
    urls = JsonNode::object();
    urls.set("second", JsonNode("http://127.0.0.1:9/b"));
    urls.set("first", JsonNode("http://127.0.0.1:9/a"));
    // The stored page has the address of the entry "second" and names no chosen format, so its row
    // "f" is expected without a tick.
    setting::LastVideoPage.set(QStringLiteral(R"({"title":"T","PostUrl":"http://127.0.0.1:9/b","muittitle":"note",)"
                                              R"("formats":{"f":{"format_id":"f","height":720}}})"));
    showVideoTab();
    EXPECT_EQ(rowCaptions(page->model()), QStringList{"f"});
    EXPECT_TRUE(ui()->redtvideolog->toPlainText().contains(QStringLiteral("note")));
    EXPECT_EQ(ui()->edt_vurl->currentText(), QStringLiteral("http://127.0.0.1:9/b"));
    ASSERT_EQ(ui()->edt_vurl->count(), 2);
    // The drop-down keeps the order in which the entries were added: "second" at 0, "first" at 1.
    EXPECT_EQ(ui()->edt_vurl->itemText(1), QStringLiteral("first"));

    // A picked entry gives way to its address a moment later.
    ui()->edt_vurl->setCurrentIndex(1);
    // Called by hand because setCurrentIndex() does not emit activated(), which QComboBox sends
    // only for a choice made by the user.
    page->historyPicked(1);
    // The replacement is delayed, so events are processed for up to 300 rounds of 10 ms, about 3
    // seconds. Index -1 means that the box holds free text and no longer an entry.
    for (int i = 0; i < 300 && ui()->edt_vurl->currentIndex() != -1; ++i) {
        QThread::msleep(10);
        QApplication::processEvents();
    }
    EXPECT_EQ(ui()->edt_vurl->currentIndex(), -1);
    EXPECT_EQ(ui()->edt_vurl->currentText(), QStringLiteral("http://127.0.0.1:9/a"));
}

TEST_F(VideoPageTest, BrokenStoredPageLeavesTheListEmpty)
{
    // Text that cannot be parsed must count as "no last page": no rows, and an empty document in
    // the controller.
    setting::LastVideoPage.set(QStringLiteral("{not json"));
    showVideoTab();
    EXPECT_TRUE(page->model().rows().isEmpty());
    EXPECT_TRUE(controller->VideoListJson().isEmpty());
}

TEST_F(VideoPageTest, ARecordReopensItsPageWithItsChoices)
{
    ScriptedPrompts prompts;
    ScopedPrompts scoped{prompts};
    // A download record as the page receives it: the address, the ticked subtitle "zh", and "1200"
    // as the chosen item.
    JsonNode chosen = JsonNode::object();
    chosen.add("zh", "1");
    JsonNode record = JsonNode::object();
    record.add("videoUrl", QString(g_base + QStringLiteral("master.m3u8")));
    record.add("videoChekd", std::move(chosen));
    record.add("VideoItemChekd", "1200");
    // Calling an empty std::function throws, so a page that did not connect the hook fails here
    // with a clear message.
    ASSERT_TRUE(controller->reopenVideoPage);
    controller->reopenVideoPage(record);
    EXPECT_EQ(window->tabs()->currentWidget(), window->videoTab());
    // The page is analysed after the tab settled, and the record's choices follow.
    ASSERT_TRUE(testenv::pumpUntil(
        [&] { return !page->model().rows().isEmpty() && ui()->btn_vpost->isEnabled(); }, 60000));
    EXPECT_EQ(ui()->edt_vurl->currentText(), g_base + QStringLiteral("master.m3u8"));
    // The record's choice is ticked (one row per group, as a click would).
    EXPECT_EQ(rowCaptions(page->model()).join(u' ').toStdString(), "2500* 1200 aud-English* en zh*");
    // The chosen item "1200" shows up as a status on its row, while the format tick stays on 2500.
    // For the subtitles the tick itself moved, from en to zh.
    EXPECT_EQ(page->model().rows().at(1).values.at(FormatRow::Status), QStringLiteral("Qdown"));
    EXPECT_TRUE(prompts.shown.isEmpty());

    // While the tab is busy nothing is analysed.
    ui()->btn_vpost->setEnabled(false);
    // Another address, so that an analysis started by mistake would show up in the address box.
    record.set("videoUrl", QStringLiteral("http://127.0.0.1:9/other"));
    controller->reopenVideoPage(record);
    ASSERT_TRUE(testenv::pumpUntil([&] { return !prompts.shown.isEmpty(); }, 5000));
    // The condition is never true, so this simply lets 100 ms of events pass. A second message or
    // a late analysis would arrive in that time and fail the checks below.
    testenv::pumpUntil([] { return false; }, 100);
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown.first().text, QStringLiteral("任务进行中,无法处理"));
    EXPECT_EQ(ui()->edt_vurl->currentText(), g_base + QStringLiteral("master.m3u8"));
}
