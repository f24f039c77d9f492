// The window's life in one process: creation steps, forwarded lists, dropped files,
// the close, and the dialogs it shows.
#include "common/util/appstate.h"
#include "common/settings/settingkeys.h"
#include "common/util/prompts.h"
#include "common/settings/runtime.h"
#include "common/settings/settings.h"
#include "downloads/commands/adddownloads.h"
#include "platform/torrentassoc.h"
#include "shell/maincontroller.h"
#include "shell/mainwindow.h"
#include "support/testenv.h"
#include "shell/widgets/sidetabwidget.h"
#include "shell/tabpage.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QTabWidget>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// Gives empty bytes for a file that cannot be opened, so callers can poll for one that does not
// exist yet.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates the window and controller but leaves buildWindow() to the tests, since some need files
// or a different command line in place before it, and others work without it.
class AindexTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetAppClosing(false);
        runtime = std::make_unique<Runtime>();
        // The store, the saved list and the pending items persist between tests, and a start would
        // load them. The paths come from the runtime, so it has to exist first.
        QFile::remove(runtime->RpcListDataPath);
        QFile::remove(runtime->ExecJsonBackPath);
        QFile::remove(runtime->PendingAddPath);
        window = std::make_unique<MainWindow>();
        controller = std::make_unique<MainController>(window.get(), *runtime, QStringList{"zorvik"});
    }

    void TearDown() override
    {
        // The controller was given the window and the runtime, so it goes first.
        controller.reset();
        window.reset();
        runtime.reset();
        // The close test leaves this process-wide flag set.
        SetAppClosing(false);
    }

    ScriptedPrompts prompts;
    ScopedPrompts scoped{prompts};
    std::unique_ptr<Runtime> runtime;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<MainController> controller;
};

} // namespace

TEST_F(AindexTest, CreatesTheContainersAndRecordsTheWindow)
{
    controller->buildWindow();
    // Checks order as well as names: container i must carry the i-th name of ContainerNames.
    ASSERT_EQ(controller->Data.size(), 12);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(controller->Data.keyAt(i), MainController::ContainerNames[i]);
    EXPECT_EQ(window->windowTitle(), "Zorvik");
    EXPECT_EQ(window->tabs()->currentIndex(), 0);
    EXPECT_EQ(SettingValue("AppPID"), QString::number(QCoreApplication::applicationPid()));
    // toLongLong() gives 0 for text that is not a number, so an empty or malformed handle fails as
    // well.
    EXPECT_NE(SettingValue("AppHandle").toLongLong(), 0);
    EXPECT_TRUE(window->acceptDrops());
    // The desktop knows the program as handler of torrents and magnet links (set up off
    // the UI thread, shortly after).
    const QString mimeapps = QDir::homePath() + "/.config/mimeapps.list";
    EXPECT_TRUE(testenv::pumpUntil([&] { return readAll(mimeapps).contains("x-scheme-handler/magnet=zorvik.desktop"); }));
    // Read without waiting: the desktop entry has to be written before the line in mimeapps.list
    // that the poll above waits for.
    EXPECT_TRUE(readAll(TorrentHandlerEntryPath()).contains("MimeType=application/x-bittorrent;x-scheme-handler/magnet;"));
    const QByteArray defaults = readAll(mimeapps);
    EXPECT_TRUE(defaults.contains("x-scheme-handler/magnet=zorvik.desktop")) << defaults.toStdString();
    // An ordinary start must not put up a prompt of its own.
    EXPECT_TRUE(prompts.shown.isEmpty()) << prompts.texts().join("|").toStdString();
}

TEST_F(AindexTest, QueuesTheCommandLineFilesOfAFirstStart)
{
    // A second controller on the same window and runtime, this time with files on its command
    // line. "AddItem" is not queued itself, the two files get the keys 0 and 1, and the file URL
    // becomes a local path with %20 decoded.
    MainController starting(window.get(), *runtime, {"zorvik", "AddItem", "/tmp/a.torrent", "file:///tmp/b%20c"});
    starting.buildWindow();
    EXPECT_EQ(runtime->AddFile().toJson(), R"({"0":"/tmp/a.torrent","1":"/tmp/b c"})");
}

