/*
 * Runs the service's start, stop and restart, the status panel and the shutdown switch from the
 * window's controls. A click starts a coroutine and returns at once; its completion, delivered
 * through QCoro::connect, enables the buttons again. m_busy and m_probing each let one such task
 * run at a time. A task may outlive this object, so it holds its own share of the Aria2Service and
 * checks a QPointer after a wait before it touches members.
 */
#include "servicecontrols.h"

#include "aria2/aria2requests.h"
#include "aria2/aria2service.h"
#include "common/util/prompts.h"
#include "common/settings/runtime.h"
#include "common/settings/settingkeys.h"
#include "downloads/log/logviews.h"
#include "downloads/refresh/servicestatustext.h"
#include "shell/downloadlist/downloadlisttab.h"
#include "shell/downloadlist/downloadpage.h"
#include "shell/log/logtab.h"
#include "shell/maincontroller.h"
#include "shell/mainwindow.h"
#include "shell/widgets/toggleswitch.h"
#include "ui_downloadlisttab.h"

#include <QCoro/QCoroTimer>

#include <chrono>

namespace {

// Gives a button description for the dialog: ("否(N)", 7) becomes
// {"Caption":"否(N)","ModalResult":7}. The caption goes in unescaped, so it must hold no quotes,
// backslashes or place markers such as %1.
QString buttonJson(const QString &caption, int result)
{
    return QStringLiteral("{\"Caption\":\"%1\",\"ModalResult\":%2}").arg(caption).arg(result);
}

} // namespace

ServiceControls::ServiceControls(MainController &controller, Runtime &runtime, DownloadPage &page, QObject *parent)
    : QObject(parent),
      m_controller(controller),
      m_runtime(runtime),
      m_page(page),
      m_views(std::make_unique<LogViews>(runtime, controller.Store)),
      m_service(std::make_shared<Aria2Service>(runtime)),
      m_requests(std::make_unique<Aria2Requests>(runtime))
{
    MainWindow *window = controller.window();
    Ui::DownloadListTab *ui = window->downloadListTab()->ui();
    connect(ui->btn_admin, &QPushButton::clicked, this, [this] { startOrStopService(); });
    connect(ui->Abot, &QPushButton::clicked, this, [this] { openStatusPanel(); });
    connect(window->shutdownSwitch(), &ToggleSwitch::clicked, this, [this](bool on) { autoStartSwitched(on); });
    // Each view opened from the log tab is logged under "Click" before its text is made.
    window->logTab()->setViewSource([this](const QString &param) {
        m_runtime.AddLog(QStringLiteral("Click"), param);
        return m_views->text(param);
    });
}

ServiceControls::~ServiceControls() = default;

QString ServiceControls::restartOrStopQuestion()
{
    return QStringLiteral("请确认接下来操作类型?\r\n [重启服务]是(Y)      [停止服务]否(N)");
}

void ServiceControls::setCaption(const QString &text)
{
    m_controller.window()->setWindowTitle(text);
}

bool ServiceControls::startOrStopService()
{
    if (m_busy)
        return false;
    // Both are set before runAdmin is called, because the task runs at once up to its first wait
    // and may open its question dialog in that stretch. The flag refuses direct calls too, which a
    // disabled button would not.
    m_busy = true;
    m_page.setServiceBusy(true);
    // With this object as the context, finishAdmin is not called once the object is gone.
    QCoro::connect(runAdmin(), this, [this] { finishAdmin(); });
    return true;
}

void ServiceControls::finishAdmin()
{
    // Runs after every outcome, a cancelled question included. The emptied list makes the next
    // pass publish afresh, and setServiceBusy(false) sets the add buttons by the IsRunning that
    // the task left behind.
    m_page.clearList();
    m_controller.window()->UpdateServiceButton(m_runtime.IsRunning);
    m_page.setServiceBusy(false);
    m_busy = false;
}

