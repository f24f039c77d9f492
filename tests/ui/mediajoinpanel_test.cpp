// The merge list of the page "合并/切割/转换" and the check "同规格检查" driven through
// their controls, with the real ffmpeg.
#include "common/util/appstate.h"
#include "common/util/prompts.h"
#include "common/settings/runtime.h"
#include "common/settings/settingkeys.h"
#include "shell/maincontroller.h"
#include "shell/mainwindow.h"
#include "shell/media/mediajoinpanel.h"
#include "shell/media/mediatoolspage.h"
#include "shell/media/mediatoolstab.h"
#include "shell/widgets/sidetabwidget.h"
#include "support/testenv.h"
#include "ui_mediatoolstab.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QCoreApplication>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Builds a real window, controller and page for each test and works them through their widgets,
// with the dialogs answered from a script queued beforehand. Joins and checks run ffmpeg in the
// background, so a test clicks, pumps the event loop until the job is over, and then compares the
// widgets, the recorded prompts and the files on disk.
class MediaJoinPanelTest : public ::testing::Test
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
        // The panel is a child in the page's object tree, so this pointer is good only as long as
        // the page. findChild gives null when there is no such child, and the fatal check then
        // keeps the test body from running.
        panel = page->findChild<MediaJoinPanel *>();
        ASSERT_NE(panel, nullptr);
        // With index 1 in front, files handed to addMedia land in the merge list; the stream
        // format test goes to index 0 for the batch page instead.
        ui()->cxpgcntrlccfmepg->setCurrentIndex(1);
        dir = testenv::freshDir(QStringLiteral("join-panel"));
    }
    void TearDown() override
    {
        // Users go before what they use: the page was built on the controller and the runtime, the
        // controller on the window and the runtime. Resetting an empty pointer does nothing, so a
        // set-up that stopped early is covered too.
        page.reset();
        controller.reset();
        window.reset();
        runtime.reset();
    }
    Ui::MediaToolsTab *ui() const { return window->mediaToolsTab()->ui(); }

    QString clip(const QString &name, const QString &size = QStringLiteral("160x120"))
    {
        const QString path = dir + u'/' + name;
        // One second at 10 frames a second gives 10 frames without sound, and the extension in the
        // name chooses the container. execute blocks until ffmpeg ends, so the file is complete on
        // return. ASSERT cannot be used in a function that returns a string, hence EXPECT.
        EXPECT_EQ(QProcess::execute(page->ffmpegPath,
                                    {QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                                     QStringLiteral("lavfi"), QStringLiteral("-i"),
                                     QStringLiteral("testsrc2=size=%1:rate=10:duration=1").arg(size), QStringLiteral("-c:v"),
                                     QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"), path}),
                  0);
        return path;
    }
    void doubleClick(const QPoint &pos)
    {
        QWidget *viewport = ui()->lv_flist->viewport();
        // Item views get mouse events through their viewport, so the position is in viewport
        // coordinates, like the result of visualItemRect. sendEvent delivers at once, so the event
        // may live on the stack.
        QMouseEvent event(QEvent::MouseButtonDblClick, QPointF(pos), QPointF(viewport->mapToGlobal(pos)), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &event);
    }
    void drop(const QStringList &paths)
    {
        JsonNode list = JsonNode::object();
        for (int i = 0; i < paths.size(); ++i)
            list.set(std::to_string(i), JsonNode(paths.at(i)));
        controller->addMedia(list);
    }

    ScriptedPrompts prompts;
    // Takes the script by reference, so prompts has to stay declared above it. Both come before
    // the window and the page and so outlive them.
    ScopedPrompts scoped{prompts};
    std::unique_ptr<Runtime> runtime;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<MainController> controller;
    std::unique_ptr<MediaToolsPage> page;
    MediaJoinPanel *panel = nullptr;
    QString dir;
};

} // namespace

