/*
 * Connects the download list widget to its model and brings the aria2 service up. The constructor
 * hands prepareService() to the controller as a hook; when called, it renews the executable and
 * posts StartupJob() to the UI event loop. StartupJob() locks the service buttons, starts or finds
 * the service, then sets the buttons by the outcome.
 */
#include "downloadpage.h"

#include "aria2/aria2service.h"
#include "common/jobpool.h"
#include "common/runtime.h"
#include "shell/aindex.h"
#include "shell/downloadlistmodel.h"
#include "shell/listcolumns.h"
#include "shell/mainwindow.h"
#include "ui_aindex.h"

DownloadPage::DownloadPage(aindex &controller, tRunExec &runtime, QObject *parent)
    : QObject(parent), m_controller(controller), m_runtime(runtime), m_model(new DownloadListModel(this))
{
    Ui::Tfrm_index *ui = controller.window()->ui();
    ui->lv_downlist->setModel(m_model);
    ApplyListColumns(ui->lv_downlist);
    // The hook captures this page, so the page must still exist whenever the controller calls it.
    controller.prepareService = [this] { prepareService(); };
}

DownloadPage::~DownloadPage() = default;

void DownloadPage::setServiceButtonsEnabled(bool admin, bool adding)
{
    Ui::Tfrm_index *ui = m_controller.window()->ui();
    ui->btn_admin->setEnabled(admin);
    for (QWidget *b : {static_cast<QWidget *>(ui->btn_Add), static_cast<QWidget *>(ui->btn_xp),
                       static_cast<QWidget *>(ui->btn_bt)})
        b->setEnabled(adding);
}

void DownloadPage::prepareService()
{
    Aria2Service(m_runtime).RenewExecutable();
    // The window shows first; the slow part runs from the event loop.
    JobPool::instance().postToUi([this] { StartupJob(); });
}

void DownloadPage::StartupJob()
{
    setServiceButtonsEnabled(false, false);
    try {
        const StartupResult result = Aria2Service(m_runtime).StartupJob();
        if (!result.version.isEmpty())
            m_controller.window()->ui()->Abot->setText(result.version);
        m_controller.window()->UpdateServiceButton(m_runtime.IsRuning);
        // Without a running service btn_admin is usable again while the three add buttons stay
        // disabled.
        setServiceButtonsEnabled(true, result.running);
    } catch (...) {
        // An exception would otherwise leave all four buttons disabled.
        setServiceButtonsEnabled(true, true);
        throw;  // reported by the job pool's handler as "Workers: ..."
    }
}
