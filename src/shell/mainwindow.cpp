/*
 * Builds the main window from its form and gives other code access to the pages and shared
 * controls in it. The constructor creates the form first, because the look, the menus and the
 * switch's place all work on its controls. The getters return pointers into that form, valid only
 * while the window lives.
 */
#include "mainwindow.h"

#include "shell/widgets/imagelists.h"
#include "shell/widgets/popupmenus.h"
#include "shell/widgets/controllook.h"
#include "shell/downloadlist/downloadlisttab.h"
#include "shell/history/historytab.h"
#include "shell/log/logtab.h"
#include "shell/media/mediatoolstab.h"
#include "shell/options/optionstab.h"
#include "shell/processes/processestab.h"
#include "shell/tabpage.h"
#include "shell/widgets/toggleswitch.h"
#include "shell/video/videotab.h"
#include "ui_downloadlisttab.h"
#include "ui_mainwindow.h"
#include "ui_videotab.h"

#include <QMenu>
#include <QRegularExpression>
#include <QScreen>

namespace {

// The menu is the connection's context object, so the handler goes away with it. popup() takes a
// screen position, hence the mapping, and returns without waiting for a choice.
void showMenuOnRightClick(QWidget *control, QMenu *menu)
{
    control->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(control, &QWidget::customContextMenuRequested, menu, [control, menu](const QPoint &pos) {
        menu->popup(control->mapToGlobal(pos));
    });
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , m_ui(std::make_unique<Ui::MainWindow>())
{
    InitImageResources();
    m_ui->setupUi(this);
    m_ui->cxpg_index->nameTabs();
    // Fixed border with system menu and minimise only: no maximise, no resize.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(ClientSize);
    applyLook();
    setupMenus();
    placeShutdownSwitch();
    centreOnScreen();
}

// Defined here because unique_ptr needs the complete Ui::MainWindow to delete it, and the header
// only declares that type.
MainWindow::~MainWindow() = default;

SideTabWidget *MainWindow::tabs() const
{
    return m_ui->cxpg_index;
}

// Gives null when the widget at the index is not a TabPage. applyLook() uses the result unchecked,
// so each tab in the form must be one.
TabPage *MainWindow::page(int index) const
{
    return qobject_cast<TabPage *>(m_ui->cxpg_index->widget(index));
}

DownloadListTab *MainWindow::downloadListTab() const
{
    return m_ui->cst_downlist;
}

VideoTab *MainWindow::videoTab() const
{
    return m_ui->cst_vset;
}

MediaToolsTab *MainWindow::mediaToolsTab() const
{
    return m_ui->FFmpeg;
}

HistoryTab *MainWindow::historyTab() const
{
    return m_ui->cst_Histlist;
}

OptionsTab *MainWindow::optionsTab() const
{
    return m_ui->cst_conf;
}

ProcessesTab *MainWindow::processesTab() const
{
    return m_ui->cst_presslist;
}

LogTab *MainWindow::logTab() const
{
    return m_ui->cst_log;
}

ToggleSwitch *MainWindow::shutdownSwitch() const
{
    return m_ui->dxtglswtch_onff;
}

void MainWindow::ShowShutdownSwitch(bool on)
{
    ToggleSwitch *toggle = shutdownSwitch();
    toggle->setChecked(on);
    toggle->setToolTip(on ? QStringLiteral("任务完成或者停阻后: 自动关机!") : QStringLiteral("任务完成或者停阻后: 无操作."));
}

// Works on a copy and cuts only at the end: "List Shutdown:-3" becomes "List", while the same
// words in mid-caption stay.
QString MainWindow::CaptionWithoutCountdown(const QString &caption)
{
    static const QRegularExpression countdown(QStringLiteral(" Shutdown:-?\\d+$"));
    QString text = caption;
    return text.remove(countdown);
}

// The status line is cleared even if the state has not changed, so a message for it must be
// written after this call.
void MainWindow::UpdateServiceButton(bool running)
{
    Ui::DownloadListTab *list = downloadListTab()->ui();
    list->btn_admin->setIcon(IcoSam(running ? 1 : 0));
    list->btn_admin->setText(running ? QStringLiteral("停止") : QStringLiteral("启动"));
    list->txt_list->clear();
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    placeShutdownSwitch();
}

void MainWindow::applyLook()
{
    setFont(UiFont(UiFace::YaHei, 13));
    // Dialogs and menus owned by the window are windows of their own: let them share its font.
    setAttribute(Qt::WA_WindowPropagation);
    ApplyControlLooks(this, {{"dxtglswtch_onff", UiFace::YaHei, 12, true, LookColor::Black}});
    for (int i = 0; i < m_ui->cxpg_index->count(); ++i)
        page(i)->applyLook();
}

void MainWindow::setupMenus()
{
    m_pmeun = BuildSharedMenu(this);
    m_pmVidelist = BuildVideoListMenu(this);
    m_pmvideop = BuildVideoLogMenu(this);
    showMenuOnRightClick(videoTab()->ui()->lv_videolist, m_pmVidelist);
    showMenuOnRightClick(videoTab()->ui()->redtvideolog, m_pmvideop);
}

// The shutdown switch sits on the window, below the tabs, anchored left and bottom.
void MainWindow::placeShutdownSwitch()
{
    ToggleSwitch *toggle = m_ui->dxtglswtch_onff;
    // The switch is at least 72 by 24. With that size, a strip 100 wide and a central area 600
    // high, it lands at x = (100 - 72) / 2 = 14 and y = 600 - 24 - 14 = 562.
    const QSize size = toggle->sizeHint().expandedTo(QSize(72, 24));
    const int strip = m_ui->cxpg_index->tabBar()->sizeHint().width();
    const QWidget *central = centralWidget();
    toggle->setGeometry((strip - size.width()) / 2, central->height() - size.height() - 14, size.width(),
                        size.height());
    toggle->raise();
}

void MainWindow::centreOnScreen()
{
    // move() sets the top left corner, so half the window is taken off the screen's centre: 980 by
    // 600 on a free area of 1920 by 1040 goes to (470, 220).
    if (const QScreen *s = screen())
        move(s->availableGeometry().center() - rect().center());
}
