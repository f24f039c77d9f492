// The unpacking and cutting controls of the page "合并/切割/转换" with the real ffmpeg:
// the list entry read back into a path, the result dialogs, the time cut dialog with its
// remembered times, and the controls the jobs disable and enable again.
#include "common/util/appstate.h"
#include "common/util/fileutil.h"
#include "common/util/prompts.h"
#include "common/settings/runtime.h"
#include "common/settings/settingkeys.h"
#include "shell/maincontroller.h"
#include "shell/mainwindow.h"
#include "shell/media/mediatoolspage.h"
#include "shell/media/mediatoolstab.h"
#include "shell/media/mediaunpackpanel.h"
#include "support/testenv.h"
#include "support/testprocesses.h"
#include "ui_mediatoolstab.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Decodes the bytes as UTF-8, so the Chinese captions compare equal to what the widgets and
// dialogs show.
QString S(const char *text)
{
    return QString::fromUtf8(text);
}

// Puts entries straight into the list, clicks the unpack or cut button and lets queued prompt
// answers play the user, while the real ffmpeg does the work in the background. A test pumps
// events until the panel reports the job over, then compares dialogs, tool tips, logs and files.
class MediaUnpackPanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetAppClosing(false);
        runtime = std::make_unique<Runtime>();
        // Set before anything is built on the runtime. Two separate folders tell apart who writes
        // where: unpacking leaves its fconcatlog.txt in LogDir, the cue split in BaseDir.
        runtime->LogDir = testenv::freshDir(S("unpack-logdir"));
        runtime->BaseDir = testenv::freshDir(S("unpack-basedir"));
        window = std::make_unique<MainWindow>();
        controller = std::make_unique<MainController>(window.get(), *runtime, QStringList{"zorvik"});
        page = std::make_unique<MediaToolsPage>(*controller, *runtime);
        page->ffmpegPath = QStandardPaths::findExecutable(S("ffmpeg"));
        page->ffprobePath = QStandardPaths::findExecutable(S("ffprobe"));
        panel = page->findChild<MediaUnpackPanel *>();
    }
    void TearDown() override
    {
        page.reset();
        controller.reset();
        window.reset();
        runtime.reset();
    }
    Ui::MediaToolsTab *ui() const { return window->mediaToolsTab()->ui(); }
    // An entry as the list shows it: "name : folder".
    void list(const QString &path)
    {
        const QFileInfo fi(path);
        // The item adds itself to the tree, which then owns it. No path is stored with it, so the
        // panel has to work the path out from the text: "/v/a.mkv" is listed as "a.mkv : /v".
        new QTreeWidgetItem(ui()->lv_flist, {fi.fileName() + S(" : ") + fi.absolutePath()});
    }
    bool ffmpeg(const QStringList &args)
    {
        return QProcess::execute(page->ffmpegPath, QStringList{S("-nostdin"), S("-y"), S("-v"), S("error")} + args) == 0;
    }
    void requireTools()
    {
        if (page->ffmpegPath.isEmpty() || page->ffprobePath.isEmpty())
            GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    }

    ScriptedPrompts prompts;
    ScopedPrompts scoped{prompts};
    std::unique_ptr<Runtime> runtime;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<MainController> controller;
    std::unique_ptr<MediaToolsPage> page;
    MediaUnpackPanel *panel = nullptr;
};

} // namespace

TEST_F(MediaUnpackPanelTest, ControlsAndDefaults)
{
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(ui()->btn_vxx->isEnabled());
    EXPECT_TRUE(ui()->btn_cuefile->isEnabled());
    EXPECT_EQ(ui()->btn_vxx->text(), S("解包资源"));
    EXPECT_TRUE(ui()->chkonlys->isChecked());
    EXPECT_TRUE(ui()->chkassx->isChecked());
    EXPECT_FALSE(ui()->chksrtx->isEnabled());
    EXPECT_FALSE(ui()->chksrtx->isChecked());
    EXPECT_EQ(ui()->chksrtx->toolTip(), S("Srt,Ass格式相互转换"));
    EXPECT_EQ(ui()->btn_cuefile->toolTip(), S("按cue文件内容切割音频文件"));

    // The folder is absolute, so the name ends at the first " : /" even when name or folder hold " : ".
    QTreeWidgetItem caption({S("a : b.mkv : /media/x : y")});
    // Splitting at the first " : " would give the name "a", and at the last one the folder "y".
    // The slash marks the right place: "a : b.mkv" in "/media/x : y".
    EXPECT_EQ(MediaUnpackPanel::EntryPath(&caption), S("/media/x : y/a : b.mkv"));
    QTreeWidgetItem plain({S("clip.mp4 : /v")});
    EXPECT_EQ(MediaUnpackPanel::EntryPath(&plain), S("/v/clip.mp4"));
    // A path stored under UserRole wins over the text, which still says "clip.mp4 : /v".
    plain.setData(0, Qt::UserRole, S("/w/real.mp4"));
    EXPECT_EQ(MediaUnpackPanel::EntryPath(&plain), S("/w/real.mp4"));
}

