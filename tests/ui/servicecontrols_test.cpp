// The service's controls in the window against the program's own aria2c on loopback:
// stop, start, restart and the escape of btn_admin, the status panel of Abot, the
// shutdown switch and the log tab's views.
#include "aria2/aria2client.h"
#include "aria2/aria2service.h"
#include "common/util/appstate.h"
#include "common/util/prompts.h"
#include "common/settings/runtime.h"
#include "common/settings/settingkeys.h"
#include "common/settings/settings.h"
#include "downloads/log/logviews.h"
#include "downloads/refresh/refreshpass.h"
#include "downloads/refresh/servicestatustext.h"
#include "shell/downloadlist/downloadlistmodel.h"
#include "shell/downloadlist/downloadlisttab.h"
#include "shell/downloadlist/downloadpage.h"
#include "shell/log/logtab.h"
#include "shell/maincontroller.h"
#include "shell/mainwindow.h"
#include "shell/downloadlist/servicecontrols.h"
#include "shell/widgets/toggleswitch.h"
#include "support/testenv.h"
#include "support/testprocesses.h"
#include "ui_downloadlisttab.h"
#include "ui_logtab.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// aria2's answer to the batched status call with one download at work.
JsonNode activeAnswer()
{
    return JsonNode::fromJson(R"({
        "aria2.tellActive": [{
            "gid": "0123456789abcdef", "status": "active", "totalLength": "1048576",
            "completedLength": "1024", "downloadSpeed": "2048", "uploadSpeed": "0",
            "uploadLength": "0", "connections": "1", "numPieces": "1", "pieceLength": "1048576",
            "dir": "/tmp/zorvik-none",
            "files": [{"index": "1", "path": "/tmp/zorvik-none/movie.mkv", "length": "1048576",
                       "completedLength": "1024", "selected": "true", "uris": []}]
        }],
        "aria2.tellWaiting": [], "aria2.tellStopped": []})");
}

// The same download, finished.
JsonNode finishedAnswer()
{
    return JsonNode::fromJson(R"({
        "aria2.tellActive": [], "aria2.tellWaiting": [],
        "aria2.tellStopped": [{
            "gid": "0123456789abcdef", "status": "complete", "totalLength": "1048576",
            "completedLength": "1048576", "downloadSpeed": "0", "uploadSpeed": "0",
            "uploadLength": "0", "connections": "0", "numPieces": "1", "pieceLength": "1048576",
            "dir": "/tmp/zorvik-none",
            "files": [{"index": "1", "path": "/tmp/zorvik-none/movie.mkv", "length": "1048576",
                       "completedLength": "1048576", "selected": "true", "uris": []}]
        }]})");
}

// The window's download tab with the service controls, not shown (no refresh loop).
class ServiceControlsView : public ::testing::Test
{
protected:
    ServiceControlsView()
    {
        SetAppClosing(false);
        // Nothing leaves the machine when a start fetches the tracker list.
        setting::TrackersUrl.set(QStringLiteral("http://127.0.0.1:%1/none.txt").arg(testenv::freePort()));
    }
    ~ServiceControlsView() override
    {
        for (const qint64 pid : testprocess::processesOf(exe))
            testprocess::stopProcess(pid);
    }

    Ui::DownloadListTab *ui() { return window.downloadListTab()->ui(); }

    // Clicks btn_admin and serves the event loop until its start, stop or restart is over.
    void clickAdmin()
    {
        ui()->btn_admin->click();
        EXPECT_TRUE(testenv::pumpUntil([&] { return !controls.busy(); }, 60000));
    }
    // Clicks Abot and serves the event loop until the panel was shown.
    void clickAbot()
    {
        ui()->Abot->click();
        EXPECT_TRUE(testenv::pumpUntil([&] { return ui()->Abot->isEnabled(); }, 30000));
    }

    void startService()
    {
        exe = rt.ExecExe();
        ASSERT_TRUE(Aria2Service(rt).start().valueOr(false));
        ASSERT_TRUE(rt.IsRunning);
        window.UpdateServiceButton(true);
        page.setServiceBusy(false);
    }