TEST_F(AindexTest, LoadsTheRecordStoreAndKeepsABrokenOneAside)
{
    ASSERT_TRUE(JsonNode::fromJson(R"({"2089b05ecca3d829":{"_title":"x"}})").saveFile(runtime->RpcListDataPath));
    controller->buildWindow();
    // The slash walks into the tree: first the gid, then the field of that record.
    EXPECT_EQ(controller->RpcListData().text("2089b05ecca3d829/_title"), "x");

    testenv::writeFile("broken.json", "{\"cut");
    // QFile::copy() does not overwrite, so the good store has to go before the cut one takes its
    // place.
    QFile::remove(runtime->RpcListDataPath);
    QFile::copy(testenv::root() + "/broken.json", runtime->RpcListDataPath);
    MainController next(window.get(), *runtime, {"zorvik"});
    next.buildWindow();
    EXPECT_EQ(next.RpcListData().size(), 0);
    // The name kept aside ends in a varying part, hence the pattern. Its bytes must be unchanged,
    // so the records can still be recovered by hand.
    const QStringList aside = QDir(runtime->LogDir).entryList({"RpcListData.json.broken-*"});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(readAll(runtime->LogDir + "/" + aside[0]), "{\"cut");
    EXPECT_TRUE(prompts.texts("notice").isEmpty());

    // A temporary copy left by an interrupted save goes at the next start; the broken store
    // kept aside and files of other shapes stay.
    for (const char *name : {"RpcListData.json.Ab12Cd", "HistoryUrlPath.json.x9Y8z7", "RpcListData.json.keep",
                             "RpcListData.json.Ab12Cd7"}) {
        testenv::writeFile(name, "left");
        // Each name tests the shape of a temporary copy, a known file name plus a dot and six
        // characters: "Ab12Cd" and "x9Y8z7" match, "keep" has four and "Ab12Cd7" seven.
        ASSERT_TRUE(QFile::copy(testenv::root() + "/" + name, runtime->LogDir + "/" + name));
    }
    MainController third(window.get(), *runtime, {"zorvik"});
    third.buildWindow();
    EXPECT_FALSE(QFile::exists(runtime->LogDir + "/RpcListData.json.Ab12Cd"));
    EXPECT_FALSE(QFile::exists(runtime->LogDir + "/HistoryUrlPath.json.x9Y8z7"));
    EXPECT_TRUE(QFile::exists(runtime->LogDir + "/RpcListData.json.keep"));
    EXPECT_TRUE(QFile::exists(runtime->LogDir + "/RpcListData.json.Ab12Cd7"));
    // The same single file as before: this start neither removed it nor set another one aside.
    EXPECT_EQ(QDir(runtime->LogDir).entryList({"RpcListData.json.broken-*"}), aside);
    // SetUp does not remove these two, so they would stay in the folder for later tests.
    QFile::remove(runtime->LogDir + "/RpcListData.json.keep");
    QFile::remove(runtime->LogDir + "/RpcListData.json.Ab12Cd7");
}