TEST_F(MediaUnpackPanelTest, EmptyListIsRefusedAndControlsComeBack)
{
    ui()->btn_concat->setEnabled(false);  // disabled for a reason of its own
    ui()->btn_vxx->click();
    // The refusal comes before a job starts, so it is recorded by the time click() returns and no
    // events need pumping.
    ASSERT_EQ(prompts.texts(S("notice")), QStringList{S("至少有一个文件!")});
    EXPECT_EQ(prompts.shown.first().kind, 2);
    ui()->btn_cuefile->click();
    EXPECT_EQ(prompts.texts(S("notice")).last(), S("至少需要1个文件才可以切割"));
    EXPECT_TRUE(ui()->grp1->isEnabled());
    EXPECT_TRUE(ui()->grp2->isEnabled());
    EXPECT_TRUE(ui()->btn_vxx->isEnabled());
    EXPECT_TRUE(ui()->btn_cuefile->isEnabled());
    // Controls disabled for reasons of their own stay so after a job.
    EXPECT_FALSE(ui()->btn_concat->isEnabled());
}

TEST_F(MediaUnpackPanelTest, UnpackShowsTheLogDialog)
{
    requireTools();
    const QString dir = testenv::freshDir(S("panel-unpack"));
    QFile srt(dir + S("/s.srt"));
    ASSERT_TRUE(srt.open(QIODevice::WriteOnly));
    srt.write("1\n00:00:00,000 --> 00:00:01,000\nhello\n\n");
    srt.close();
    const QString video = dir + S("/film.mkv");
    // Picture and subtitles are inputs 0 and 1. With no -map ffmpeg takes one stream of each kind,
    // so the film gets the test picture and the copied srt stream.
    ASSERT_TRUE(ffmpeg({S("-f"), S("lavfi"), S("-i"), S("testsrc2=size=160x120:rate=10:duration=1"), S("-i"), srt.fileName(),
                        S("-c:v"), S("libx264"), S("-preset"), S("ultrafast"), S("-c:s"), S("copy"), video}));
    list(video);
    ui()->btn_vxx->click();
    ASSERT_TRUE(testenv::pumpUntil([&] { return !panel->unpacking(); }, 60000));
    ASSERT_EQ(prompts.shown.size(), 1) << prompts.shown.first().text.toStdString();
    EXPECT_EQ(prompts.shown[0].caption, S("解包日志"));
    EXPECT_TRUE(prompts.shown[0].text.startsWith(S("全部解包完成, 文件放至在目录: \r\n") + dir + S("/film\r\n")));
    // The subtitle went in as srt and comes out as ass, in line with chkassx being checked by
    // default.
    EXPECT_TRUE(QFileInfo(dir + S("/film/S0-720P.ass")).isFile());
    EXPECT_EQ(ui()->btnopendir->toolTip(), dir + S("/film"));
    EXPECT_TRUE(ReadTextFile(runtime->LogDir + S("/fconcatlog.txt")).startsWith(S("xstream file: ") + video));
    EXPECT_EQ(ui()->btn_vxx->text(), S("解包资源"));
    EXPECT_TRUE(ui()->btn_vxx->toolTip().isEmpty());
    EXPECT_FALSE(panel->unpacking());
}

TEST_F(MediaUnpackPanelTest, TimeCutDialogRemembersItsTimes)
{
    requireTools();
    const QString dir = testenv::freshDir(S("panel-cut"));
    const QString song = dir + S("/song.wav");
    ASSERT_TRUE(ffmpeg({S("-f"), S("lavfi"), S("-i"), S("sine=d=5"), song}));
    list(song);
    setting::CutStartTime.set(S("00:00:00.5"));
    // The dialog comes back after each of the first two answers: the first pair is cut, the second
    // refused since 3 s lies after 2 s, and answer 2 ends it. The blank after "2.5" is dropped, as
    // the notice below shows, and 2.5 - 1 gives its 1.50 seconds.
    prompts.queueDialog(1, {S("00:00:01"), S("00:00:02.5 ")});
    prompts.queueDialog(1, {S("00:00:03"), S("00:00:02")});
    prompts.queueDialog(2);
    ui()->btn_cuefile->click();
    ASSERT_TRUE(testenv::pumpUntil([&] { return !panel->cutting(); }, 60000));

    const QStringList dialogs = prompts.texts(S("dialog"));
    ASSERT_EQ(dialogs.size(), 3);
    EXPECT_EQ(prompts.shown[0].caption, S(" 切割音视频: ") + song);
    EXPECT_TRUE(prompts.shown[0].extra.contains(S("开始切割")));
    const QStringList notices = prompts.texts(S("notice"));
    ASSERT_EQ(notices.size(), 2);
    EXPECT_EQ(notices[0], S("文件切割成功:\r\n") + dir + S("/_song_1.wav")
                              + S("\r\n时长 1.50 秒 (00:00:01 - 00:00:02.5), 已按原编码格式重新编码以精确切割."));
    EXPECT_EQ(notices[1], S("起始时间必须早于结束时间!"));
    // The refused pair is remembered too, replacing the 00:00:00.5 set at the start.
    EXPECT_EQ(setting::CutStartTime.value(), S("00:00:03"));
    EXPECT_EQ(setting::CutEndTime.value(), S("00:00:02"));
}

