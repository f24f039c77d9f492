#include "mainwindow.h"

#include "imagelists.h"
#include "listcolumns.h"
#include "popupmenus.h"
#include "uifonts.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>

namespace {

// Colours the form names for its text.
const QColor kGrey(0x80, 0x80, 0x80);
const QColor kBlue(0x00, 0x00, 0xff);
const QColor kPurple(0x80, 0x00, 0x80);
const QColor kTeal(0x00, 0x80, 0x80);
const QColor kNavy(0x00, 0x00, 0x80);
const QColor kCrimson(0xdc, 0x14, 0x3c);
const QColor kHotLight(0x00, 0x66, 0xcc);
const QColor kBlack(Qt::black);

// Controls whose text differs from the window's font (-13 YaHei, default colour).
struct ControlLook
{
    const char *name;
    UiFace face;
    int pixelSize;
    bool bold;
    QColor color;  // invalid: keep the palette's
};

const ControlLook kLooks[] = {
    {"btndown", UiFace::YaHei, 12, false, kBlack},
    {"redtvideolog", UiFace::Verdana, 12, false, kGrey},
    {"lnklbl1", UiFace::YaHei, 12, false, kGrey},
    {"btnfpupdate", UiFace::SegoeUi, 12, true, kCrimson},
    {"chklststrelist", UiFace::YaHei, 12, false, kBlue},
    {"cbb_vv", UiFace::YaHei, 13, false, kPurple},
    {"cbb_aa", UiFace::YaHei, 13, false, kTeal},
    {"cbb_ss", UiFace::YaHei, 13, false, kNavy},
    {"cbb_ext", UiFace::YaHei, 13, false, kNavy},
    {"cbb_outext", UiFace::YaHei, 13, false, kPurple},
    {"lbl_crfhint", UiFace::SegoeUi, 11, false, kPurple},
    {"mmo_flog", UiFace::YaHei, 12, false, kGrey},
    {"lv_flist", UiFace::YaHei, 12, false, kBlue},
    {"chkolds", UiFace::YaHei, 12, false, kGrey},
    {"chkonlysrt", UiFace::YaHei, 12, false, kGrey},
    {"chkonlys", UiFace::YaHei, 12, false, kGrey},
    {"chksrtx", UiFace::YaHei, 12, false, kGrey},
    {"chkassx", UiFace::YaHei, 12, false, kGrey},
    {"mmo_finfo", UiFace::YaHei, 12, false, kHotLight},
    {"edt_log", UiFace::YaHei, 13, false, {}},
    {"dxtglswtch_onff", UiFace::YaHei, 12, true, kBlack},
};

void setTextColor(QWidget *w, const QColor &color)
{
    QPalette pal = w->palette();
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        for (const auto group : {QPalette::Active, QPalette::Inactive})
            pal.setColor(group, role, color);
    w->setPalette(pal);
}

// Pages of the media tools are white.
void makeWhite(QWidget *page)
{
    QPalette pal = page->palette();
    pal.setColor(QPalette::Window, Qt::white);
    page->setPalette(pal);
    page->setAutoFillBackground(true);
}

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
    // Fixed border with system menu and minimise only: no maximise, no resize.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(ClientSize);
    applyLook();
    setupLists();
    setupMenus();
    placeShutdownSwitch();
    centreOnScreen();
}

MainWindow::~MainWindow() = default;

void MainWindow::UpdateServiceButton(bool running)
{
    m_ui->btn_admin->setIcon(IcoSam(running ? 1 : 0));
    m_ui->btn_admin->setText(running ? QStringLiteral("停止") : QStringLiteral("启动"));
    m_ui->txt_list->clear();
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
    for (const ControlLook &look : kLooks) {
        auto *w = findChild<QWidget *>(QLatin1String(look.name));
        Q_ASSERT_X(w, "MainWindow::applyLook", look.name);
        if (!w)
            continue;
        w->setFont(UiFont(look.face, look.pixelSize, look.bold));
        if (look.color.isValid())
            setTextColor(w, look.color);
    }
    for (QWidget *page : {m_ui->cc_list, m_ui->cc_mer, m_ui->cc_info})
        makeWhite(page);

    // Buttons whose captions turn blue under the mouse.
    for (QWidget *w : {m_ui->btn_Add, m_ui->btn_xp, m_ui->btn_bt})
        w->setStyleSheet(QStringLiteral("QPushButton:hover { color: #0000ff; }"));

    m_ui->edt_vurl->lineEdit()->setPlaceholderText(QStringLiteral("完整的视频网站地址"));
}

void MainWindow::setupLists()
{
    const QList<QAbstractItemView *> lists = {m_ui->lv_downlist, m_ui->lv_videolist, m_ui->lv_flist,
                                              m_ui->lv_histdown, m_ui->lv_conf,      m_ui->lst_press};
    for (QAbstractItemView *list : lists)
        ApplyListColumns(list);

    // Column headers can be dragged to a new order but do not sort or select on click.
    const QList<QTableView *> tables = {m_ui->lv_downlist, m_ui->lv_videolist, m_ui->lv_histdown, m_ui->lv_conf,
                                        m_ui->lst_press};
    for (QTableView *table : tables) {
        table->horizontalHeader()->setSectionsClickable(false);
        table->horizontalHeader()->setSectionsMovable(table != m_ui->lst_press);
    }
    m_ui->lv_flist->header()->setStretchLastSection(true);
    m_ui->lv_flist->header()->setSectionsClickable(false);
    // The blue of the file list is for its rows; its header keeps the usual colours.
    QHeaderView *fileHeader = m_ui->lv_flist->header();
    setTextColor(fileHeader, QApplication::palette(fileHeader).color(QPalette::ButtonText));
}

void MainWindow::setupMenus()
{
    m_pmeun = BuildSharedMenu(this);
    m_pmVidelist = BuildVideoListMenu(this);
    m_pmvideop = BuildVideoLogMenu(this);
    showMenuOnRightClick(m_ui->lv_videolist, m_pmVidelist);
    showMenuOnRightClick(m_ui->redtvideolog, m_pmvideop);
}

// The shutdown switch sits on the window, below the tabs, anchored left and bottom.
void MainWindow::placeShutdownSwitch()
{
    ToggleSwitch *toggle = m_ui->dxtglswtch_onff;
    const QSize size = toggle->sizeHint().expandedTo(QSize(72, 24));
    const int strip = m_ui->cxpg_index->tabBar()->sizeHint().width();
    const QWidget *central = centralWidget();
    toggle->setGeometry((strip - size.width()) / 2, central->height() - size.height() - 14, size.width(),
                        size.height());
    toggle->raise();
}

void MainWindow::centreOnScreen()
{
    if (const QScreen *s = screen())
        move(s->availableGeometry().center() - rect().center());
}
