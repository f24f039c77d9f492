/*
 * Builds the process page from its generated form; ProcessListPage attaches the list's model,
 * context menu and signals from outside.
 */
#include "processestab.h"

#include "shell/widgets/controllook.h"
#include "ui_processestab.h"

ProcessesTab::ProcessesTab(QWidget *parent)
    : TabPage(parent)
    , m_ui(std::make_unique<Ui::ProcessesTab>())
{
    m_ui->setupUi(this);
}

ProcessesTab::~ProcessesTab() = default;

void ProcessesTab::applyLook()
{
    SetUpReportList(m_ui->lst_press, false);
}
