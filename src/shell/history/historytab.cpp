/*
 * Builds the history tab from its generated form and styles the record list in applyLook().
 */
#include "historytab.h"

#include "shell/widgets/controllook.h"
#include "ui_historytab.h"

HistoryTab::HistoryTab(QWidget *parent)
    : TabPage(parent)
    , m_ui(std::make_unique<Ui::HistoryTab>())
{
    m_ui->setupUi(this);
}

HistoryTab::~HistoryTab() = default;

void HistoryTab::applyLook()
{
    SetUpReportList(m_ui->lv_histdown);
}