    // One display pass with a download in the list, at work or finished.
    void showOneDownload(bool finished = false)
    {
        JsonNode result = finished ? finishedAnswer() : activeAnswer();
        const MergeOutcome outcome = MergeStatus(result, controller.Store);
        page.ShowStatus(result, outcome);
    }

    void expectButtons(const QString &caption, bool adding)
    {
        EXPECT_EQ(ui()->btn_admin->text(), caption);
        EXPECT_TRUE(ui()->btn_admin->isEnabled());
        for (QWidget *b : {static_cast<QWidget *>(ui()->btn_Add), static_cast<QWidget *>(ui()->btn_xp),
                           static_cast<QWidget *>(ui()->btn_bt)})
            EXPECT_EQ(b->isEnabled(), adding) << b->objectName().toStdString();
    }

    ScriptedPrompts prompts;
    ScopedPrompts scoped{prompts};
    Runtime rt;
    MainWindow window;
    MainController controller{&window, rt, {"zorvik"}};
    DownloadPage page{controller, rt};
    ServiceControls controls{controller, rt, page};
    QString exe;
};

} // namespace

TEST_F(ServiceControlsView, StopThenStartAgain)
{
    startService();
    showOneDownload();
    ASSERT_EQ(page.model().rowCount(), 1);
    const qint64 pid = rt.livePid;

    // "否(N)" stops.
    prompts.queueDialog(ServiceControls::Stop);
    clickAdmin();
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].call, "dialog");
    EXPECT_EQ(prompts.shown[0].caption, "温馨提示");
    EXPECT_EQ(prompts.shown[0].text, "请确认接下来操作类型?\r\n [重启服务]是(Y)      [停止服务]否(N)");
    EXPECT_EQ(prompts.shown[0].extra, "{\"Caption\":\"是(Y)\",\"ModalResult\":6}\n"
                                      "{\"Caption\":\"否(N)\",\"ModalResult\":7}\n"
                                      "{\"Caption\":\"取消\",\"ModalResult\":2}");
    EXPECT_TRUE(testprocess::waitGone(pid, 1000));
    EXPECT_FALSE(rt.IsRunning);
    EXPECT_FALSE(rt.ServiceWanted);  // the refresh loop leaves it stopped
    EXPECT_EQ(page.model().rowCount(), 0);
    expectButtons("启动", false);
    EXPECT_EQ(window.windowTitle(), "正在停止服务:Zorvik ......");
    EXPECT_TRUE(prompts.texts("notice").isEmpty());

    // "启动" starts without a question.
    clickAdmin();
    EXPECT_EQ(prompts.shown.size(), 1);
    ASSERT_TRUE(rt.IsRunning);
    EXPECT_TRUE(rt.ServiceWanted);
    EXPECT_TRUE(testprocess::processAlive(rt.livePid));
    expectButtons("停止", true);
    EXPECT_TRUE(prompts.texts("notice").isEmpty());
}

TEST_F(ServiceControlsView, TheWindowAnswersDuringAStartAndASecondClickIsRefused)
{
    exe = rt.ExecExe();
    ASSERT_FALSE(rt.IsRunning);
    // The button's icons are loaded once beforehand: that first load is no wait of the start.
    window.UpdateServiceButton(true);
    window.UpdateServiceButton(false);
    const std::unique_ptr<testenv::LoopWatch> idle = testenv::idleLoop();

    // A second click while the start runs is refused, by the button and by the state.
    bool busyAtSecondClick = false, secondAccepted = true;
    QTimer::singleShot(100, [&] {
        busyAtSecondClick = controls.busy();
        ui()->btn_admin->click();
        secondAccepted = controls.startOrStopService();
    });

    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(controls.startOrStopService());
    const qint64 clickReturned = clock.elapsed();
    testenv::LoopWatch watch;
    EXPECT_TRUE(controls.busy());
    EXPECT_FALSE(ui()->btn_admin->isEnabled());
    EXPECT_FALSE(ui()->btn_Add->isEnabled());
    // A plain event loop serves the window meanwhile, as the program's own does (no
    // polling of our own competing with the start for the machine).
    QEventLoop loop;
    QTimer ended;
    ended.setInterval(testenv::LoopWatch::TickMs);
    QObject::connect(&ended, &QTimer::timeout, [&] {
        if (!controls.busy())
            loop.quit();
    });
    ended.start();
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    watch.stop();
    ASSERT_FALSE(controls.busy());

    EXPECT_LT(clickReturned, 20);
    EXPECT_GT(clock.elapsed(), 200);  // the start took its rounds while the loop turned
    EXPECT_LOOP_KEPT_TURNING(watch, *idle);
    EXPECT_TRUE(busyAtSecondClick);
    EXPECT_FALSE(secondAccepted);
    ASSERT_TRUE(rt.IsRunning);
    EXPECT_EQ(testprocess::processesOf(exe).size(), 1);  // one start only
    EXPECT_TRUE(prompts.shown.isEmpty());
    expectButtons("停止", true);
}

