// The format list's menu on the video tab: which entries act for the selection, and the
// commands reached through it (hand-over to the download list, an audio preset with the
// real ffmpeg, the playlist through a stand-in terminal, the views, the yt-dlp update).
#include "common/util/appstate.h"
#include "common/util/prompts.h"
#include "common/settings/runtime.h"
#include "common/settings/settingkeys.h"
#include "common/process/processrunner.h"
#include "shell/video/formatlistmodel.h"
#include "shell/maincontroller.h"
#include "shell/mainwindow.h"
#include "shell/video/videolistcommands.h"
#include "shell/video/videopage.h"
#include "shell/video/videotab.h"
#include "support/testenv.h"
#include "ui_videotab.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QStandardPaths>
#include <QTableView>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <memory>

namespace {

// One parsed page with an audio-only format, a video-only format and one subtitle. The quotes
// inside fulltitle are there on purpose: they must come through unchanged in the download's file
// name and in the caption of the JSON view. Of the two formats, only 720p carries http_headers,
// which lets the hand-over test follow a User-Agent into the download options.
const char *kPage = R"({"id":"vid1","title":"T","fulltitle":"Full \"T\"","PostUrl":"http://127.0.0.1:9/page",
  "format_id":"720p+aud","duration":2,
  "formats":{
    "aud":{"format_id":"aud","ext":"m4a","resolution":"audio only","vcodec":"none","acodec":"mp4a.40.2",
           "protocol":"http","url":"http://127.0.0.1:9/a.m4a"},
    "720p":{"format_id":"720p","ext":"mp4","resolution":"1280x720","height":720,"vcodec":"avc1","acodec":"none",
            "protocol":"https","url":"https://127.0.0.1:9/v.mp4","http_headers":{"User-Agent":"UA-T"}}},
  "subtitles":{"en":[{"ext":"vtt","url":"http://127.0.0.1:9/en.vtt","name":"English"}]}})";

// Gives false on a failed open, a short write or a refused permission change, so the callers can
// wrap it in ASSERT_TRUE and stop before they start a half-made script.
bool writeScript(const QString &path, const QByteArray &text)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
        return false;
    // Closing flushes the buffered bytes and releases the write handle. Linux can refuse to
    // execute a file that is still open for writing.
    f.close();
    return f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

class VideoListCommandsTest : public ::testing::Test
{
protected:
    // Builds the objects in the order they need each other: the controller receives the window and
    // the runtime, the page receives the controller and the runtime. The output folder is set
    // before loadVideoSettings() so that the loaded settings point into this test's own folder.
    void SetUp() override
    {
        SetAppClosing(false);
        outdir = testenv::freshDir("video-out");
        setting::VideoOutputFolder.set(outdir);
        runtime = std::make_unique<Runtime>();
        QDir().mkpath(runtime->LogDir);
        window = std::make_unique<MainWindow>();
        controller = std::make_unique<MainController>(window.get(), *runtime, QStringList{"zorvik"});
        page = std::make_unique<VideoPage>(*controller, *runtime);
        controller->loadVideoSettings();
        // Kept because the playlist test puts its own script into TERMINAL, and the environment is
        // shared by the whole process.
        savedTerminal = qgetenv("TERMINAL");
    }
    void TearDown() override
    {
        qputenv("TERMINAL", savedTerminal);
        // Reverse order of SetUp, so each object goes before the ones it was given.
        page.reset();
        controller.reset();
        window.reset();
        runtime.reset();
        setting::VideoOutputFolder.clear();
    }