TEST_F(AindexTest, AForwardedListJoinsTheWaitingOneAndBadTextChangesNothing)
{
    EXPECT_TRUE(controller->ReceiveForwardedList(R"({"0":"/tmp/one","1":"/tmp/two"})").wasTaken());
    // Numbered keys are given out again on joining, so the second list's "0" becomes "2" behind
    // the two waiting items. A key that is a path keeps its name.
    EXPECT_TRUE(controller->ReceiveForwardedList(R"({"0":"/tmp/three","/tmp/folder":"http://127.0.0.1/x"})").wasTaken());
    const char *waiting = R"({"0":"/tmp/one","1":"/tmp/two","2":"/tmp/three","/tmp/folder":"http://127.0.0.1/x"})";
    EXPECT_EQ(runtime->AddFile().toJson(), waiting);
    // Holds the last accepted list as it arrived, not the joined one.
    EXPECT_EQ(setting::LastForwardedList.value(), R"({"0":"/tmp/three","/tmp/folder":"http://127.0.0.1/x"})");

    // One text is cut off; the other is valid JSON but an array, and a list must be an object.
    for (const QString &bad : {QString("{\"0\":"), QString("[1,2]")}) {
        prompts.clear();
        // Refused at once: the box that says why does not hold up the answer.
        const InstanceAnswer answer = controller->ReceiveForwardedList(bad);
        EXPECT_EQ(answer.outcome, InstanceAnswer::Outcome::Refused);
        EXPECT_EQ(answer.taken, 0);
        EXPECT_TRUE(prompts.shown.isEmpty());
        // The box was only queued by the call, so it takes a turn of the event loop to appear.
        QCoreApplication::processEvents();
        ASSERT_EQ(prompts.shown.size(), 1);
        EXPECT_EQ(prompts.shown[0].kind, 2);
        EXPECT_EQ(prompts.shown[0].caption, "Zorvik错误信息");
        // A refusal touches neither the waiting items nor the record of the last good list.
        EXPECT_EQ(runtime->AddFile().toJson(), waiting);
        EXPECT_EQ(setting::LastForwardedList.value(), R"({"0":"/tmp/three","/tmp/folder":"http://127.0.0.1/x"})");
    }
}

TEST_F(AindexTest, ForwardedItemsAreInThePendingFileBeforeTheAnswerAndOutliveAKill)
{
    controller->buildWindow();
    // Set after buildWindow(), so that the forward meets a stopped service and the items have to
    // wait.
    runtime->IsRunning = false;
    prompts.clear();
    const InstanceAnswer answer = controller->ReceiveForwardedList(R"({"0":"http://127.0.0.1/a.iso?token=s3cret"})");
    EXPECT_TRUE(answer.wasTaken());
    EXPECT_EQ(answer.taken, 1);
    ASSERT_EQ(prompts.texts("toast").size(), 1);
    EXPECT_EQ(prompts.texts("toast")[0], "服务未运行: 1 项已保留, 服务恢复后自动添加.");
    // Kept before the answer, readable by the user alone (links may carry tokens).
    JsonNode kept;
    ASSERT_TRUE(kept.loadFile(runtime->PendingAddPath));
    EXPECT_EQ(kept.toJson(), R"({"0":"http://127.0.0.1/a.iso?token=s3cret"})");
    // Masks out all but the group and other read bits; the empty set means that neither is given.
    EXPECT_EQ(QFileInfo(runtime->PendingAddPath).permissions() & (QFile::ReadGroup | QFile::ReadOther),
              QFile::Permissions());

    // The window ends without its close steps, as in a kill: the next start has the item,
    // and the file keeps it until it is added.
    const auto restart = [&] {
        // Plain destruction without close(), so nothing written at closing can account for what
        // the next start finds. SetUp does not run again, so the pending file stays in place.
        controller.reset();
        window.reset();
        runtime.reset();
        SetAppClosing(false);
        runtime = std::make_unique<Runtime>();
        window = std::make_unique<MainWindow>();
        controller = std::make_unique<MainController>(window.get(), *runtime, QStringList{"zorvik"});
        controller->buildWindow();
    };
    restart();
    EXPECT_EQ(runtime->AddFile().toJson(), R"({"0":"http://127.0.0.1/a.iso?token=s3cret"})");
    EXPECT_TRUE(QFile::exists(runtime->PendingAddPath));
    // A crash right after that start loses nothing either; an orderly close neither.
    restart();
    EXPECT_EQ(runtime->AddFile().toJson(), R"({"0":"http://127.0.0.1/a.iso?token=s3cret"})");
    // After an orderly close the item is still in the file, because it has not been added yet.
    EXPECT_TRUE(window->close());
    ASSERT_TRUE(kept.loadFile(runtime->PendingAddPath));
    EXPECT_EQ(kept.size(), 1);
}

TEST_F(AindexTest, AForwardBeyondTheRoomLeftInAria2IsTakenInPart)
{
    controller->buildWindow();
    // Leaves room for three, so of four items the first three are taken and the last is turned
    // away.
    runtime->AllCount = DownloadAdder::MaxDownloads - 3;
    const InstanceAnswer first =
        controller->ReceiveForwardedList(R"({"0":"http://127.0.0.1/1","1":"http://127.0.0.1/2","2":"http://127.0.0.1/3","3":"http://127.0.0.1/4"})");
    // "Refused" does not mean that nothing was kept; the sender has to read "taken" to know how
    // many were.
    EXPECT_EQ(first.outcome, InstanceAnswer::Outcome::Refused);
    EXPECT_EQ(first.taken, 3);
    EXPECT_EQ(first.reason, "仅支持3000条处理下载, 请先清理旧的数据!");
    EXPECT_EQ(runtime->AddFile().toJson(), R"({"0":"http://127.0.0.1/1","1":"http://127.0.0.1/2","2":"http://127.0.0.1/3"})");
    // The items kept count against the room too.
    const InstanceAnswer second = controller->ReceiveForwardedList(R"({"0":"http://127.0.0.1/5"})");
    // AllCount has not moved, but the three waiting items use up the room of three, so nothing
    // more fits.
    EXPECT_EQ(second.outcome, InstanceAnswer::Outcome::Refused);
    EXPECT_EQ(second.taken, 0);
    EXPECT_EQ(runtime->AddFile().size(), 3);
    JsonNode kept;
    ASSERT_TRUE(kept.loadFile(runtime->PendingAddPath));
    // The file agrees with the list in memory: the refused items were not written.
    EXPECT_EQ(kept.size(), 3);
}

TEST_F(AindexTest, BadFramesWhileTheirBoxIsOpenAreOnlyCounted)
{
    int nested = 0;
    // Runs while a notice is up. The counter lets only the first one send frames; otherwise each
    // further box would send another fifty.
    prompts.whileNoticeOpen = [&] {
        if (nested++ == 0) {
            for (int i = 0; i < 50; ++i)
                controller->ReceiveForwardedList(QStringLiteral("[%1]").arg(i));
            QCoreApplication::processEvents();  // as the box's own event loop does
        }
    };
    // The first bad frame, an empty array, queues the box; the next turn of the event loop shows
    // it and so runs the hook.
    controller->ReceiveForwardedList(QStringLiteral("[]"));
    QCoreApplication::processEvents();
    EXPECT_EQ(prompts.texts("notice").size(), 1);
    // Counts the fifty that came while the box was open, not the one that opened it.
    EXPECT_EQ(runtime->Action().text("ForwardRejected"), "50");

    // Once the box is closed, the next bad frame is shown again.
    prompts.whileNoticeOpen = nullptr;
    // Valid JSON again, but a bare number and not an object.
    controller->ReceiveForwardedList(QStringLiteral("7"));
    QCoreApplication::processEvents();
    EXPECT_EQ(prompts.texts("notice").size(), 2);
}

TEST_F(AindexTest, DroppedFilesGoToThePageThatShows)
{
    controller->buildWindow();
    // Both start null, so a handler that was not called can be told from one that received an
    // empty list.
    JsonNode toDownloads, toMedia;
    controller->addDownloads = [&](const JsonNode &files) -> QCoro::Task<> {
        toDownloads = files;
        co_return;
    };
    controller->addMedia = [&](const JsonNode &files) { toMedia = files; };
    QTabWidget *pages = window->tabs();
    int ffmpegPage = -1;
    // The tab is looked up by its text, ignoring case, so the test does not depend on its
    // position.
    for (int i = 0; i < pages->count(); ++i)
        if (pages->tabText(i).toLower() == "ffmpeg")
            ffmpegPage = i;
    ASSERT_GE(ffmpegPage, 0);

    const auto drop = [&] { controller->WmDropFiles({"/tmp/a.mkv", "/tmp/b.torrent"}); };
    pages->setCurrentIndex(ffmpegPage);
    drop();
    // The page in front decides, not the kind of file: the torrent goes to the media page along
    // with the video.
    EXPECT_EQ(toMedia.toJson(), R"({"0":"/tmp/a.mkv","1":"/tmp/b.torrent"})");
    EXPECT_TRUE(toDownloads.isNull());

    pages->setCurrentIndex(0);
    EXPECT_EQ(window->windowTitle(), pages->tabText(0));
    // Cleared, because the first drop filled it and would hide a wrong second call.
    toMedia = JsonNode();
    drop();
    EXPECT_EQ(toDownloads.size(), 2);
    EXPECT_TRUE(toMedia.isNull());
}

TEST_F(AindexTest, EachPageHearsWhenItsTabBecomesCurrent)
{
    controller->buildWindow();
    QTabWidget *pages = window->tabs();
    ASSERT_EQ(pages->count(), 7);
    QList<int> heard(pages->count(), 0);
    for (int i = 0; i < pages->count(); ++i) {
        TabPage *page = window->page(i);
        ASSERT_TRUE(page) << i;
        EXPECT_EQ(page, pages->widget(i));
        // Connected after buildWindow(), so the tab that is current from the start is not counted
        // until it is chosen again.
        QObject::connect(page, &TabPage::becameCurrent, page, [&heard, i] { ++heard[i]; });
    }
    // Starts away from tab 0, visits each of the seven once and then repeats 0. The repeat changes
    // nothing, so each page counts exactly 1.
    for (const int index : {3, 1, 6, 2, 5, 4, 0, 0}) {
        pages->setCurrentIndex(index);
        EXPECT_EQ(window->windowTitle(), pages->tabText(index));
    }
    // Choosing the tab that already shows is no change.
    EXPECT_EQ(heard, (QList<int>{1, 1, 1, 1, 1, 1, 1}));
}

TEST_F(AindexTest, CloseSavesBothFilesAndAltF4DoesNotClose)
{
    controller->buildWindow();
    window->show();
    controller->RpcListData().set("gid1", JsonNode::fromJson(R"({"_title":"下载"})"));
    controller->DatalistJson().set("k", "v");

    QKeyEvent altF4(QEvent::KeyPress, Qt::Key_F4, Qt::AltModifier);
    // Sent straight to the window, so no window manager can act on the keys first.
    QApplication::sendEvent(window.get(), &altF4);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(AppClosing());

    EXPECT_TRUE(window->close());
    EXPECT_TRUE(AppClosing());
    EXPECT_FALSE(runtime->IsRunning);
    EXPECT_EQ(window->windowTitle(), "正在关闭. 请稍等");

    const QByteArray records = readAll(runtime->RpcListDataPath);
    // The record store is indented by two spaces and begins directly with its brace.
    EXPECT_TRUE(records.startsWith("{\n  \"gid1\": {")) << records.toStdString();
    const QByteArray back = readAll(runtime->ExecJsonBackPath);
    // The saved list, unlike the record store, begins with a UTF-8 byte order mark, and that is
    // part of what is checked.
    EXPECT_TRUE(back.startsWith("\xEF\xBB\xBF{\n  \"k\": \"v\"")) << back.toStdString();
    // No temporary files are left beside them.
    QStringList beside = QDir(runtime->LogDir).entryList({"RpcListData.json*"}, QDir::Files);
    // An earlier test may have left a broken store here on purpose, which is not a leftover of
    // this save.
    beside.removeIf([](const QString &name) { return name.contains(".broken-"); });
    EXPECT_EQ(beside, QStringList{"RpcListData.json"});
}

TEST_F(AindexTest, InfoDialogButtonsAndTheDataJsonFollowUp)
{
    controller->buildWindow();
    controller->DatalistJson().set("k", "v");
    // Answers are used in order: 3 for the first dialog, which leads on to the data view, then 1
    // to end that one.
    prompts.queueDialog(3);
    prompts.queueDialog(1);
    // Returns the answer to the first dialog, not the 1 given to the follow-up.
    EXPECT_EQ(controller->InfoDialog("日志", "body"), 3);
    // Other kinds of prompt are recorded in the same list, so only the dialogs are picked out.
    const QList<ScriptedPrompts::Shown> dialogs = [&] {
        QList<ScriptedPrompts::Shown> out;
        for (const auto &s : prompts.shown)
            if (s.call == "dialog")
                out << s;
        return out;
    }();
    ASSERT_EQ(dialogs.size(), 2);
    EXPECT_EQ(dialogs[0].caption, "日志");
    EXPECT_TRUE(dialogs[0].extra.contains("在线升级"));
    EXPECT_TRUE(dialogs[0].extra.contains("DataJson"));
    EXPECT_TRUE(dialogs[0].extra.contains("确认"));
    // The follow-up shows the list container and offers no second "DataJson".
    EXPECT_EQ(dialogs[1].caption, "DataJson");
    EXPECT_TRUE(dialogs[1].text.contains("\"k\": \"v\""));
    EXPECT_FALSE(dialogs[1].extra.contains("\"DataJson\""));
}