TEST_F(ServiceControlsView, RestartGivesANewProcess)
{
    startService();
    const qint64 pid = rt.livePid;
    prompts.queueDialog(ServiceControls::Restart);
    QElapsedTimer clock;
    clock.start();
    clickAdmin();
    EXPECT_TRUE(testprocess::waitGone(pid, 1000));
    ASSERT_TRUE(rt.IsRunning);
    EXPECT_NE(qint64(rt.livePid), pid);
    EXPECT_TRUE(testprocess::processAlive(rt.livePid));
    EXPECT_GE(clock.elapsed(), ServiceControls::RestartPauseMs);  // the pause between stop and start
    EXPECT_EQ(window.windowTitle(), "正在开始启动服务:Zorvik ......");
    expectButtons("停止", true);
    EXPECT_TRUE(prompts.texts("notice").isEmpty());
}

TEST_F(ServiceControlsView, AStopThatHadToEndTheProcessIsStillAStop)
{
    startService();
    const qint64 pid = rt.livePid;
    // aria2 refuses the shutdown call (wrong token): the process is ended instead.
    const QString secret = rt.rpcSecret;
    rt.rpcSecret = "000000000000000000";
    prompts.queueDialog(ServiceControls::Stop);
    clickAdmin();
    rt.rpcSecret = secret;
    EXPECT_TRUE(testprocess::waitGone(pid, 3000));
    EXPECT_TRUE(prompts.texts("notice").isEmpty()) << prompts.texts("notice").join("|").toStdString();
    EXPECT_TRUE(rt.Action().text("ServiceStop").startsWith("res:")) << rt.Action().text("ServiceStop").toStdString();
    EXPECT_FALSE(rt.IsRunning);
    expectButtons("启动", false);
}

TEST_F(ServiceControlsView, EscapeLeavesTheServiceAlone)
{
    startService();
    showOneDownload();
    const qint64 pid = rt.livePid;
    const QString caption = window.windowTitle();
    // Esc and the close box answer as "取消" does; so does any unknown result.
    for (const int result : {int(DialogCancel), int(DialogNone)}) {
        prompts.queueDialog(result);
        clickAdmin();
        EXPECT_TRUE(rt.IsRunning);
        EXPECT_EQ(qint64(rt.livePid), pid);
        EXPECT_TRUE(testprocess::processAlive(pid));
        EXPECT_TRUE(rt.ServiceWanted);
        EXPECT_EQ(window.windowTitle(), caption);
        expectButtons("停止", true);
    }
    EXPECT_EQ(prompts.texts("dialog").size(), 2);
}

TEST_F(ServiceControlsView, AFailedStartIsShownAndLeavesTheButtonsUsable)
{
    // No aria2c to copy into the installation: the start fails with its reason.
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", "/nonexistent");
    QFile::remove(rt.BaseDir + "/aria2c");
    clickAdmin();
    qputenv("PATH", path);
    const QStringList notices = prompts.texts("notice");
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].startsWith("进程启动失败:\r\n")) << notices[0].toStdString();
    EXPECT_FALSE(rt.IsRunning);
    expectButtons("启动", false);
}

