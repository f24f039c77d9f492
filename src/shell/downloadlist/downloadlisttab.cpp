/*
 * Builds the tab's widgets from the generated form in the constructor; applyLook then sets up the
 * list and gives three buttons a blue caption under the mouse.
 */
#include "downloadlisttab.h"

#include "shell/widgets/controllook.h"
#include "ui_downloadlisttab.h"

DownloadListTab::DownloadListTab(QWidget *parent)
    : TabPage(parent)
    , m_ui(std::make_unique<Ui::DownloadListTab>())
{
    m_ui->setupUi(this);
}

DownloadListTab::~DownloadListTab() = default;

void DownloadListTab::applyLook()
{
    SetUpReportList(m_ui->lv_downlist);
    // Buttons whose captions turn blue under the mouse.
    for (QWidget *w : {m_ui->btn_Add, m_ui->btn_xp, m_ui->btn_bt})
        w->setStyleSheet(QStringLiteral("QPushButton:hover { color: #0000ff; }"));
}
