// The FFmpeg tab's batch page wired to the real ffprobe: the lists written on first show,
// the inspection into the stream list and choice combos, and the controls not built yet.
#include "common/util/appstate.h"
#include "common/util/prompts.h"
#include "common/settings/runtime.h"
#include "common/settings/settingkeys.h"
#include "shell/maincontroller.h"
#include "shell/mainwindow.h"
#include "shell/media/mediatoolspage.h"
#include "shell/media/mediatoolstab.h"
#include "support/testenv.h"
#include "support/testprocesses.h"
#include "ui_mediatoolstab.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Runs the batch page in a real window and controller: files come in through the controller,
// ffprobe inspects them, and the outcome is read back from the widgets. Inspection and conversion
// go on in the background, so tests wait by pumping the event loop; pnlvcof being enabled again
// means that a file has been read. The objects are built in the order they depend on one another
// and released in reverse.
class MediaToolsPageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetAppClosing(false);
        runtime = std::make_unique<Runtime>();
        window = std::make_unique<MainWindow>();
        controller = std::make_unique<MainController>(window.get(), *runtime, QStringList{"zorvik"});
        page = std::make_unique<MediaToolsPage>(*controller, *runtime);
        page->ffmpegPath = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        page->ffprobePath = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
    }
    void TearDown() override
    {
        page.reset();
        controller.reset();
        window.reset();
        runtime.reset();
    }
    Ui::MediaToolsTab *ui() const { return window->mediaToolsTab()->ui(); }

    // Inspects `file`, starts its conversion with a slow encoder and waits until ffmpeg
    // reports progress.
    void startLongConversion(const QString &file)
    {
        // With no folder set the page finds nothing of its own to inspect, so the wait below can
        // only be for the file added here.
        setting::MediaFolder.set(QString());
        page->listShow();
        JsonNode paths = JsonNode::object();
        paths.set("0", JsonNode(file));
        controller->addMedia(paths);
        ASSERT_TRUE(testenv::pumpUntil([&] { return ui()->pnlvcof->isEnabled(); }, 30000));
        ui()->cbb_outext->setCurrentIndex(ui()->cbb_outext->findText(QStringLiteral("X265_aac_srt")));
        ui()->chk_oncex->setChecked(true);
        ui()->btn_Vstart->click();
        ASSERT_TRUE(page->running());
        ASSERT_EQ(ui()->btn_Vstart->text(), u"中止转换");
        // "frame=" comes from ffmpeg's progress line. Once it is in the log the encoder is at
        // work, and a stop or a close meets a run in full swing instead of one still starting.
        ASSERT_TRUE(testenv::pumpUntil([&] { return page->log().text().contains(QStringLiteral("frame=")); }, 30000));
    }

    ScriptedPrompts prompts;
    ScopedPrompts scoped{prompts};
    std::unique_ptr<Runtime> runtime;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<MainController> controller;
    std::unique_ptr<MediaToolsPage> page;
};

} // namespace

TEST_F(MediaToolsPageTest, ConfigureOpensTheVideoToolSettings)
{
    int shown = 0;
    controller->showVideoSettings = [&] { ++shown; };
    ASSERT_TRUE(ui()->btnConf->isEnabled());
    ui()->btnConf->click();
    EXPECT_EQ(shown, 1);
}

TEST_F(MediaToolsPageTest, FirstShowWithoutAFolderSaysNothingAnEmptyFolderSaysSo)
{
    if (page->ffprobePath.isEmpty() || page->ffmpegPath.isEmpty())
        GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    // No folder set stays silent; a folder that was picked and holds no media earns a line in the
    // log.
    setting::MediaFolder.set(QString());
    page->listShow();
    EXPECT_EQ(ui()->mmo_flog->toPlainText(), QString());
    EXPECT_TRUE(prompts.shown.isEmpty());
    EXPECT_FALSE(ui()->btn_Vstart->isEnabled());

    // The user picks a folder without media files: the log says what was found.
    const QString empty = testenv::freshDir(QStringLiteral("no-media"));
    prompts.queueFolder(empty);
    ui()->btnseldir->click();
    EXPECT_EQ(ui()->mmo_flog->toPlainText(), empty + QStringLiteral(" 中没有媒体文件, 请指定视频所在的文件夹."));
}

TEST_F(MediaToolsPageTest, DropOnTheBatchPageInspectsAndFillsTheChoices)
{
    if (page->ffprobePath.isEmpty())
        GTEST_SKIP() << "ffprobe is needed";
    const QString dir = testenv::freshDir(QStringLiteral("media-page"));
    const QString file = dir + QStringLiteral("/song.mp3");
    // sine=d=2 makes a two-second tone, which is where the single stream line and the duration of
    // 2 below come from.
    ASSERT_EQ(QProcess::execute(page->ffmpegPath, {QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error"),
                                                   QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                                   QStringLiteral("sine=d=2"), file}),
              0);
    setting::MediaFolder.set(QString());
    page->listShow();
    EXPECT_EQ(ui()->cbb_outext->count(), 11);
    EXPECT_EQ(ui()->cbb_ext->count(), 9);
    EXPECT_EQ(ui()->cbb_ext->currentText(), u"首选");

    JsonNode paths = JsonNode::object();
    paths.set("0", JsonNode(file));
    controller->addMedia(paths);
    ASSERT_TRUE(testenv::pumpUntil([&] { return ui()->pnlvcof->isEnabled(); }, 30000));
    EXPECT_EQ(ui()->cbb_Files->currentText(), file);
    // Has to be fatal: item(0) on an empty list is null, and the next line reads through it.
    ASSERT_EQ(ui()->chklststrelist->count(), 1);
    EXPECT_EQ(ui()->chklststrelist->item(0)->checkState(), Qt::Checked);
    EXPECT_EQ(ui()->cbb_ext->currentText(), u"mp3-48khz");
    EXPECT_EQ(ui()->cbb_aa->currentText(), u"#0 audio");
    EXPECT_TRUE(ui()->btn_Vstart->isEnabled());
    EXPECT_EQ(page->durationSeconds(), 2);
    // The setting was emptied above, so this value comes from the dropped file's folder.
    EXPECT_EQ(setting::MediaFolder.value(), dir);

    // Unchecking the only audio line leaves "首选" alone, disabled.
    ui()->chklststrelist->item(0)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(ui()->cbb_aa->count(), 1);
    EXPECT_FALSE(ui()->cbb_aa->isEnabled());
}