    // Assigns through the reference, so the controller's own document becomes kPage and the list
    // is filled from that same node. Rows then carry the captions "720p", "aud" and "en".
    void showPage()
    {
        JsonNode &described = controller->VideoListJson();
        described = JsonNode::fromJson(kPage);
        page->ShowFormatList(described);
    }
    // Looks the row up by caption so that the tests do not depend on the display order. It gives
    // -1 when no row has that caption.
    int rowOf(const QString &caption) const
    {
        const QList<FormatRow> &rows = page->model().rows();
        for (int i = 0; i < rows.size(); ++i)
            if (rows[i].caption == caption)
                return i;
        return -1;
    }
    // Sets the highlighted rows, which are separate from the tick marks set with setChecked(). The
    // old selection is cleared once, then each caption is added with the Select flag, so several
    // captions add up. Column 0 is enough because the Rows flag widens it to the full row.
    void select(const QStringList &captions)
    {
        QTableView *list = window->videoTab()->ui()->lv_videolist;
        list->clearSelection();
        for (const QString &c : captions)
            list->selectionModel()->select(page->model().index(rowOf(c), 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Finds the action by its object name, not by its visible text. An unknown name gives a null
    // pointer.
    QAction *entry(const char *name) const
    {
        return window->pmVidelist()->findChild<QAction *>(QLatin1String(name));
    }
    // Opens the menu's state update and triggers an entry as a click would.
    void trigger(const char *name)
    {
        // The enabled state depends on the selection at the time the menu is prepared. Without
        // this call the entry would still show the state of an earlier selection, and QAction
        // ignores trigger() while it is disabled.
        page->listCommands().prepareMenu();
        // A failed ASSERT leaves only this helper, and the calling test runs on. The tooltip is
        // printed because the menu puts the reason for a disabled entry there.
        ASSERT_TRUE(entry(name)->isEnabled()) << name << ": " << entry(name)->toolTip().toStdString();
        entry(name)->trigger();
    }
    QString logText() const { return window->videoTab()->ui()->redtvideolog->toPlainText(); }

    QString outdir;
    std::unique_ptr<Runtime> runtime;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<MainController> controller;
    std::unique_ptr<VideoPage> page;
    ScriptedPrompts prompts;
    // Declared after prompts, so it is built later and destroyed earlier, and the object it refers
    // to outlives it.
    ScopedPrompts scope{prompts};
    QByteArray savedTerminal;
};

} // namespace

TEST_F(VideoListCommandsTest, EntriesFollowTheSelection)
{
    VideoListCommands &commands = page->listCommands();
    commands.prepareMenu();
    // No page has been shown yet, so entries that need a format are off, while the debug log can
    // still be opened.
    EXPECT_FALSE(entry("Vadddown")->isEnabled());
    EXPECT_EQ(entry("Vadddown")->toolTip(), QStringLiteral("请先解析视频地址"));
    EXPECT_TRUE(entry("mnilog")->isEnabled());
    EXPECT_FALSE(entry("Zorvik1")->isEnabled());

    showPage();
    select({"aud"});
    // The page connects the download job; without it:
    commands.runDownloadJob = nullptr;
    commands.prepareMenu();
    EXPECT_TRUE(entry("xmp3")->isVisible());
    // Never downloaded and no download job to start: disabled with the hint.
    EXPECT_FALSE(entry("xmp3")->isEnabled());
    EXPECT_EQ(entry("xmp3")->toolTip(), QStringLiteral("尚未完成"));
    // A job that ends at once. It is not run here: its mere presence is what turns the entry on
    // for a format without a downloaded file.
    commands.runDownloadJob = []() -> QCoro::Task<> { co_return; };
    commands.prepareMenu();
    EXPECT_TRUE(entry("xmp3")->isEnabled());

    // With two formats selected, the audio preset disappears and the single-format JSON view is
    // disabled, but adding downloads still works because it accepts several rows.
    select({"aud", "720p"});
    commands.prepareMenu();
    EXPECT_FALSE(entry("xmp3")->isVisible());
    EXPECT_FALSE(entry("mniJson1")->isEnabled());
    EXPECT_TRUE(entry("Vadddown")->isEnabled());
}

TEST_F(VideoListCommandsTest, HandOverTakesFormatRowsOnlyWithTheirOptions)
{
    showPage();
    JsonNode items, extra, options;
    int calls = 0;
    // Stands in for the download list and counts the hand-overs. The options are copied inside the
    // callback because the controller's own set is empty again once the command has returned, as
    // checked further down.
    controller->addVideoDownloads = [&](const JsonNode &i, const JsonNode &e) {
        ++calls;
        items = i;
        extra = e;
        options = controller->ZorvaDownOPt();
    };
    // Only the subtitle row ticked: nothing to hand over.
    page->model().setChecked(rowOf("aud"), false);
    page->model().setChecked(rowOf("720p"), false);
    trigger("Vseldown");
    EXPECT_EQ(calls, 0);
    // The log puts the newest message on top, so startsWith() checks the latest one. The same
    // holds for the second command below.
    EXPECT_TRUE(logText().startsWith(QStringLiteral("未选择任何下载项")));

    // Vadddown works from the highlighted rows, whereas Vseldown above went by the ticks. Of the
    // two rows chosen here only 720p is handed over; the subtitle "en" is dropped.
    select({"720p", "en"});
    trigger("Vadddown");
    ASSERT_EQ(calls, 1);
    EXPECT_EQ(items.toText(), R"({"720p":"https://127.0.0.1:9/v.mp4"})");
    EXPECT_EQ(extra.text("videoUrl"), "http://127.0.0.1:9/page");
    EXPECT_EQ(options.find("720p")->text("user-agent"), "UA-T");
    // The name is fulltitle, a dot and the format's ext: Full "T" plus mp4.
    EXPECT_EQ(options.find("720p")->text("out"), QStringLiteral("Full \"T\".mp4"));
    EXPECT_EQ(options.find("720p")->text("dir"), outdir);
    EXPECT_TRUE(controller->ZorvaDownOPt().isEmpty());
    EXPECT_TRUE(logText().startsWith(QStringLiteral("增加下载任务: 720p.mp4")));
}

TEST_F(VideoListCommandsTest, AudioPresetConvertsTheDownloadedFormat)
{
    if (page->video().FFmpeg.isEmpty())
        GTEST_SKIP() << "ffmpeg not installed";
    showPage();
    const QString source = outdir + "/T_aud.m4a";
    ProcessRunner maker;
    // Makes one second of a sine tone as AAC, so the conversion has a real input and needs no
    // download.
    maker.ExecArgs(page->video().FFmpeg, {"-v", "error", "-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac", source});
    maker.ExecData();
    ASSERT_TRUE(QFileInfo(source).isFile());
    JsonNode history = JsonNode::object();
    // The keys follow kPage: its id "vid1", then the format id "aud". This entry is what tells the
    // command that the format already has a file.
    history["vid1"]["Downfile"]["aud"] = JsonNode(source);
    controller->HistoryVlist() = history;

    select({"aud"});
    trigger("xmp3");
    // The conversion runs on after trigger() returns, so events are pumped until the commands are
    // no longer busy, for at most 30 seconds.
    ASSERT_TRUE(testenv::pumpUntil([&] { return !page->listCommands().busy(); }, 30000));
    EXPECT_TRUE(logText().startsWith(QStringLiteral("mp3文件成功: ") + outdir + "/T_aud.mp3")) << logText().toStdString();
    // The start message is older than the success message and so stands below it, hence contains()
    // and not startsWith().
    EXPECT_TRUE(logText().contains(QStringLiteral("音频转码开始, 文件:") + source + QStringLiteral(" 编码:mp3 48khz:False")));
    EXPECT_GT(QFileInfo(outdir + "/T_aud.mp3").size(), 0);
    EXPECT_EQ(page->model().checkedCaptions(), QStringList{"aud"});
    EXPECT_EQ(page->video().XsoudExt, "mp3");
}

TEST_F(VideoListCommandsTest, PlaylistAsksThenRunsInTheTerminal)
{
    showPage();
    const QString dir = testenv::freshDir("term");
    ASSERT_TRUE(writeScript(dir + "/terminal", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + dir.toUtf8() + "/args\"\n"));
    qputenv("TERMINAL", (dir + "/terminal").toUtf8());
    // Leaves 720p as the only ticked format, so the question and the script name "720p" alone.
    page->model().setChecked(rowOf("aud"), false);

    // The answer must be queued before the trigger, since the question comes up while the command
    // runs. Declining must leave no script behind.
    prompts.queueYesNo(false);
    trigger("dlmkv");
    EXPECT_EQ(prompts.texts("ask"),
              QStringList{QStringLiteral("本操作将下载整个列表视频\r\n当前编码项: 720p\r\n请确认后继续!")});
    EXPECT_FALSE(QFileInfo::exists(runtime->BaseDir + "/playlist.sh"));

    prompts.queueYesNo(true);
    trigger("dlmkv");
    const QString script = runtime->BaseDir + "/playlist.sh";
    ASSERT_TRUE(testenv::pumpUntil([&] { return QFileInfo::exists(dir + "/args"); }, 10000));
    QFile text(script);
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    const QString body = QString::fromUtf8(text.readAll());
    // Each argument is quoted on its own in the script, and '--' stands before the address so that
    // yt-dlp reads what follows as an address, not as an option.
    EXPECT_TRUE(body.contains("'-f' '720p' '--embed-thumbnail'")) << body.toStdString();
    EXPECT_TRUE(body.contains("'--' 'http://127.0.0.1:9/page'")) << body.toStdString();
}

TEST_F(VideoListCommandsTest, ViewsShowTheRawData)
{
    showPage();
    select({"720p"});
    trigger("mniJson1");
    trigger("mnisubs");
    trigger("mnilog");
    // The three windows are recorded in the order of the triggers above, so the indexes 0 to 2
    // follow that order. Stops here if one is missing, before they are read.
    ASSERT_EQ(prompts.shown.size(), 3);
    EXPECT_EQ(prompts.shown[0].caption, QStringLiteral("Full \"T\"-720p"));
    EXPECT_TRUE(prompts.shown[0].text.contains("\"User-Agent\": \"UA-T\"")) << prompts.shown[0].text.toStdString();
    EXPECT_EQ(prompts.shown[1].caption, QStringLiteral("字幕列表"));
    EXPECT_TRUE(prompts.shown[1].text.contains("en.vtt"));
    EXPECT_EQ(prompts.shown[2].caption, QStringLiteral("Debug日志"));
    // Counts the two formats of kPage; the subtitle is not among them.
    EXPECT_TRUE(prompts.shown[2].text.contains("\"formats\": 2")) << prompts.shown[2].text.toStdString();
}

TEST_F(VideoListCommandsTest, YtdlpUpdateShowsWhatYtdlpSaysAndHowItEnded)
{
    // One ending of the update: the shell lines that play it, the output that must appear in the
    // window, and the closing line the window must end with.
    struct Case
    {
        const char *what;
        const char *updateScript;  // what the stand-in does for "--update"
        QString said;
        QString last;
    };
    // The order matters: the check after the loop reads the window left by the last case, which
    // has to be the successful update.
    const Case cases[] = {
        {"refused", "echo 'ERROR: You installed yt-dlp with a package manager' >&2\nexit 1\n",
         QStringLiteral("ERROR: You installed yt-dlp with a package manager"),
         QStringLiteral("升级失败: yt-dlp 退出码 1, 原因见上面的输出; 网络受限时请启用代理.")},
        {"updated", "echo 'Updated yt-dlp to 2099.01.01' > \"$0.new\"\ncat \"$0.new\"\nexit 0\n",
         QStringLiteral("Updated yt-dlp to 2099.01.01"), QStringLiteral(" *请启用代理, 升级操作完成.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the previous case's window, so that exactly one is expected below.
        prompts.clear();
        const QString dir = testenv::freshDir(QStringLiteral("ytdlp"));
        const QString fake = dir + "/yt-dlp";
        // The version it reports changes once the update wrote its mark.
        ASSERT_TRUE(writeScript(fake, QStringLiteral("#!/bin/sh\nif [ \"$1\" = --version ]; then\n"
                                                     "  if [ -f \"$0.new\" ]; then echo 2099.01.01; else echo 2023.03.04; fi\n"
                                                     "  exit 0\nfi\necho \"args: $*\"\n")
                                          .toUtf8()
                                          + c.updateScript));
        page->video().ytdlp = fake;
        trigger("mniytdlpver");
        ASSERT_TRUE(testenv::pumpUntil([&] { return !page->listCommands().busy(); }, 30000));
        ASSERT_EQ(prompts.shown.size(), 1);
        EXPECT_EQ(prompts.shown[0].caption, QStringLiteral("更新yt-dlp程序"));
        const QString text = prompts.shown[0].text;
        EXPECT_TRUE(text.startsWith(QStringLiteral("ytdlp 当前版本: 2023.03.04\r\nStart: --update"))) << text.toStdString();
        EXPECT_TRUE(text.contains("args: --update"));
        // The refusal is printed on stderr, so this also checks that the window shows both output
        // channels.
        EXPECT_TRUE(text.contains(c.said)) << text.toStdString();
        EXPECT_TRUE(text.endsWith(c.last)) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("已中止"))) << text.toStdString();
    }
    // Only a real update reports the version yt-dlp has afterwards, and only it is "done".
    EXPECT_TRUE(prompts.shown[0].text.contains(QStringLiteral("ytdlp 现在版本: 2099.01.01")));
}
