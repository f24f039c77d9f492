// The "下载" button of the video tab: its notices, the merge question, the button's
// double role while a job runs, and the rows after a job. yt-dlp is stood in for by a
// script that prints what yt-dlp prints while ffmpeg fetches a stream.
#include "common/util/appstate.h"
#include "common/util/prompts.h"
#include "common/settings/runtime.h"
#include "shell/video/formatlistmodel.h"
#include "shell/maincontroller.h"
#include "shell/mainwindow.h"
#include "shell/widgets/sidetabwidget.h"
#include "shell/video/videopage.h"
#include "shell/video/videotab.h"
#include "support/testenv.h"
#include "ui_videotab.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

#include <memory>

namespace {

// Prints a destination and ffmpeg's size lines, writes the file, and takes `seconds`.
QString writeTool(const QString &out, int seconds)
{
    // The script gets its own folder, separate from the output folder, whose file list the tests
    // compare exactly.
    const QString tool = testenv::freshDir(QStringLiteral("tool")) + QStringLiteral("/yt-dlp");
    // The script plays two parts. Called with --write-subs it writes the subtitle and exits;
    // otherwise it leaves 10000 bytes in a .part file, reports progress on stderr, sleeps and
    // renames the file. The progress line ends in a carriage return, as ffmpeg's does, so a reader
    // waiting for a newline would not see it in time.
    QString script = QStringLiteral(R"(#!/bin/sh
case "$*" in *--write-subs*)
    printf '[info] Writing video subtitles to: OUT/sub_clip.en.vtt  \n'
    printf 'WEBVTT\n' > 'OUT/sub_clip.en.vtt'
    exit 0;;
esac
printf '[download] Destination: OUT/Clip_hls.mp4\n'
head -c 10000 /dev/zero > 'OUT/Clip_hls.mp4.part'
printf 'frame=   10 fps=0.0 q=-1.0 size=     256kB time=00:00:01.00 bitrate=1.0kbits/s speed=1x\r' >&2
sleep SECONDS
mv 'OUT/Clip_hls.mp4.part' 'OUT/Clip_hls.mp4'
)");
    // With 0 seconds the job ends almost at once; with 30 there is time to stop it while the .part
    // file still exists.
    script.replace(QStringLiteral("OUT"), out).replace(QStringLiteral("SECONDS"), QString::number(seconds));
    QFile f(tool);
    // An ASSERT cannot be used here, since it returns without a value and this function returns a
    // QString.
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(script.toUtf8());
    // Closed before anyone runs it: the text must be flushed, and Linux refuses to execute a file
    // that is still open for writing.
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return tool;
}

// Makes a ticked row. The sixth value, "00:00:02", sits in the column FormatRow::Status, which a
// job overwrites; the stop test checks that it comes back.
FormatRow row(const char *caption, const char *group)
{
    FormatRow r;
    r.caption = QString::fromUtf8(caption);
    r.values = QStringList{"mp4", "", "", "", "", "00:00:02", QString::fromUtf8(group)};
    r.checked = true;
    return r;
}

class VideoDownloadButtonTest : public ::testing::Test
{
protected:
    // Builds the objects in order of need: the controller takes the window and the runtime, the
    // page takes the controller and the runtime. The scripted prompts are installed first, so no
    // real message box can block a test.
    void SetUp() override
    {
        SetAppClosing(false);
        Prompts::setInstance(&prompts);
        runtime = std::make_unique<Runtime>();
        QDir().mkpath(runtime->LogDir);
        window = std::make_unique<MainWindow>();
        controller = std::make_unique<MainController>(window.get(), *runtime, QStringList{"zorvik"});
        page = std::make_unique<VideoPage>(*controller, *runtime);
        out = testenv::freshDir(QStringLiteral("out"));
        page->video().outdir = out;
        // A reference into the controller, so filling it has the effect of an analysed address
        // without running one.
        JsonNode &described = controller->VideoListJson();
        described = JsonNode::object();
        described.set("id", JsonNode("clip"));
        described.set("title", JsonNode("Clip"));
        described.set("PostUrl", JsonNode("http://127.0.0.1:9/clip"));
        // One media row and one subtitle row, matching the two parts the script can play.
        page->model().setRows({row("hls", "25"), row("en", "1")});
    }

    // Takes the objects down in the reverse order of SetUp, because the page and the controller
    // refer to those built before them. The prompts are removed last, when nothing is left that
    // could still ask.
    void TearDown() override
    {
        page.reset();
        controller.reset();
        window.reset();
        runtime.reset();
        Prompts::setInstance(nullptr);
    }

    QPushButton *button() const { return window->videoTab()->ui()->btndown; }
    // Serves events until the running job ended; false when it did not within `ms`.
    bool jobEnded(int ms = 30000) const
    {
        // The job makes progress through the event loop, so waiting has to keep serving events; a
        // plain sleep would hold it up.
        return testenv::pumpUntil([this] { return !page->downloadRunning(); }, ms);
    }