TEST_F(ServiceControlsView, StatusPanelOfARunningAndAStoppedService)
{
    startService();
    setting::WindowPid.set(4321);
    window.setWindowTitle("Zorvik test caption");
    clickAbot();
    ASSERT_EQ(prompts.texts("dialog").size(), 1);
    EXPECT_EQ(prompts.shown[0].caption, "Zorvik 状态");
    const QString running = prompts.shown[0].text;
    const QString masked = ServiceStatusText::MaskSecret(rt.rpcSecret);
    const QString port = QString::number(rt.livePort.load());
    EXPECT_FALSE(rt.Version.isEmpty());
    EXPECT_EQ(ui()->Abot->text(), rt.Version);
    EXPECT_TRUE(ui()->Abot->isEnabled());
    const QStringList parts{
          "WebSocket: ws://token:" + masked + "@127.0.0.1:" + port + "/jsonrpc\r\nZorvik test caption\r\n\r\nSessionId:",
          "ZorvikExe:" + rt.ExecExe() + "\r\n",
          "Aria2Pid:" + QString::number(rt.livePid.load()) + ", Aria2Port:" + port + ", ZorvikPid:4321\r\n",
          "Secret/Token: " + masked + "\r\n", "Aria2Version:" + rt.Version + " x64:True Unix:",
          QString("\r\n\r\n支持协议:\r\n  "), "Documentation: " + setting::Aria2ManualUrl.value() + "\r\n",
          QString("\r\n\r\n软件更新时间: 2026-08-15 ")};
    for (const QString &part : parts)
        EXPECT_TRUE(running.contains(part)) << part.toStdString() << "\n" << running.toStdString();
    EXPECT_FALSE(running.contains(rt.rpcSecret));
    // The session id is upper-cased hexadecimal text.
    const QString sessionId = running.section("SessionId:", 1).section("\r\n", 0, 0);
    EXPECT_EQ(sessionId.size(), 40);
    EXPECT_EQ(sessionId, sessionId.toUpper());

    ASSERT_TRUE(Aria2Service(rt).stop());
    clickAbot();
    ASSERT_EQ(prompts.texts("dialog").size(), 2);
    const QString stopped = prompts.shown[1].text;
    EXPECT_TRUE(stopped.startsWith("RPC-Uri: ws://token:" + masked + "@127.0.0.1:")) << stopped.toStdString();
    EXPECT_TRUE(stopped.contains("\r\nProcessExe:" + rt.ExecExe() + "\r\n\r\nAriacPid:0, AriacPort:"));
    EXPECT_TRUE(stopped.contains("\r\nAria2Version:" + rt.Version + " x64:True\r\nProcessToken:" + masked + "\r\n"));
    EXPECT_FALSE(stopped.contains(rt.rpcSecret));
}

TEST_F(ServiceControlsView, TheSwitchArmsTheCountdown)
{
    ToggleSwitch *toggle = window.shutdownSwitch();
    setting::ShutdownCommand.set("touch '" + testenv::root() + "/shutdown-ran'");
    rt.IsRunning = true;
    rt.shutdownCCount = 50;
    ASSERT_FALSE(toggle->isChecked());

    toggle->click();
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(rt.IsDoneWinClose);
    EXPECT_EQ(rt.shutdownCCount.load(), 0);
    EXPECT_EQ(SettingValue("IsDoneWinClose"), "1");
    EXPECT_EQ(toggle->toolTip(), "任务完成或者停阻后: 自动关机!");
    EXPECT_EQ(toggle->stateText(), "关机");

    // A pass with a download at work: the count stays 0, and the caption tells it.
    showOneDownload();
    EXPECT_TRUE(window.windowTitle().endsWith(" Shutdown:600")) << window.windowTitle().toStdString();

    rt.shutdownCCount = 70;
    toggle->click();
    EXPECT_FALSE(rt.IsDoneWinClose);
    EXPECT_EQ(rt.shutdownCCount.load(), 0);
    EXPECT_EQ(SettingValue("IsDoneWinClose"), "0");
    EXPECT_EQ(toggle->toolTip(), "任务完成或者停阻后: 无操作.");
    showOneDownload();
    EXPECT_FALSE(window.windowTitle().contains("Shutdown:")) << window.windowTitle().toStdString();
    EXPECT_FALSE(QFile::exists(testenv::root() + "/shutdown-ran"));
}