namespace {

// A 20 s 720p clip, for a conversion that lasts.
QString makeLongClip(const QString &ffmpeg, const QString &dir)
{
    const QString file = dir + QStringLiteral("/long.mp4");
    // Quick to make with the ultrafast preset, yet it holds 200 frames (20 s at 10 a second) of
    // 1280x720 for the slower encoder of the conversion. A failure is noted without stopping, as
    // ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(QProcess::execute(ffmpeg, {QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error"),
                                         QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                         QStringLiteral("testsrc2=size=1280x720:rate=10:duration=20"),
                                         QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                                         QStringLiteral("ultrafast"), file}),
              0);
    return file;
}

// The pid of the ffmpeg whose command line holds `text`; 0 when none runs.
qint64 ffmpegWith(const QString &text)
{
    // Each running process has a folder here named by its pid. A folder without a cmdline, or a
    // process that ended after the listing, cannot be opened and is passed over.
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &pid : pids) {
        QFile f(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = f.readAll();
        // The command line is the arguments joined by zero bytes, beginning with the program as it
        // was called. Asking for ffmpeg's full path at the start passes over programs that merely
        // mention the text, and the text itself must lie within one argument.
        if (line.startsWith(QFileInfo(QStandardPaths::findExecutable(QStringLiteral("ffmpeg"))).absoluteFilePath().toUtf8())
            && line.contains(text.toUtf8()))
            return pid.toLongLong();
    }
    return 0;
}

} // namespace

// Two quick clicks on "中止转换" while a conversion runs: one stop reaches ffmpeg, the run
// ends stopped once, and the button gets its start text back.
TEST_F(MediaToolsPageTest, TwoQuickStopClicksStopTheRunOnce)
{
    if (page->ffprobePath.isEmpty() || page->ffmpegPath.isEmpty() || !QFileInfo::exists(QStringLiteral("/usr/bin/python3")))
        GTEST_SKIP() << "ffmpeg, ffprobe and python3 are needed";
    const QString dir = testenv::freshDir(QStringLiteral("media-stop-twice"));
    const QString file = makeLongClip(page->ffmpegPath, dir);
    // ffmpeg behind a stand-in that writes a line for every interrupt its group gets.
    const QString interrupts = dir + QStringLiteral("/interrupts.txt");
    const QString wrapper = testenv::writeFile(
        QStringLiteral("media-stop-twice/ffmpeg"),
        QStringLiteral("#!/usr/bin/python3\n"
                       "import signal, subprocess, sys\n"
                       "def seen(sig, frame):\n"
                       "    with open(%1, 'a') as f:\n"
                       "        f.write('INT\\n')\n"
                       "signal.signal(signal.SIGINT, seen)\n"
                       "child = subprocess.Popen([%2] + sys.argv[1:])\n"
                       "code = child.wait()\n"
                       "sys.exit(code if code >= 0 else 128 - code)\n")
            .arg(u'\'' + interrupts + u'\'', u'\'' + page->ffmpegPath + u'\'')
            .toUtf8());
    QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    page->ffmpegPath = wrapper;
    startLongConversion(file);

    ui()->btn_Vstart->click();
    // No events are pumped from here to the wait below, so the second click and the direct call
    // both meet a run that is still stopping.
    EXPECT_TRUE(page->stopping());
    ui()->btn_Vstart->click();
    page->startOrStop();  // also when the disabled button is bypassed
    ASSERT_TRUE(testenv::pumpUntil([&] { return !page->running(); }, 30000));

    EXPECT_EQ(ui()->btn_Vstart->text(), u"开始转换");
    EXPECT_TRUE(ui()->btn_Vstart->isEnabled());
    EXPECT_EQ(page->log().lines().count(QStringLiteral("你已经中止了转换过程.")), 1);
    QFile seen(interrupts);
    ASSERT_TRUE(seen.open(QIODevice::ReadOnly));
    // A second interrupt would have added a line of its own and given "INT\nINT\n".
    EXPECT_EQ(seen.readAll(), QByteArray("INT\n"));
    // The partial output went.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("interrupts.txt"), QStringLiteral("long.mp4")}));
}

// The page going away with the window (the application closing) ends its conversion.
TEST_F(MediaToolsPageTest, ClosingThePageEndsItsConversion)
{
    if (page->ffprobePath.isEmpty() || page->ffmpegPath.isEmpty())
        GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    const QString dir = testenv::freshDir(QStringLiteral("media-closing"));
    startLongConversion(makeLongClip(page->ffmpegPath, dir));
    // The output is named after the input, "long.mp4" giving "_long." and an extension left open
    // here, so the text picks out this test's conversion.
    const qint64 pid = ffmpegWith(dir + QStringLiteral("/_long."));
    ASSERT_GT(pid, 0);
    // Only the page goes, while the window and the controller are still there. TearDown resets the
    // empty pointer again, without effect.
    page.reset();
    EXPECT_TRUE(testprocess::waitGone(pid, 5000));
}