QCoro::Task<> ServiceControls::runAdmin()
{
    // The tasks below may complete after these controls are gone (the window closed).
    const QPointer<ServiceControls> self(this);
    // The local copy keeps the service alive through the waits, and the runtime reference is taken
    // now, so neither has to be read through this object later.
    const std::shared_ptr<Aria2Service> service = m_service;
    Runtime &runtime = m_runtime;

    // Each task is made before it is awaited: an argument passed inside a co_await
    // expression is destroyed twice by this compiler.
    if (!runtime.IsRunning) {
        QCoro::Task<> starting = startService(service);
        co_await starting;
        co_return;
    }
    // Restart, stop, or (Esc, close, "取消") leave the service alone.
    DialogForm form;
    form.caption = QStringLiteral("温馨提示");
    DialogControl question;
    question.kind = DialogControl::Kind::Label;
    question.text = restartOrStopQuestion();
    form.controls << question;
    form.buttons << buttonJson(QStringLiteral("是(Y)"), Restart) << buttonJson(QStringLiteral("否(N)"), Stop)
                 << buttonJson(QStringLiteral("取消"), DialogCancel);
    const int choice = RunDialog(form);
    if (choice != Restart && choice != Stop)
        co_return;

    setCaption(QStringLiteral("正在停止服务:Zorvik ......"));
    // The result is not read: after a failed stop a restart still goes through the pause and the
    // check below, and IsRunning then decides whether a start follows.
    QCoro::Task<bool> stopping = stopService(service, runtime);
    co_await stopping;
    if (choice != Restart || !self)
        co_return;
    setCaption(QStringLiteral("正在重启服务:Zorvik ......"));
    // Gives the old process 1200 ms before it is checked again. The window may close during the
    // pause, hence the second look at self below.
    co_await QCoro::sleepFor(std::chrono::milliseconds(RestartPauseMs));
    co_await service->checkLiveAsync();
    if (runtime.IsRunning || !self)
        co_return;  // the old process still serves: no second one beside it
    setCaption(QStringLiteral("正在开始启动服务:Zorvik ......"));
    QCoro::Task<> starting = startService(service);
    co_await starting;
}

// Static, with the service passed by value: the coroutine holds its own share and needs nothing of
// the controls, which may be gone when it resumes.
QCoro::Task<bool> ServiceControls::stopService(std::shared_ptr<Aria2Service> service, Runtime &runtime)
{
    const Result<> stopped = co_await service->stopAsync();
    if (stopped.ok())
        co_return true;
    const QString failure = stopped.error();
    // The process had to be ended: that is still a stop once it is gone.
    co_await service->checkLiveAsync();
    // Both must hold for a failed stop to count as done: IsRunning is false after the check and no
    // process id is found. The failure is then only logged and the start time set back to 0;
    // otherwise the user is told and the result is false.
    if (!runtime.IsRunning && service->QueryRpcProcess().integer("Pid") == 0) {
        runtime.AddLog(QStringLiteral("ServiceStop"), failure);
        setting::ServiceStartTime.set(0);
        co_return true;
    }
    ShowNotice(QStringLiteral("进程停止失败:\r\n") + failure, 0);
    co_return false;
}

// Static and by value for the same reason as stopService.
QCoro::Task<> ServiceControls::startService(std::shared_ptr<Aria2Service> service)
{
    // No aria2c to start, for one, comes back as the error too.
    const Result<bool> started = co_await service->startAsync();
    if (!started.ok())
        ShowNotice(QStringLiteral("进程启动失败:\r\n") + started.error(), 0);
}

bool ServiceControls::openStatusPanel()
{
    if (m_probing)
        return false;
    m_probing = true;
    m_controller.window()->downloadListTab()->ui()->Abot->setEnabled(false);
    // The callback runs on every way out of showStatusPanel, a failed version probe included, so
    // the button and the flag come back together.
    QCoro::connect(showStatusPanel(), this, [this] {
        m_controller.window()->downloadListTab()->ui()->Abot->setEnabled(true);
        m_probing = false;
    });
    return true;
}

QCoro::Task<> ServiceControls::showStatusPanel()
{
    const QPointer<ServiceControls> self(this);
    const std::shared_ptr<Aria2Service> service = m_service;
    const Result<QString> version = co_await service->probeVersionAsync();
    // Checked after each of the two waits, since the window may close during either.
    if (!self)
        co_return;
    if (!version.ok()) {
        // No aria2c on disk: the panel still tells what is known.
        m_runtime.AddLog(QStringLiteral("ExecExe"), version.error());
    } else if (!version.value().isEmpty()) {
        // Only a version that was really read replaces the button's text; an empty one leaves it.
        m_controller.window()->downloadListTab()->ui()->Abot->setText(version.value());
    }
    // Made before it is awaited, for the reason given in runAdmin.
    QCoro::Task<QString> composing =
        ServiceStatusText::composeAsync(*m_requests, m_runtime, m_controller.window()->windowTitle());
    const QString text = co_await composing;
    if (!self)
        co_return;
    m_controller.InfoDialog(QStringLiteral("Zorvik 状态"), text);
}

void ServiceControls::autoStartSwitched(bool on)
{
    // The state goes to two places: IsDoneWinClose in the runtime, and the stored setting, which
    // ShowStatus reads back for the switch. The count returns to 0, so turning the switch on again
    // does not resume an old countdown.
    m_runtime.IsDoneWinClose = on;
    m_runtime.shutdownCCount = 0;
    setting::ShutdownWhenDone.set(on);
    MainWindow *window = m_controller.window();
    window->ShowShutdownSwitch(on);
    // The countdown leaves the caption at once: a pass that finds nothing new does not
    // write the caption again. Turned on, the next pass shows it.
    if (!on)
        window->setWindowTitle(MainWindow::CaptionWithoutCountdown(window->windowTitle()));
}