TEST_F(MediaJoinPanelTest, TheListTakesDroppedAndPickedFilesAndRemovesThemOnRequest)
{
    for (QWidget *w : std::initializer_list<QWidget *>{ui()->btn_muselfile, ui()->btn_muselfilecle, ui()->btn_concat,
                                                       ui()->btn_zmcon, ui()->btn_cclist, ui()->btn1, ui()->btnopendir})
        EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();

    // " : " also separates name and folder in an entry, so the first name has to survive that: it
    // is shown as "a : b.mkv : /v" and still read back as "/v/a : b.mkv".
    drop({QStringLiteral("/v/a : b.mkv"), QStringLiteral("/v/b.srt")});
    // Answers are queued before the click, since click() runs the handler before it returns.
    prompts.queueFiles({QStringLiteral("/w/c.ass")});
    ui()->btn_muselfile->click();
    ASSERT_EQ(ui()->lv_flist->topLevelItemCount(), 3);
    EXPECT_EQ(ui()->lv_flist->topLevelItem(0)->text(0), u"a : b.mkv : /v");
    EXPECT_EQ(panel->listPaths(), (QStringList{"/v/a : b.mkv", "/v/b.srt", "/w/c.ass"}));
    EXPECT_EQ(window->windowTitle(), u"Zorvik 增加文件:/w/c.ass");

    // Entries move between entries, never into one another.
    EXPECT_FALSE(ui()->lv_flist->topLevelItem(0)->flags() & Qt::ItemIsDropEnabled);
    EXPECT_TRUE(ui()->lv_flist->topLevelItem(0)->flags() & Qt::ItemIsDragEnabled);

    // Picks the first and last of three rows, so the removal has to cope with rows moving up: once
    // row 0 is gone, the old row 2 is row 1.
    ui()->lv_flist->topLevelItem(0)->setSelected(true);
    ui()->lv_flist->topLevelItem(2)->setSelected(true);
    prompts.queueYesNo(true);
    ui()->btn_muselfilecle->click();
    EXPECT_EQ(panel->listPaths(), QStringList{"/v/b.srt"});

    // Double-click: on an entry it offers to remove that one, on empty space to add files.
    const QRect row = ui()->lv_flist->visualItemRect(ui()->lv_flist->topLevelItem(0));
    prompts.queueYesNo(false);
    doubleClick(row.center());
    EXPECT_EQ(panel->listPaths(), QStringList{"/v/b.srt"});
    prompts.queueFiles({QStringLiteral("/w/d.mkv")});
    // 40 pixels below the only row there is no entry. The rectangle taken earlier still holds,
    // because the answer "no" left the list as it was.
    doubleClick(QPoint(row.center().x(), row.bottom() + 40));
    EXPECT_EQ(panel->listPaths(), (QStringList{"/v/b.srt", "/w/d.mkv"}));

    // The same button removes the selected entries or, with none selected, the whole list; the
    // last question recorded below tells which case ran.
    ui()->lv_flist->clearSelection();
    prompts.queueYesNo(true);
    ui()->btn_muselfilecle->click();
    EXPECT_EQ(ui()->lv_flist->topLevelItemCount(), 0);
    EXPECT_EQ(prompts.texts(QStringLiteral("ask")),
              (QStringList{"确认要清除所选列表路径?", "是否移除此项:b.srt : /v?", "确认要清除所有列表路径?"}));
}

TEST_F(MediaJoinPanelTest, ConcatenationThroughTheButtonShowsItsLogAndOutput)
{
    if (page->ffmpegPath.isEmpty())
        GTEST_SKIP() << "ffmpeg is needed";
    ui()->btn_concat->click();
    EXPECT_EQ(prompts.texts(QStringLiteral("notice")), QStringList{"至少需要2个及以上文件才可以合并"});
    prompts.clear();

    drop({clip(QStringLiteral("x.mp4")), clip(QStringLiteral("y.mp4"))});
    ui()->chkselmp4->setChecked(true);
    window->tabs()->setCurrentIndex(2);  // the page shows: the caption follows the job
    ui()->btn_concat->click();
    ASSERT_TRUE(testenv::pumpUntil([&] { return !panel->concatRunning(); }, 60000));
    // The result is named after the first entry and put beside it: "x.mp4" becomes "_x.mp4".
    const QString output = dir + QStringLiteral("/_x.mp4");
    EXPECT_TRUE(QFileInfo(output).size() > 0);
    EXPECT_EQ(ui()->lnklbl2->text(), QStringLiteral("文件合并后放至在: ") + output);
    EXPECT_EQ(ui()->btnopendir->toolTip(), output);
    EXPECT_EQ(ui()->btn_concat->text(), u"开 始");
    EXPECT_TRUE(ui()->btn_concat->toolTip().isEmpty());
    EXPECT_TRUE(ui()->grp1->isEnabled());
    EXPECT_TRUE(ui()->btn_muselfile->isEnabled());
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown.first().caption, u"Concat日志");
    EXPECT_TRUE(prompts.shown.first().text.contains(QStringLiteral("合并完成")));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Zorvik Concat完成:") + output);

    prompts.clear();
    ui()->btn1->click();
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown.first().caption, u"日志");
    EXPECT_TRUE(prompts.shown.first().text.startsWith(QStringLiteral("file '") + dir + QStringLiteral("/x.mp4'")));
}