TEST_F(ServiceControlsView, TheSwitchAndTheCaptionShowTheStoredState)
{
    ToggleSwitch *toggle = window.shutdownSwitch();
    const QString marker = testenv::root() + "/shutdown-ran-stored";
    setting::ShutdownCommand.set("touch '" + marker + "'");
    rt.IsRunning = true;
    toggle->click();
    showOneDownload();
    ASSERT_TRUE(window.windowTitle().endsWith(" Shutdown:600")) << window.windowTitle().toStdString();

    // Off: the countdown leaves the caption at once, with no pass (a pass that learns
    // nothing new does not write the caption).
    toggle->click();
    EXPECT_TRUE(window.windowTitle().startsWith("Zorvik ")) << window.windowTitle().toStdString();
    EXPECT_FALSE(window.windowTitle().contains("Shutdown:")) << window.windowTitle().toStdString();

    // On again, everything finished and the count near its end: the countdown stores the
    // switch off and runs the command; the switch shows what is stored.
    toggle->click();
    rt.shutdownCCount = 590;
    showOneDownload(true);
    EXPECT_TRUE(testenv::pumpUntil([&] { return QFile::exists(marker); }, 5000));
    EXPECT_EQ(SettingValue("IsDoneWinClose"), "0");
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(toggle->stateText(), "默认");
    EXPECT_EQ(toggle->toolTip(), "任务完成或者停阻后: 无操作.");
}

TEST_F(ServiceControlsView, TheLogTabShowsEachView)
{
    Ui::LogTab *log = window.logTab()->ui();
    EXPECT_EQ(log->edt_log->toPlainText(), "请选择下方的数据类型显示。\n本功能仅限查看，无法编辑修改");
    EXPECT_TRUE(log->edt_log->isReadOnly());
    for (const char *link : {"DataJson", "DData", "DM", "Conf", "BT", "Yudown"})
        EXPECT_TRUE(log->jvlnklbl2->text().contains(QString("href=\"%1\"").arg(link))) << link;

    startService();
    {
        Aria2Client z(rt);
        z.changeGlobalOption(JsonNode::fromJson(R"({"bt-tracker":"udp://127.0.0.1:6969/announce,http://127.0.0.1:9/announce"})"));
        ASSERT_TRUE(z.Exec());
    }
    setting::TrackersUpdated.set("2026-12-01");
    QFile::remove(rt.SessionPath);
    QFile::remove(rt.ConfigPath);
    rt.Action()["Clue"] = JsonNode("in the runtime tree");

    // "数据加载中..." first; the view follows from the event loop.
    const auto show = [&](const QString &param) {
        window.logTab()->showLogView(param);
        EXPECT_EQ(log->edt_log->toPlainText(), LogViews::loading());
        EXPECT_TRUE(testenv::pumpUntil([&] { return log->edt_log->toPlainText() != LogViews::loading(); }, 5000));
        return log->edt_log->toPlainText();
    };
    EXPECT_EQ(show("BT"), "更新日期: 2026-12-01\nudp://127.0.0.1:6969/announce\nhttp://127.0.0.1:9/announce");
    EXPECT_EQ(show("DM"), "Session 文件不存在！");
    EXPECT_EQ(show("Conf"), "Conf.json 文件不存在！");
    EXPECT_TRUE(show("DataJson").contains("\"Clue\": \"in the runtime tree\""));
    EXPECT_EQ(JsonNode::fromJson(show("DData").toStdString()).size(), 0);
    EXPECT_EQ(show("Yudown"), "{}");
    EXPECT_EQ(rt.Action().text("Click"), "Yudown");  // the last link followed is logged

    // Files that exist are shown as they stand.
    QFile conf(rt.ConfigPath);
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    conf.write("{\"max-connection-per-server\":\"16\"}");
    conf.close();
    EXPECT_EQ(show("Conf"), "{\"max-connection-per-server\":\"16\"}");

    // A link followed while another view loads takes the box over: the first view never shows.
    window.logTab()->showLogView("DM");
    testenv::pumpUntil([] { return false; }, LogTab::LoadingMs / 2);
    EXPECT_EQ(show("Conf"), "{\"max-connection-per-server\":\"16\"}");
}