TEST_F(MediaUnpackPanelTest, CueSplitShowsItsResult)
{
    requireTools();
    const QString dir = testenv::freshDir(S("panel-cue"));
    ASSERT_TRUE(ffmpeg({S("-f"), S("lavfi"), S("-i"), S("sine=d=4"), S("-c:a"), S("flac"), dir + S("/a.flac")}));
    QFile cue(dir + S("/a.cue"));
    ASSERT_TRUE(cue.open(QIODevice::WriteOnly));
    // Cue times are minutes, seconds and frames, so 00:02:00 is two seconds and splits the 4 s
    // tone in half. PERFORMER stands above the tracks and applies to both, hence the "-P" in each
    // file name.
    cue.write("PERFORMER P\nFILE \"a.flac\" WAVE\nTRACK 01 AUDIO\nTITLE One\nINDEX 01 00:00:00\n"
              "TRACK 02 AUDIO\nTITLE Two\nINDEX 01 00:02:00\n");
    cue.close();
    list(dir + S("/a.flac"));
    // With a cue file in the list the button splits by it; with a song alone, as in the test
    // before, it asks for times.
    list(cue.fileName());
    ui()->btn_cuefile->click();
    ASSERT_TRUE(testenv::pumpUntil([&] { return !panel->cutting(); }, 60000));
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].caption, S("cue 切割结果: "));
    EXPECT_TRUE(prompts.shown[0].text.contains(dir + S("/Qvideo/02 Two-P.flac")));
    EXPECT_TRUE(QFileInfo(dir + S("/Qvideo/01 One-P.flac")).isFile());
    EXPECT_EQ(ReadTextFile(runtime->BaseDir + S("/fconcatlog.txt")), prompts.shown[0].text);
    EXPECT_EQ(ui()->btnopendir->toolTip(), dir);
}

// The page going away with the window (the application closing) in the middle of a cut
// ends its ffmpeg and leaves no work folder behind.
TEST_F(MediaUnpackPanelTest, ClosingThePageEndsACutAndRemovesItsWorkFolder)
{
    requireTools();
    const QString dir = testenv::freshDir(S("panel-cut-closing"));
    const QString film = dir + S("/film.mp4");
    ASSERT_TRUE(ffmpeg({S("-f"), S("lavfi"), S("-i"), S("testsrc2=size=1280x720:rate=25:duration=30"), S("-c:v"),
                        S("libx264"), S("-preset"), S("ultrafast"), film}));
    list(film);
    // The cut covers 29 of the 30 seconds at 1280x720, to keep ffmpeg busy long enough to be
    // caught at it.
    prompts.queueDialog(1, {S("00:00:00"), S("00:00:29")});
    prompts.queueDialog(2);
    ui()->btn_cuefile->click();
    // Looks for a process whose command line names this test's hidden work folder and gives 0 when
    // there is none. The explicit qint64 makes both returns the same type, which a lambda without
    // a declared return type needs.
    const auto cutting = [&] {
        const QStringList pids = QDir(S("/proc")).entryList(QDir::Dirs);
        for (const QString &pid : pids) {
            QFile f(S("/proc/") + pid + S("/cmdline"));
            if (f.open(QIODevice::ReadOnly) && f.readAll().contains((dir + S("/.zorvik-cut-")).toUtf8()))
                return pid.toLongLong();
        }
        return qint64(0);
    };
    qint64 pid = 0;
    // The assignment keeps the pid from the very poll that found it. Were the page destroyed any
    // sooner, there might be no cut to end.
    ASSERT_TRUE(testenv::pumpUntil([&] { return (pid = cutting()) > 0; }, 30000));
    page.reset();
    EXPECT_TRUE(testprocess::waitGone(pid, 5000));
    // The work folder's name begins with a dot, so without QDir::Hidden a leftover would go
    // unnoticed. Only the film may remain, so a half-written result would fail this as well.
    EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{S("film.mp4")});
}