TEST_F(MediaJoinPanelTest, ClipsOfTwoSizesAreNotJoinedUnlessTheUserAsksToEncodeAgain)
{
    if (page->ffmpegPath.isEmpty() || page->ffprobePath.isEmpty())
        GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    const QString wide = clip(QStringLiteral("wide.mp4"), QStringLiteral("640x360"));
    const QString small = clip(QStringLiteral("small.mp4"), QStringLiteral("320x240"));
    drop({wide, small});
    // Taken after the drop, as adding files may change this label; a cancelled join has to leave
    // it exactly so.
    const QString status = ui()->lnklbl2->text();
    prompts.queueDialog(DialogCancel);
    ui()->btn_concat->click();
    ASSERT_TRUE(testenv::pumpUntil([&] { return !panel->concatRunning(); }, 60000));
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown.first().call, u"dialog");
    // The first clip is the yardstick: 320x240 differs from its 640x360, so file 2 is the one
    // named.
    EXPECT_TRUE(prompts.shown.first().text.contains(QStringLiteral("第2个文件: ") + small));
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/_wide.mkv")));
    EXPECT_EQ(ui()->lnklbl2->text(), status);
    EXPECT_EQ(ui()->btn_concat->text(), u"开 始");
    EXPECT_TRUE(ui()->btn_muselfile->isEnabled());
    EXPECT_TRUE(ui()->grp1->isEnabled());
    EXPECT_FALSE(panel->concatRunning());
}

TEST_F(MediaJoinPanelTest, TheStreamFormatCheckRescansTheBatchFolder)
{
    if (page->ffmpegPath.isEmpty())
        GTEST_SKIP() << "ffmpeg is needed";
    clip(QStringLiteral("1.mkv"));
    clip(QStringLiteral("2.mkv"));
    setting::MediaFolder.set(dir);
    ui()->cxpgcntrlccfmepg->setCurrentIndex(0);
    // The first show inspects the selected file: the page is busy until it is read.
    ASSERT_TRUE(testenv::pumpUntil([&] { return ui()->pnlvcof->isEnabled(); }, 30000));

    prompts.queueYesNo(false);
    ui()->btn_cclist->click();
    EXPECT_TRUE(prompts.texts(QStringLiteral("notice")).isEmpty());

    prompts.queueYesNo(true);
    ui()->btn_cclist->click();
    ASSERT_TRUE(testenv::pumpUntil([&] { return ui()->btn_cclist->isEnabled(); }, 60000));
    EXPECT_EQ(prompts.texts(QStringLiteral("ask")).last(),
              u"同规格视频流检查, 可以有效检查目录内所有视频是否一致.\r\n请确认是否继续");
    EXPECT_EQ(prompts.texts(QStringLiteral("notice")), QStringList{"共检查2个视频文件, 一切正常完全相同!"});
    EXPECT_EQ(ui()->cbb_Files->count(), 2);

    // Joins the folder after the combo was filled with two files. The report has to say 3, which
    // takes a new look at the folder.
    clip(QStringLiteral("3.mkv"), QStringLiteral("320x240"));
    prompts.clear();
    prompts.queueYesNo(true);
    ui()->btnfpupdate->setEnabled(false);  // disabled for a reason of its own
    ui()->btn_cclist->click();
    ASSERT_TRUE(testenv::pumpUntil([&] { return ui()->btn_cclist->isEnabled(); }, 60000));
    // The question is entry 0 and the report entry 1, as the record was cleared before the click.
    ASSERT_EQ(prompts.shown.size(), 2);
    EXPECT_EQ(prompts.shown.at(1).caption, u"不同规格视频流: ");
    EXPECT_TRUE(prompts.shown.at(1).text.startsWith(QStringLiteral("共检查3个视频文件\r\n以下2文件存在异常: ")));

    // Controls disabled for reasons of their own stay so.
    EXPECT_FALSE(ui()->btnfpupdate->isEnabled());
    EXPECT_TRUE(ui()->btn_cclist->isEnabled());
    EXPECT_TRUE(ui()->pnlvcof->isEnabled());
}