    ScriptedPrompts prompts;
    std::unique_ptr<Runtime> runtime;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<MainController> controller;
    std::unique_ptr<VideoPage> page;
    QString out;
};

} // namespace

TEST_F(VideoDownloadButtonTest, MissingToolOrFolderShowsItsNotice)
{
    EXPECT_TRUE(button()->isEnabled());
    EXPECT_NE(button()->toolTip(), VideoPage::NotYetHint);
    // Tool and folder are broken one after the other. The second click gets a working tool, so it
    // passes the first check and reaches the one for the folder.
    page->video().ytdlp = out + QStringLiteral("/none");
    button()->click();
    page->video().ytdlp = writeTool(out, 0);
    page->video().outdir = out + QStringLiteral("/gone");
    button()->click();
    // Compares the complete list, which shows that each click gave exactly one notice.
    EXPECT_EQ(prompts.texts(QStringLiteral("notice")),
              (QStringList{QStringLiteral("请在设置中配置路径:\r\nyt-dlp: ") + out + QStringLiteral("/none"),
                           QStringLiteral("请在设置中配置输出路径:\r\noutdir: ") + out + QStringLiteral("/gone")}));
}

TEST_F(VideoDownloadButtonTest, ButtonsThatCannotActSayWhyInTheLog)
{
    // A working tool, so a click gets past the tool check to the reason that each case is about.
    page->video().ytdlp = writeTool(out, 0);
    Ui::VideoTab *ui = window->videoTab()->ui();
    // New messages appear at the top of the log, so its first line is the latest.
    const auto topLine = [ui] { return ui->redtvideolog->toPlainText().section(u'\n', 0, 0); };
    struct Case
    {
        const char *what;
        std::function<void()> act;
        QString said;
    };
    // The cases run in this order on the same page: the first unticks the rows, the second removes
    // them, and the third uses the analyse button, which does not depend on rows.
    const Case cases[] = {
        {"nothing ticked",
         [&] {
             for (int i = 0; i < page->model().rows().size(); ++i)
                 page->model().setChecked(i, false);
             button()->click();
         },
         QStringLiteral("未勾选任何下载项: 请在列表中勾选要下载的格式.")},
        {"nothing analysed",
         [&] {
             page->model().clear();
             button()->click();
         },
         QStringLiteral("没有可下载的格式: 请先输入视频网站地址并点击 \"解析\".")},
        {"no address",
         [&] {
             // Blanks alone have to be treated like an empty address.
             ui->edt_vurl->setEditText(QStringLiteral("  "));
             ui->btn_vpost->click();
         },
         QStringLiteral("请输入完整的视频网站地址, 再点击 \"解析\".")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ui->redtvideolog->clear();
        c.act();
        EXPECT_EQ(topLine(), c.said);
        EXPECT_TRUE(prompts.shown.isEmpty());
        // Besides the line in the log nothing may happen: no prompt is shown and no file is
        // written.
        EXPECT_EQ(QDir(out).entryList(QDir::Files), QStringList());
    }
}

TEST_F(VideoDownloadButtonTest, JobRunsAndTheRowsShowTheResult)
{
    page->video().ytdlp = writeTool(out, 0);
    // A configured ffmpeg is what brings up the merge question; the next test clears it and
    // expects none.
    page->video().FFmpeg = QStringLiteral("/usr/bin/ffmpeg");
    prompts.queueYesNo(false);
    button()->click();
    ASSERT_TRUE(jobEnded());
    EXPECT_EQ(prompts.texts(QStringLiteral("ask")),
              QStringList{QStringLiteral("当yt-dlp下载完成后, 将进行FFmpeg合并操作, 并且清理旧文件\r\n\r\n请确认是否启用合并?")});
    EXPECT_EQ(page->model().rows().at(0).values.at(FormatRow::Status), QStringLiteral("已下载"));
    EXPECT_EQ(page->model().rows().at(1).values.at(FormatRow::Status), QStringLiteral("已下载"));
    // No .part file is left, so the job was not declared finished before the script had renamed
    // its output.
    EXPECT_EQ(QDir(out).entryList(QDir::Files), (QStringList{"Clip_hls.mp4", "sub_clip.en.vtt"}));
    EXPECT_EQ(button()->text(), QStringLiteral("下载"));
    EXPECT_TRUE(button()->isEnabled());
    EXPECT_TRUE(page->model().checksVisible());
    EXPECT_TRUE(window->videoTab()->ui()->btn_vpost->isEnabled());
    EXPECT_TRUE(window->videoTab()->ui()->redtvideolog->toPlainText().contains(QStringLiteral("下载结果列表:")));
    EXPECT_TRUE(QFileInfo::exists(runtime->HistoryVlistPath));
    // A picture of the tab after the job when ZORVIK_SHOT_DIR names a folder.
    if (const QString dir = qEnvironmentVariable("ZORVIK_SHOT_DIR"); !dir.isEmpty()) {
        // The tab is brought to the front first, as the picture shows the window with its current
        // tab.
        window->tabs()->setCurrentIndex(window->tabs()->indexOf(window->videoTab()));
        window->resize(1100, 700);
        window->grab().save(dir + QStringLiteral("/video_download.png"));
    }
}

TEST_F(VideoDownloadButtonTest, TheSameButtonStopsTheRunningJob)
{
    page->video().ytdlp = writeTool(out, 30);
    page->video().FFmpeg.clear();
    QString captionWhileRunning;
    bool analyseEnabled = true;
    QString analyseHint, saidOnEnter;
    // Set up before the click and fired while jobEnded serves events, 1.5 seconds into the
    // 30-second job. The values are stored and checked after the job, when the button has changed
    // back.
    QTimer::singleShot(1500, page.get(), [&] {
        captionWhileRunning = button()->text();
        analyseEnabled = window->videoTab()->ui()->btn_vpost->isEnabled();
        analyseHint = window->videoTab()->ui()->btn_vpost->toolTip();
        // Enter in the address box while the job runs.
        (void)page->analyse();
        saidOnEnter = window->videoTab()->ui()->redtvideolog->toPlainText().section(u'\n', 0, 0);
        button()->click();
    });
    button()->click();
    ASSERT_TRUE(jobEnded());
    EXPECT_EQ(captionWhileRunning, QStringLiteral("中止"));
    EXPECT_FALSE(analyseEnabled);
    const QString busy = QStringLiteral("下载任务进行中: 完成或点击 \"中止\" 后才能解析.");
    EXPECT_EQ(analyseHint, busy);
    EXPECT_EQ(saidOnEnter, busy);
    EXPECT_EQ(window->videoTab()->ui()->btn_vpost->toolTip(), QString());
    EXPECT_TRUE(prompts.texts(QStringLiteral("ask")).isEmpty());  // no ffmpeg, no question
    // Stopping also removes the partial file that the script had begun.
    EXPECT_EQ(QDir(out).entryList(QDir::Files), QStringList());
    EXPECT_EQ(button()->text(), QStringLiteral("下载"));
    EXPECT_TRUE(button()->isEnabled());
    EXPECT_TRUE(window->videoTab()->ui()->redtvideolog->toPlainText().contains(QStringLiteral("强制中止任务完成!!!")));
    // The rows show again what they showed before the job, not "下载中.." or a progress.
    for (const FormatRow &r : page->model().rows())
        EXPECT_EQ(r.values.at(FormatRow::Status), QStringLiteral("00:00:02")) << r.caption.toStdString();
}

TEST_F(VideoDownloadButtonTest, TwoQuickStopPressesStopTheJobOnce)
{
    page->video().ytdlp = writeTool(out, 30);
    page->video().FFmpeg.clear();
    int ended = 0;
    // Counts the end signal, as a second stop could make a job end twice without any other visible
    // sign.
    QObject::connect(page.get(), &VideoPage::downloadFinished, page.get(), [&ended] { ++ended; });
    button()->click();
    ASSERT_TRUE(page->downloadRunning());
    EXPECT_EQ(button()->text(), QStringLiteral("中止"));
    // Waits until the script has really begun writing, so the stop meets a running process and a
    // partial file to remove.
    ASSERT_TRUE(testenv::pumpUntil([&] { return QFileInfo::exists(out + QStringLiteral("/Clip_hls.mp4.part")); }));
    // The first press stops at once; the second reaches a job that is stopping already.
    button()->click();
    EXPECT_FALSE(button()->isEnabled());
    // From here click() would do nothing, because Qt ignores it on a disabled button. The second
    // press therefore goes directly to downloadClicked.
    EXPECT_EQ(button()->toolTip(), QStringLiteral("正在中止下载..."));
    (void)page->downloadClicked();
    // Ten seconds is well under the script's 30, so the job can end in time only by being stopped.
    ASSERT_TRUE(jobEnded(10000));
    // The condition is never true, so this just serves events for 300 ms and gives a late second
    // end signal the chance to be counted.
    testenv::pumpUntil([] { return false; }, 300);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(page->video().DownCount, 1);
    const QString log = window->videoTab()->ui()->redtvideolog->toPlainText();
    EXPECT_EQ(log.count(QStringLiteral("强制中止任务完成!!!")), 1) << log.toStdString();
    EXPECT_EQ(button()->text(), QStringLiteral("下载"));
    EXPECT_TRUE(button()->isEnabled());
    EXPECT_EQ(button()->toolTip(), QString());
    EXPECT_EQ(QDir(out).entryList(QDir::Files), QStringList());
}
