#include "servicecontrols.h"

#include "aria2/aria2service.h"
#include "common/prompts.h"
#include "common/runtime.h"
#include "common/settingkeys.h"
#include "downloads/logviews.h"
#include "downloads/servicestatustext.h"
#include "shell/downloadlisttab.h"
#include "shell/downloadpage.h"
#include "shell/logtab.h"
#include "shell/maincontroller.h"
#include "shell/mainwindow.h"
#include "shell/toggleswitch.h"
#include "ui_downloadlisttab.h"

#include <exception>

namespace {

// Runs `done` when the scope ends, also when an exception leaves it.
template<typename F>
class AtScopeEnd
{
public:
    explicit AtScopeEnd(F done) : m_done(std::move(done)) {}
    ~AtScopeEnd() { m_done(); }
    AtScopeEnd(const AtScopeEnd &) = delete;
    AtScopeEnd &operator=(const AtScopeEnd &) = delete;

private:
    F m_done;
};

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
      m_views(std::make_unique<LogViews>(runtime, controller.Store))
{
    MainWindow *window = controller.window();
    Ui::DownloadListTab *ui = window->downloadListTab()->ui();
    connect(ui->btn_admin, &QPushButton::clicked, this, [this] { btn_adminClick(); });
    connect(ui->Abot, &QPushButton::clicked, this, [this] { AbotClick(); });
    connect(window->shutdownSwitch(), &ToggleSwitch::clicked, this, [this](bool on) { dxtglswtch_onffClick(on); });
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

void ServiceControls::btn_adminClick()
{
    m_page.setServiceBusy(true);
    // Also when something unexpected ends the click early: the list follows the service
    // again and the buttons are usable.
    AtScopeEnd restore([this] {
        m_page.clearList();
        m_controller.window()->UpdateServiceButton(m_runtime.IsRunning);
        m_page.setServiceBusy(false);
    });

    if (!m_runtime.IsRunning) {
        startService();
        return;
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
        return;

    setCaption(QStringLiteral("正在停止服务:Zorvik ......"));
    stopService();
    if (choice != Restart)
        return;
    setCaption(QStringLiteral("正在重启服务:Zorvik ......"));
    PumpWait(1200);
    Aria2Service(m_runtime).CheckLive();
    if (m_runtime.IsRunning)
        return;  // the old process still serves: no second one beside it
    setCaption(QStringLiteral("正在开始启动服务:Zorvik ......"));
    startService();
}

bool ServiceControls::stopService()
{
    Aria2Service service(m_runtime);
    QString failure;
    try {
        service.RPC_ForceShutdown();
        return true;
    } catch (const ServiceError &e) {
        failure = e.message();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // The process had to be ended: that is still a stop once it is gone.
    service.CheckLive();
    if (!m_runtime.IsRunning && service.QueryRpcProcess().integer("Pid") == 0) {
        m_runtime.AddLog(QStringLiteral("ServiceStop"), failure);
        setting::ServiceStartTime.set(0);
        return true;
    }
    ShowNotice(QStringLiteral("进程停止失败:\r\n") + failure, 0);
    return false;
}

void ServiceControls::startService()
{
    try {
        Aria2Service(m_runtime).RPC_ForceStart();
    } catch (const ServiceError &e) {
        ShowNotice(QStringLiteral("进程启动失败:\r\n") + e.message(), 0);
    } catch (const std::exception &e) {
        // No aria2c to start, for one.
        ShowNotice(QStringLiteral("进程启动失败:\r\n") + QString::fromUtf8(e.what()), 0);
    }
}

void ServiceControls::AbotClick()
{
    QPushButton *button = m_controller.window()->downloadListTab()->ui()->Abot;
    button->setEnabled(false);
    AtScopeEnd enable([button] { button->setEnabled(true); });
    try {
        const QString version = Aria2Service(m_runtime).ProbeAria2Version();
        if (!version.isEmpty())
            button->setText(version);
    } catch (const std::exception &e) {
        // No aria2c on disk: the panel still tells what is known.
        m_runtime.AddLog(QStringLiteral("ExecExe"), QString::fromUtf8(e.what()));
    }
    const QString text = ServiceStatusText::compose(m_runtime, m_controller.window()->windowTitle());
    m_controller.InfoDialog(QStringLiteral("Zorvik 状态"), text);
}

void ServiceControls::dxtglswtch_onffClick(bool on)
{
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
